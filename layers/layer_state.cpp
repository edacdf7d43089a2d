#include "layers/layer_state.h"

Matrix4 IdentityMatrix()
{
    Matrix4 m;
    D3DXMatrixIdentity(&m);
    return m;
}

Matrix4 ScalingMatrix(float sx, float sy, float sz)
{
    Matrix4 m;
    D3DXMatrixScaling(&m, sx, sy, sz);
    return m;
}

Matrix4 TranslationMatrix(float x, float y, float z)
{
    Matrix4 m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 m;
    D3DXMatrixMultiply(&m, &a, &b);
    return m;
}

Matrix4 RotationMatrix(float x, float y, float z)
{
    Matrix4 rx, ry, rz;
    D3DXMatrixRotationX(&rx, x);
    D3DXMatrixRotationY(&ry, y);
    D3DXMatrixRotationZ(&rz, z);
    return Multiply(Multiply(rx, ry), rz);
}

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
    for (int i = 0; i < 16; ++i) m_matCustom.At(i / 4, i % 4) = matrix[i];
    m_bUseCustom = TRUE;
}

void LayerState::ResetCustomMatrix()
{
    m_bUseCustom = FALSE;
    m_matCustom = IdentityMatrix();
}

Matrix4 LayerState::CompositeMatrix() const
{
    if (m_bUseCustom) return m_matCustom;
    return Multiply(Multiply(m_matScaling, m_matRotation), m_matTranslation);
}

Matrix4 LayerState::WorldMatrix() const
{
    return Multiply(Multiply(TranslationMatrix(0.0f, 0.0f, -1.0f), CompositeMatrix()),
                    TranslationMatrix(0.0f, 0.0f, 1.0f));
}
