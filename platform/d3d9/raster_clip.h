// Clipping in homogeneous space: a triangle cut to the view volume (near and far planes, in
// front of the eye) and a guard band, before it is mapped to the screen. Internal to
// platform/d3d9 (the draw queue's set-up of a triangle).
#pragma once

#include "platform/d3d9/rasterizer.h"

namespace orvalen::d3d9 {

inline constexpr double kGuardBand = 4.0;  // |x|, |y| <= 4w before the divide; the scissor does the rest
inline constexpr int kMaxClipVertices = 3 + 7;
inline constexpr double kNearestW = 1e-9;  // the smallest w drawn, so 1 / w stays finite

// Whether a vertex has a position arithmetic can place. A triangle with a NaN or an infinite
// coordinate is not drawn: there is no finite place to put it.
bool FinitePosition(const ClipVertex& v);

// Sutherland-Hodgman against the seven planes; a vertex on a plane is inside. Returns 0 when a
// distance is NaN (coordinates so large that their differences overflow).
int ClipPolygon(ClipVertex (&poly)[kMaxClipVertices], int n);

}  // namespace orvalen::d3d9
