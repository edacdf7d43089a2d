// Matrix4: the 4 x 4 single-precision matrix that places a layer, and the named builders of the
// layer model.
//
// Matrix4 is the D3DX matrix itself: 16 floats row by row (_11 ... _44). Points are row vectors
// multiplied on the left, p' = p * M; a translation sits in the fourth row (_41, _42, _43); in a
// product A * B the factor A applies first. The builders are names over the D3DX helpers of
// platform/d3d9/d3dx9math.h, so the layer model and the device agree to the last bit. Float
// products do not associate: a product of three is always written out as (A * B) * C.
#pragma once

#include "platform/d3d9/d3dx9math.h"

using Matrix4 = D3DXMATRIX;

static_assert(sizeof(Matrix4) == 16 * sizeof(float), "Matrix4 is 16 packed floats");

Matrix4 IdentityMatrix();
Matrix4 ScalingMatrix(float sx, float sy, float sz);
Matrix4 TranslationMatrix(float x, float y, float z);
// Radians as given, with no reduction to one turn.
Matrix4 RotationXMatrix(float angle);
Matrix4 RotationYMatrix(float angle);
Matrix4 RotationZMatrix(float angle);
// (RotationX(x) * RotationY(y)) * RotationZ(z): about X first, then Y, then Z.
Matrix4 RotationMatrix(float x, float y, float z);
// a * b, a applying first.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b);

// The 16 floats in row order, from and to a caller's array of 16.
Matrix4 MatrixFromRows(const float* pRows);
void MatrixToRows(const Matrix4& m, float* pRows);

// The point (p, 1) * m divided by the resulting w, which is 1 for the affine matrices of the
// layer model; a w of 0 (a point on the eye plane of a projection) leaves it undivided.
D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& p, const Matrix4& m);
