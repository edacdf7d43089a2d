// The D3DX matrix helpers against their published formulas, written out here element by element.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3d9/d3dx9math.h"

namespace {

void ExpectMatrix(const D3DXMATRIX& m, const float (&want)[16])
{
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ((&m._11)[i], want[i]) << "element " << i / 4 + 1 << i % 4 + 1;
}

TEST(D3DXMath, BuildersFollowThePublishedFormulas)
{
    D3DXMATRIX m;
    const float a = 0.7f, c = std::cos(a), s = std::sin(a);
    ExpectMatrix(*D3DXMatrixTranslation(&m, 1, -2, 3), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -2, 3, 1});
    ExpectMatrix(*D3DXMatrixScaling(&m, 2, 3, 4), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});
    ExpectMatrix(*D3DXMatrixRotationX(&m, a), {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
    ExpectMatrix(*D3DXMatrixRotationY(&m, a), {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1});
    ExpectMatrix(*D3DXMatrixRotationZ(&m, a), {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // PerspectiveLH(w, h, zn, zf): 2zn/w, 2zn/h, zf/(zf-zn) with 1 beside it, zn*zf/(zn-zf).
    ExpectMatrix(*D3DXMatrixPerspectiveLH(&m, 1, -1, 1, 100),
                 {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 100.0f / 99, 1, 0, 0, -100.0f / 99, 0});
    const D3DXVECTOR3 eye{0, 0, 0}, at{0, 0, 100}, up{0, 1, 0};
    ExpectMatrix(*D3DXMatrixLookAtLH(&m, &eye, &at, &up), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // A general look-at: rows hold the axes as columns, the last row -dot(axis, eye).
    const D3DXVECTOR3 eye2{1, 2, 3}, at2{1, 2, 4};
    ExpectMatrix(*D3DXMatrixLookAtLH(&m, &eye2, &at2, &up),
                 {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1});
}

TEST(D3DXMath, MultiplyAppliesTheLeftFactorFirstAndMayAlias)
{
    D3DXMATRIX t, s, r;
    D3DXMatrixTranslation(&t, 1, 0, 0);
    D3DXMatrixScaling(&s, 2, 2, 2);
    // (T x S): translate by 1, then scale by 2, so the translation row becomes 2.
    D3DXMatrixMultiply(&r, &t, &s);
    EXPECT_FLOAT_EQ(r._41, 2);
    D3DXMatrixMultiply(&r, &s, &t);
    EXPECT_FLOAT_EQ(r._41, 1);
    D3DXMatrixMultiply(&t, &t, &s);  // the output aliases the first argument
    EXPECT_FLOAT_EQ(t._41, 2);
    EXPECT_FLOAT_EQ(t._11, 2);
}

// The half-pixel move holds for any projection, the w column filled or not: every point lands
// half a pixel further left and up on the screen of a width x height viewport, mirrored or not.
TEST(D3DXMath, HalfPixelOffsetMovesEveryPointHalfAPixelLeftAndUp)
{
    constexpr unsigned kWidth = 40, kHeight = 30;
    D3DXMATRIX turn, perspective, general;
    D3DXMatrixRotationY(&turn, 0.6f);
    D3DXMatrixPerspectiveLH(&perspective, 1, -1, 1, 100);
    D3DXMatrixMultiply(&general, &turn, &perspective);
    for (const D3DXMATRIX& m : {perspective, general}) {
        D3DXMATRIX moved = m;
        ASSERT_EQ(MatrixHalfPixelOffset(&moved, kWidth, kHeight), &moved);
        for (const D3DXVECTOR3 p : {D3DXVECTOR3{0.5f, 0.5f, 1}, D3DXVECTOR3{-0.3f, 0.2f, 7}}) {
            auto screen = [&](const D3DXMATRIX& a, int axis) {
                const float c = p.x * a.m[0][axis] + p.y * a.m[1][axis] + p.z * a.m[2][axis] + a.m[3][axis];
                const float w = p.x * a.m[0][3] + p.y * a.m[1][3] + p.z * a.m[2][3] + a.m[3][3];
                return axis == 0 ? (c / w + 1) * kWidth / 2 : (1 - c / w) * kHeight / 2;
            };
            EXPECT_NEAR(screen(moved, 0), screen(m, 0) - 0.5f, 1e-4f);
            EXPECT_NEAR(screen(moved, 1), screen(m, 1) - 0.5f, 1e-4f);
        }
    }
}

}  // namespace
