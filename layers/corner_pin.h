// Corner pin: the layer matrix that puts a layer's picture corners on four points of the frame.
//
// Corners are eight floats, x and y of the picture's top-left, top-right, bottom-left and
// bottom-right corners, in frame units: (0, 0) is the frame's top-left corner, (1, 1) its
// bottom-right, the frame as the viewer sees it (upright). The layer is drawn with the world
// matrix (T(0, 0, -1) * L) * T(0, 0, 1) and the fixed camera of the scene, which sees x / z and
// y / z; the matrix made here lets the quad's point (x, y) come out at
// (X(x, y) * w, Y(x, y) * w, w, w) with w the denominator of the square-to-quadrilateral
// homography, so that x / z and y / z are that homography's X and Y exactly: the picture is
// mapped projectively, its depth is that of an untransformed layer (0), and its texture is
// interpolated in perspective as the device does for any layer.
#pragma once

#include "layers/matrix4.h"

// L for the corners, or false (and *pLayer untouched) when they make no convex quadrilateral
// (three corners in a line, crossed or folded edges) or a value is not finite.
bool CornerPinMatrix(const float* pCorners, Matrix4* pLayer);

// Where the world matrix puts the layer's picture corners, in the order and units above: false
// (and nothing written) when a corner lies on or behind the viewer's plane (z <= 0).
bool ProjectedCorners(const Matrix4& world, float* pCorners);
