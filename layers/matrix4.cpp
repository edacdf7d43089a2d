#include "layers/matrix4.h"

#include <cstring>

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

Matrix4 RotationXMatrix(float angle)
{
    Matrix4 m;
    D3DXMatrixRotationX(&m, angle);
    return m;
}

Matrix4 RotationYMatrix(float angle)
{
    Matrix4 m;
    D3DXMatrixRotationY(&m, angle);
    return m;
}

Matrix4 RotationZMatrix(float angle)
{
    Matrix4 m;
    D3DXMatrixRotationZ(&m, angle);
    return m;
}

Matrix4 RotationMatrix(float x, float y, float z)
{
    return Multiply(Multiply(RotationXMatrix(x), RotationYMatrix(y)), RotationZMatrix(z));
}

Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 m;
    D3DXMatrixMultiply(&m, &a, &b);
    return m;
}

Matrix4 MatrixFromRows(const float* pRows)
{
    Matrix4 m;
    std::memcpy(&m, pRows, sizeof m);
    return m;
}

void MatrixToRows(const Matrix4& m, float* pRows)
{
    std::memcpy(pRows, &m, sizeof m);
}

D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& p, const Matrix4& m)
{
    const float x = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    const float y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    const float z = p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43;
    const float w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    if (w == 1.0f || w == 0.0f) return {x, y, z};
    return {x / w, y / w, z / w};
}
