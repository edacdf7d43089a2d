#include "layers/layer_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/layers/matrix_expect.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfPi = kPi / 2.0f;

// The quad a layer is drawn as: corners (+-0.5, +-0.5) at depth 1, and its centre.
constexpr D3DXVECTOR3 kCentre{0, 0, 1};
constexpr D3DXVECTOR3 kTopRight{0.5f, 0.5f, 1};

TEST(LayerState, StartsVisibleOpaqueDepthTestedAndUntransformed)
{
    const LayerState layer;
    EXPECT_EQ(layer.m_bVisible, TRUE);
    EXPECT_EQ(layer.m_fAlpha, 1.0f);
    EXPECT_EQ(layer.m_bDepthTest, TRUE);
    EXPECT_EQ(layer.m_pStaging, nullptr);
    EXPECT_EQ(layer.m_nWidth, 0);
    EXPECT_EQ(layer.m_nHeight, 0);
    EXPECT_EQ(layer.m_pTexture, nullptr);
    EXPECT_EQ(layer.UsesCustomMatrix(), FALSE);

    float x = -1, y = -1, z = -1;
    layer.GetScaling(&x, &y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 1.0f);
    layer.GetRotation(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    layer.GetTranslation(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);

    // Untransformed, the quad keeps its place: it fills the output frame exactly.
    EXPECT_TRUE(MatrixNear(layer.CompositeMatrix(), IdentityMatrix(), 0));
    EXPECT_TRUE(MatrixNear(layer.WorldMatrix(), IdentityMatrix(), 0));
}

TEST(LayerState, ScalingLivesInTheMatrix)
{
    LayerState layer;
    layer.SetScaling(2, 3);
    float x = 0, y = 0;
    layer.GetScaling(&x, &y);
    EXPECT_EQ(x, 2.0f);
    EXPECT_EQ(y, 3.0f);
    EXPECT_TRUE(MatrixNear(layer.ScalingPart(), ScalingMatrix(2, 3, 1), 0));
    EXPECT_EQ(layer.ScalingPart()._33, 1.0f);
}

TEST(LayerState, GettersReturnExactlyWhatWasSet)
{
    struct Case {
        float x, y, z;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {7.0f, -7.0f, 100.0f},                  // beyond one turn, and negative
        {2.0f * kPi + 0.001f, -13.5f, 1e-30f},  // 2 pi + a little must not wrap to 0.001
        {-0.0f, 3.0e38f, -1e-7f},               // signed zero and extremes are kept bit for bit
    };
    for (const Case& c : cases) {
        LayerState layer;
        layer.SetRotation(c.x, c.y, c.z);
        layer.SetTranslation(c.z, c.x, c.y);
        layer.SetScaling(c.y, c.x);
        float x = 0, y = 0, z = 0;
        layer.GetRotation(&x, &y, &z);
        EXPECT_TRUE(SameBits(x, c.x) && SameBits(y, c.y) && SameBits(z, c.z))
            << c.x << " " << c.y << " " << c.z;
        layer.GetTranslation(&x, &y, &z);
        EXPECT_TRUE(SameBits(x, c.z) && SameBits(y, c.x) && SameBits(z, c.y))
            << c.x << " " << c.y << " " << c.z;
        layer.GetScaling(&x, &y);
        EXPECT_TRUE(SameBits(x, c.y) && SameBits(y, c.x)) << c.x << " " << c.y;
        // The rotation matrix is built from the angles as given, not from reduced ones.
        EXPECT_TRUE(MatrixBitsEqual(layer.RotationPart(), RotationMatrix(c.x, c.y, c.z)));
    }
}

TEST(LayerState, RotationTurnsAboutXFirst)
{
    LayerState layer;
    layer.SetRotation(kHalfPi, kHalfPi, 0);
    EXPECT_TRUE(PointNear(TransformPoint({0, 1, 0}, layer.RotationPart()), {1, 0, 0}));
}

TEST(LayerState, CompositeScalesThenRotatesThenTranslates)
{
    LayerState layer;
    layer.SetScaling(2, 3);
    layer.SetRotation(0, 0, kHalfPi);
    layer.SetTranslation(1, 2, 3);
    // Worked by hand: diag(2, 3, 1, 1) * RotationZ(pi/2) has rows (0, 2, 0, 0) and (-3, 0, 0, 0);
    // the translation then fills the fourth row.
    const Matrix4 expected = Rows({0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    EXPECT_TRUE(MatrixNear(layer.CompositeMatrix(), expected));
    // The point (1, 0, 0) is stretched to (2, 0, 0), turned to (0, 2, 0), moved to (1, 4, 3).
    EXPECT_TRUE(PointNear(TransformPoint({1, 0, 0}, layer.CompositeMatrix()), {1, 4, 3}));
}

TEST(LayerState, WorldMatrixActsAboutTheQuadCentre)
{
    LayerState layer;
    layer.SetRotation(kHalfPi, 0, 0);
    // By hand: T(0,0,-1) * RotationX(pi/2) has fourth row (0, 1, 0, 1); * T(0,0,1) adds 1 to _43.
    const Matrix4 expected = Rows({1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 1, 1});
    EXPECT_TRUE(MatrixNear(layer.WorldMatrix(), expected));
    // The centre stays put and the top edge tips away from the viewer.
    EXPECT_TRUE(PointNear(TransformPoint(kCentre, layer.WorldMatrix()), kCentre));
    EXPECT_TRUE(PointNear(TransformPoint({0, 0.5f, 1}, layer.WorldMatrix()), {0, 0, 1.5f}));

    // Scaling about the centre: the corner (0.5, 0.5) moves to (1, 1.5), still at depth 1.
    layer.SetRotation(0, 0, 0);
    layer.SetScaling(2, 3);
    EXPECT_TRUE(PointNear(TransformPoint(kTopRight, layer.WorldMatrix()), {1, 1.5f, 1}));

    // A translation moves the whole quad: one unit in x is one frame width; +z moves it away.
    layer.SetScaling(1, 1);
    layer.SetTranslation(1, 0, 2);
    EXPECT_TRUE(PointNear(TransformPoint(kTopRight, layer.WorldMatrix()), {1.5f, 0.5f, 3}));
}

TEST(LayerState, CustomMatrixReplacesThePartsUntilReset)
{
    LayerState layer;
    layer.SetScaling(2, 2);
    const float custom[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, -0.5f, 0, 1};
    layer.SetCustomMatrix(custom);
    EXPECT_EQ(layer.UsesCustomMatrix(), TRUE);
    EXPECT_TRUE(MatrixNear(layer.CompositeMatrix(), MatrixFromRows(custom), 0));

    // Changing the parts while the custom matrix is in force changes nothing drawn ...
    layer.SetScaling(5, 6);
    layer.SetRotation(0.5f, 0, 0);
    layer.SetTranslation(0, 0, 4);
    EXPECT_TRUE(MatrixNear(layer.CompositeMatrix(), MatrixFromRows(custom), 0));
    // ... but is kept, and the custom matrix left the parts alone.
    float x = 0, y = 0;
    layer.GetScaling(&x, &y);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, 6.0f);

    float out[16] = {};
    layer.GetCustomMatrix(out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], custom[i]) << i;

    layer.ResetCustomMatrix();
    EXPECT_EQ(layer.UsesCustomMatrix(), FALSE);
    layer.GetCustomMatrix(out);
    EXPECT_TRUE(MatrixNear(MatrixFromRows(out), IdentityMatrix(), 0));
    // The parts last set apply again.
    const Matrix4 parts =
        Multiply(Multiply(ScalingMatrix(5, 6, 1), RotationMatrix(0.5f, 0, 0)), TranslationMatrix(0, 0, 4));
    EXPECT_TRUE(MatrixBitsEqual(layer.CompositeMatrix(), parts));
}

TEST(LayerState, IdentityCustomMatrixPlacesTheLayerUntransformed)
{
    LayerState layer;
    layer.SetScaling(3, 0.5f);
    layer.SetRotation(1, 2, 3);
    layer.SetTranslation(0.5f, 0.5f, 2);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    layer.SetCustomMatrix(identity);
    EXPECT_TRUE(MatrixNear(layer.WorldMatrix(), IdentityMatrix(), 0));
}

TEST(LayerState, CustomMatrixIsTakenInRowOrder)
{
    LayerState layer;
    float rows[16];
    for (int i = 0; i < 16; ++i) rows[i] = static_cast<float>(i);
    layer.SetCustomMatrix(rows);
    EXPECT_EQ(layer.CustomMatrix()._12, 1.0f);
    EXPECT_EQ(layer.CustomMatrix()._21, 4.0f);
    EXPECT_EQ(layer.CustomMatrix()._43, 14.0f);
}

}  // namespace
