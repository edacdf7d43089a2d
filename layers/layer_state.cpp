#include "layers/layer_state.h"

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
