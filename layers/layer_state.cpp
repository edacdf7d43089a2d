#include "layers/layer_state.h"

#include <algorithm>
#include <cstdint>

void LayerState::SetScaling(float x, float y)
{
    m_matScaling = ScalingMatrix(x, y, 1.0f);
}

void LayerState::GetScaling(float* x, float* y) const
{
    *x = m_matScaling._11;
    *y = m_matScaling._22;
}

void LayerState::SetRotation(float x, float y, float z)
{
    m_fRotX = x;
    m_fRotY = y;
    m_fRotZ = z;
    m_matRotation = RotationMatrix(x, y, z);
}

void LayerState::GetRotation(float* x, float* y, float* z) const
{
    *x = m_fRotX;
    *y = m_fRotY;
    *z = m_fRotZ;
}

void LayerState::SetTranslation(float x, float y, float z)
{
    m_matTranslation = TranslationMatrix(x, y, z);
}

void LayerState::GetTranslation(float* x, float* y, float* z) const
{
    *x = m_matTranslation._41;
    *y = m_matTranslation._42;
    *z = m_matTranslation._43;
}

void LayerState::SetCustomMatrix(const float* matrix)
{
    m_matCustom = MatrixFromRows(matrix);
    m_bUseCustom = TRUE;
}

void LayerState::ResetCustomMatrix()
{
    m_bUseCustom = FALSE;
    m_matCustom = IdentityMatrix();
}

void LayerState::GetCustomMatrix(float* matrix) const
{
    MatrixToRows(m_matCustom, matrix);
}

Matrix4 LayerState::CompositeMatrix() const
{
    if (m_bUseCustom) return m_matCustom;
    // Scaled, then rotated, then translated.
    return Multiply(Multiply(m_matScaling, m_matRotation), m_matTranslation);
}

Matrix4 LayerState::WorldMatrix() const
{
    return Multiply(Multiply(TranslationMatrix(0.0f, 0.0f, -1.0f), CompositeMatrix()),
                    TranslationMatrix(0.0f, 0.0f, 1.0f));
}

namespace {

// The crop clipped to the picture, in pixels of the picture (right and bottom exclusive).
struct CropBounds {
    std::int64_t left, right, top, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
};

CropBounds ClippedCrop(const LayerState& layer)
{
    // In 64 bits: a crop near the top of the int range must not wrap.
    return {std::min<std::int64_t>(layer.m_nCropX, layer.m_nWidth),
            std::min<std::int64_t>(std::int64_t{layer.m_nCropX} + layer.m_nCropWidth, layer.m_nWidth),
            std::min<std::int64_t>(layer.m_nCropY, layer.m_nHeight),
            std::min<std::int64_t>(std::int64_t{layer.m_nCropY} + layer.m_nCropHeight, layer.m_nHeight)};
}

}  // namespace

bool LayerState::CropTexels(RECT* pTexels) const
{
    if (m_nCropWidth == 0 || m_nCropHeight == 0) return false;
    const CropBounds crop = ClippedCrop(*this);
    if (crop.Empty()) return false;
    pTexels->left = static_cast<LONG>(crop.left);
    pTexels->right = static_cast<LONG>(crop.right);
    pTexels->top = static_cast<LONG>(m_nHeight - crop.bottom);
    pTexels->bottom = static_cast<LONG>(m_nHeight - crop.top);
    return true;
}

bool LayerState::TextureWindow(float* pU0, float* pU1, float* pV0, float* pV1) const
{
    if (m_nCropWidth == 0 || m_nCropHeight == 0) {
        *pU0 = 0.0f;
        *pU1 = 1.0f;
        *pV0 = 0.0f;
        *pV1 = 1.0f;
        return true;
    }
    const auto [left, right, top, bottom] = ClippedCrop(*this);
    if (right <= left || bottom <= top) return false;
    // Each edge lies on a texel boundary; the division is made in double so that the one rounding
    // is to the nearest float.
    const double w = static_cast<double>(m_nWidth);
    const double h = static_cast<double>(m_nHeight);
    *pU0 = static_cast<float>(static_cast<double>(left) / w);
    *pU1 = static_cast<float>(static_cast<double>(right) / w);
    // Texture row 0 is the picture's bottom row, so the picture's row y lies at v = 1 - y / h.
    *pV0 = static_cast<float>(static_cast<double>(m_nHeight - bottom) / h);
    *pV1 = static_cast<float>(static_cast<double>(m_nHeight - top) / h);
    return true;
}
