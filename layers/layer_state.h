// LayerState: what the compositor draws one input with: its picture (staging frame, size,
// texture), its placement (scaling, rotation and translation matrices, or one custom matrix that
// replaces all three) and its blending (visibility, opacity, depth test).
//
// Invariants kept by the member functions:
//  - the scaling factors are _11 and _22 of m_matScaling (its _33 is 1), the translation is
//    _41, _42, _43 of m_matTranslation;
//  - m_matRotation is always built from m_fRotX, m_fRotY, m_fRotZ, X first, then Y, then Z;
//  - while m_bUseCustom is FALSE, m_matCustom is the identity.
// No operation changes a field other than those it names, so a custom matrix stays in force
// while the scaling, rotation or translation change, and they apply again once it is reset.
//
// Ownership and locks belong to the input pin that carries the state (filter/input_pin.h): it
// owns the staging frame and holds one reference on the texture.
#pragma once

#include "platform/com/types.h"
#include "platform/d3d9/d3dx9math.h"

class IDirect3DTexture9;

// 16 floats row by row; points are row vectors (p' = p * M), a translation sits in the fourth row,
// and in a product A * B the factor A applies first.
using Matrix4 = D3DXMATRIX;

Matrix4 IdentityMatrix();
Matrix4 ScalingMatrix(float sx, float sy, float sz);
Matrix4 TranslationMatrix(float x, float y, float z);
// (RotationX(x) * RotationY(y)) * RotationZ(z): about X first, then Y, then Z; radians as given.
Matrix4 RotationMatrix(float x, float y, float z);
// a * b, a applying first.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b);

struct LayerState {
    BOOL m_bVisible = TRUE;                   // drawn while non-zero; stored as given
    BYTE* m_pStaging = nullptr;               // m_nWidth x m_nHeight x 4 bytes, BGRX, bottom row first
    LONG m_nWidth = 0;                        // the input format's biWidth
    LONG m_nHeight = 0;                       // |biHeight|
    IDirect3DTexture9* m_pTexture = nullptr;  // one reference, or null
    float m_fRotX = 0.0f;
    float m_fRotY = 0.0f;
    float m_fRotZ = 0.0f;
    Matrix4 m_matScaling = IdentityMatrix();
    Matrix4 m_matRotation = IdentityMatrix();
    Matrix4 m_matTranslation = IdentityMatrix();
    Matrix4 m_matCustom = IdentityMatrix();
    BOOL m_bUseCustom = FALSE;
    float m_fAlpha = 1.0f;     // 0 transparent .. 1 opaque
    BOOL m_bDepthTest = TRUE;  // handed to the device's depth-enable state as stored

    void SetScaling(float x, float y);
    void GetScaling(float* x, float* y) const;
    void SetRotation(float x, float y, float z);
    void GetRotation(float* x, float* y, float* z) const;
    void SetTranslation(float x, float y, float z);
    void GetTranslation(float* x, float* y, float* z) const;
    // 16 floats in row order; the layer is then placed by this matrix alone.
    void SetCustomMatrix(const float* matrix);
    void ResetCustomMatrix();

    // L: m_matCustom while in use, else (scaling * rotation) * translation.
    Matrix4 CompositeMatrix() const;
    // W = (T(0, 0, -1) * L) * T(0, 0, 1): L acts about the centre of the unit quad at z = 1.
    Matrix4 WorldMatrix() const;
};
