#include "layers/matrix4.h"

#include <gtest/gtest.h>

#include <numbers>

#include "tests/layers/matrix_expect.h"

namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;

TEST(Matrix4, BuildersFollowTheD3dxDefinitions)
{
    EXPECT_TRUE(MatrixNear(IdentityMatrix(), Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 0));
    EXPECT_TRUE(
        MatrixNear(ScalingMatrix(2, 3, 4), Rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}), 0));
    EXPECT_TRUE(
        MatrixNear(TranslationMatrix(5, 6, 7), Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}), 0));
    // At a = pi/6: cos a = 0.8660254, sin a = 0.5.
    const float a = std::numbers::pi_v<float> / 6.0f;
    const float c = 0.8660254f;
    const float s = 0.5f;
    EXPECT_TRUE(MatrixNear(RotationXMatrix(a), Rows({1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1})));
    EXPECT_TRUE(MatrixNear(RotationYMatrix(a), Rows({c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1})));
    EXPECT_TRUE(MatrixNear(RotationZMatrix(a), Rows({c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
}

TEST(Matrix4, ProductAppliesItsLeftFactorFirst)
{
    // Scale by 2, then move by (1, 0, 0): the point (1, 1, 1) lands at (3, 2, 2). The other order
    // would give (4, 2, 2).
    const Matrix4 m = Multiply(ScalingMatrix(2, 2, 2), TranslationMatrix(1, 0, 0));
    EXPECT_TRUE(PointNear(TransformPoint({1, 1, 1}, m), {3, 2, 2}, 0));

    // A general product, each element worked out by hand: (A * B)_ij = sum_k A_ik * B_kj.
    const Matrix4 a = Rows({1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0, 0, 0, 0, 1});
    const Matrix4 b = Rows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1});
    EXPECT_TRUE(MatrixNear(Multiply(a, b), Rows({2, 1, 0, 0, 1, 0, 6, 0, 0, 4, 2, 0, 1, 2, 3, 1}), 0));
}

TEST(Matrix4, RotationTurnsAboutXThenYThenZ)
{
    // (0, 1, 0) turned a quarter about X is (0, 0, 1), which a quarter about Y takes to (1, 0, 0).
    // Y first would leave (0, 1, 0) alone and X would then give (0, 0, 1).
    EXPECT_TRUE(PointNear(TransformPoint({0, 1, 0}, RotationMatrix(kHalfPi, kHalfPi, 0)), {1, 0, 0}));
    // Z comes last: (1, 0, 0) a quarter about Y is (0, 0, -1), which Z leaves; Z first would
    // have turned it to (0, 1, 0) and kept it there.
    EXPECT_TRUE(PointNear(TransformPoint({1, 0, 0}, RotationMatrix(0, kHalfPi, kHalfPi)), {0, 0, -1}));
}

TEST(Matrix4, RotationIsAssociatedLeftToRight)
{
    // With these angles the two associations of the product differ in the last bits, so only
    // (X * Y) * Z matches.
    const float x = 0.3f, y = 1.1f, z = -2.5f;
    const Matrix4 left = Multiply(Multiply(RotationXMatrix(x), RotationYMatrix(y)), RotationZMatrix(z));
    const Matrix4 right = Multiply(RotationXMatrix(x), Multiply(RotationYMatrix(y), RotationZMatrix(z)));
    ASSERT_FALSE(MatrixBitsEqual(left, right)) << "pick angles where association shows";
    EXPECT_TRUE(MatrixBitsEqual(RotationMatrix(x, y, z), left)) << MatrixText(RotationMatrix(x, y, z));
}

TEST(Matrix4, RowsRoundTripInOrder)
{
    float rows[16];
    for (int i = 0; i < 16; ++i) rows[i] = static_cast<float>(i) + 0.25f;
    const Matrix4 m = MatrixFromRows(rows);
    EXPECT_EQ(m._11, 0.25f);
    EXPECT_EQ(m._14, 3.25f);
    EXPECT_EQ(m._21, 4.25f);
    EXPECT_EQ(m._44, 15.25f);
    float back[16] = {};
    MatrixToRows(m, back);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], rows[i]) << i;
}

TEST(Matrix4, TransformPointDividesByW)
{
    const Matrix4 halve = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2});
    EXPECT_TRUE(PointNear(TransformPoint({2, 4, 6}, halve), {1, 2, 3}, 0));
}

// The fixed camera: the eye at the origin looking along +z with y up, and a 1 x 1 view at the
// near plane z = 1 reaching to z = 100.
TEST(D3dx, LookAtOfTheFixedCameraIsTheIdentity)
{
    const D3DXVECTOR3 eye{0, 0, 0}, at{0, 0, 1}, up{0, 1, 0};
    Matrix4 view;
    ASSERT_EQ(D3DXMatrixLookAtLH(&view, &eye, &at, &up), &view);
    EXPECT_TRUE(MatrixNear(view, IdentityMatrix(), 0));
}

TEST(D3dx, LookAtFromAnotherPointMovesTheEyeToTheOrigin)
{
    // Eye at (0, 0, -5) looking at the origin: a pure translation by +5 in z.
    const D3DXVECTOR3 eye{0, 0, -5}, at{0, 0, 0}, up{0, 1, 0};
    Matrix4 view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    EXPECT_TRUE(MatrixNear(view, TranslationMatrix(0, 0, 5)));
    // Looking along +x: the x axis becomes the depth axis.
    const D3DXVECTOR3 at2{1, 0, 0};
    const D3DXVECTOR3 origin{0, 0, 0};
    D3DXMatrixLookAtLH(&view, &origin, &at2, &up);
    EXPECT_TRUE(PointNear(TransformPoint({3, 0, 0}, view), {0, 0, 3}));
    EXPECT_TRUE(PointNear(TransformPoint({0, 0, 2}, view), {-2, 0, 0}));
}

TEST(D3dx, PerspectiveRowsAndDepthRange)
{
    const float q = 100.0f / 99.0f;
    for (const float h : {1.0f, -1.0f}) {
        Matrix4 proj;
        ASSERT_EQ(D3DXMatrixPerspectiveLH(&proj, 1, h, 1, 100), &proj);
        EXPECT_TRUE(MatrixNear(proj, Rows({2, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, q, 1, 0, 0, -q, 0}), 1e-6f))
            << "h = " << h;
    }
    // The near plane maps to depth 0, the far plane to 1, and the corners of the 1 x 1 view at
    // the near plane to the corners of the clip square.
    Matrix4 proj;
    D3DXMatrixPerspectiveLH(&proj, 1, 1, 1, 100);
    EXPECT_TRUE(PointNear(TransformPoint({0.5f, 0.5f, 1}, proj), {1, 1, 0}));
    EXPECT_TRUE(PointNear(TransformPoint({-0.5f, -0.5f, 1}, proj), {-1, -1, 0}));
    EXPECT_TRUE(PointNear(TransformPoint({0, 0, 100}, proj), {0, 0, 1}, 1e-5f));
}

}  // namespace
