#include "platform/d3d9/d3dx9math.h"

#include <cmath>

namespace {

// A matrix from its sixteen elements, row by row (the system's D3DMATRIX has no constructor, and
// its union takes no flat list of values).
D3DXMATRIX MatrixFromRows(const float (&elements)[16])
{
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = elements[4 * i + j];
    return r;
}

}  // namespace

bool operator==(const D3DMATRIX& a, const D3DMATRIX& b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(a.m[i][j] == b.m[i][j])) return false;
    return true;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut)
{
    *pOut = MatrixFromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z)
{
    D3DXMatrixIdentity(pOut);
    pOut->_41 = x;
    pOut->_42 = y;
    pOut->_43 = z;
    return pOut;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz)
{
    *pOut = MatrixFromRows({sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1});
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    *pOut = MatrixFromRows({1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    *pOut = MatrixFromRows({c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1});
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    *pOut = MatrixFromRows({c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    return pOut;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2)
{
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += pM1->m[i][k] * pM2->m[k][j];
            r.m[i][j] = sum;
        }
    *pOut = r;
    return pOut;
}

namespace {

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
D3DXVECTOR3 Normalize(const D3DXVECTOR3& v)
{
    const float len = std::sqrt(Dot(v, v));
    if (len == 0.0f) return {0, 0, 0};
    return {v.x / len, v.y / len, v.z / len};
}

}  // namespace

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp)
{
    // zaxis = normal(At - Eye), xaxis = normal(cross(Up, zaxis)), yaxis = cross(zaxis, xaxis)
    const D3DXVECTOR3 z = Normalize(Sub(*pAt, *pEye));
    const D3DXVECTOR3 x = Normalize(Cross(*pUp, z));
    const D3DXVECTOR3 y = Cross(z, x);
    *pOut = MatrixFromRows({x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -Dot(x, *pEye),
                            -Dot(y, *pEye), -Dot(z, *pEye), 1});
    return pOut;
}

D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf)
{
    // 2zn/w 0 0 0 / 0 2zn/h 0 0 / 0 0 zf/(zf-zn) 1 / 0 0 zn*zf/(zn-zf) 0
    *pOut = MatrixFromRows(
        {2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0});
    return pOut;
}

D3DXMATRIX* MatrixHalfPixelOffset(D3DXMATRIX* pInOut, unsigned width, unsigned height)
{
    const float dx = 1.0f / static_cast<float>(width), dy = 1.0f / static_cast<float>(height);
    for (auto& row : pInOut->m) {
        row[0] -= row[3] * dx;
        row[1] += row[3] * dy;
    }
    return pInOut;
}
