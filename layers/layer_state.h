// LayerState: what the compositor draws one input with: its picture (staging frame, size,
// texture), its placement (scaling, rotation and translation matrices, or one custom matrix that
// replaces all three) and its blending (visibility, opacity, depth test). Each input pin carries
// one; a new one is visible, opaque, depth-tested and untransformed, and exactly fills the
// output frame.
//
// Invariants kept by the member functions, which is why the placement fields are private:
//  - the scaling factors are _11 and _22 of m_matScaling (its _33 is 1), the translation is
//    _41, _42, _43 of m_matTranslation;
//  - m_matRotation is always built from m_fRotX, m_fRotY, m_fRotZ, X first, then Y, then Z;
//  - while m_bUseCustom is FALSE, m_matCustom is the identity.
// No operation changes a field other than those it names, so a custom matrix stays in force
// while the scaling, rotation or translation change, and they apply again once it is reset.
// The public fields are plain values without such ties: visibility, opacity and depth test are
// stored and read as given; the picture fields are written by the input pin, which also keeps
// m_pStaging at exactly m_nWidth x m_nHeight x 4 bytes.
//
// Ownership and locks belong to the input pin that carries the state (filter/input_pin.h): it
// owns the staging frame (its own buffer, or the locked memory of a second texture) and holds the
// one reference on the texture, which it releases; this object frees and releases nothing.
#pragma once

#include "layers/matrix4.h"
#include "platform/com/types.h"

class IDirect3DTexture9;

class LayerState {
public:
    BOOL m_bVisible = TRUE;                   // drawn while non-zero; stored as given
    BYTE* m_pStaging = nullptr;               // m_nWidth x m_nHeight x 4 bytes, BGRX, bottom row first
    LONG m_nWidth = 0;                        // the input format's biWidth
    LONG m_nHeight = 0;                       // |biHeight|
    IDirect3DTexture9* m_pTexture = nullptr;  // one reference, or null
    float m_fAlpha = 1.0f;                    // 0 transparent .. 1 opaque; range checked by the caller
    BOOL m_bDepthTest = TRUE;                 // handed to the device's depth-enable state as stored

    // Effects, plain values whose ranges the caller checks. The crop is a rectangle of the
    // picture, top-left pixel (m_nCropX, m_nCropY) counted from the picture's top-left corner;
    // a width of 0 means no crop. The blend mode and sampling filter are OrvalenBlendMode and
    // OrvalenSamplingFilter values. m_bPictureAlpha: the texture's fourth byte is the picture's
    // alpha (an input with alpha, or a keyed one), written by the input pin with its picture.
    LONG m_nCropX = 0;
    LONG m_nCropY = 0;
    LONG m_nCropWidth = 0;
    LONG m_nCropHeight = 0;
    int m_nBlendMode = 0;
    int m_nSamplingFilter = 0;
    BOOL m_bPictureAlpha = FALSE;

    // The texture coordinates of the picture's part that the layer shows: u from *pU0 (left) to
    // *pU1 (right), v from *pV0 (bottom edge, texture row 0 side) to *pV1 (top edge). The whole
    // texture without a crop; the crop clipped to the m_nWidth x m_nHeight picture otherwise.
    // false when nothing of the picture is left to show (a crop wholly outside it).
    bool TextureWindow(float* pU0, float* pU1, float* pV0, float* pV1) const;
    // The same part as texels of the texture (row 0 the picture's bottom row; right and bottom
    // exclusive), which sampling is clamped to so that a filter reads nothing outside the crop;
    // false without a crop, or when nothing is left to show.
    bool CropTexels(RECT* pTexels) const;

    // Placement. None of these can fail, and any float is stored. The getters write every
    // pointer they are given, which must not be null.
    void SetScaling(float x, float y);  // m_matScaling <- Scaling(x, y, 1)
    void GetScaling(float* x, float* y) const;
    void SetRotation(float x, float y, float z);           // radians, X first, then Y, then Z
    void GetRotation(float* x, float* y, float* z) const;  // the angles exactly as last given
    void SetTranslation(float x, float y, float z);
    void GetTranslation(float* x, float* y, float* z) const;
    // 16 floats in row order; the layer is then placed by this matrix alone.
    void SetCustomMatrix(const float* matrix);
    void ResetCustomMatrix();
    // Writes 16 floats: the custom matrix, which is the identity while none is in use.
    void GetCustomMatrix(float* matrix) const;
    BOOL UsesCustomMatrix() const { return m_bUseCustom; }

    const Matrix4& ScalingPart() const { return m_matScaling; }
    const Matrix4& RotationPart() const { return m_matRotation; }
    const Matrix4& TranslationPart() const { return m_matTranslation; }
    const Matrix4& CustomMatrix() const { return m_matCustom; }

    // L: m_matCustom while in use, else (scaling * rotation) * translation.
    Matrix4 CompositeMatrix() const;
    // W = (T(0, 0, -1) * L) * T(0, 0, 1): the quad, with corners (+-0.5, +-0.5) at z = 1, is
    // brought to the origin so that L scales and rotates it about its centre, then put back.
    Matrix4 WorldMatrix() const;

private:
    float m_fRotX = 0.0f;
    float m_fRotY = 0.0f;
    float m_fRotZ = 0.0f;
    Matrix4 m_matScaling = IdentityMatrix();
    Matrix4 m_matRotation = IdentityMatrix();
    Matrix4 m_matTranslation = IdentityMatrix();
    Matrix4 m_matCustom = IdentityMatrix();
    BOOL m_bUseCustom = FALSE;
};
