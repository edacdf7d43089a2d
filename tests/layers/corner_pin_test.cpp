// Corner pins: the matrix made from four corners, checked against the homography worked by hand
// (corners, and the centre of the picture at the crossing of the quadrilateral's diagonals), and
// the corners that make no quadrilateral refused.
#include "layers/corner_pin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "layers/layer_state.h"

namespace {

// Where the layer's world matrix and the scene's camera put the quad's point (x, y) (each in
// -0.5 .. 0.5, y upwards), in frame units: the camera sees x / z and y / z.
void FramePoint(const Matrix4& world, double x, double y, double* fx, double* fy)
{
    const double px = x * world._11 + y * world._21 + world._31 + world._41;
    const double py = x * world._12 + y * world._22 + world._32 + world._42;
    const double pz = x * world._13 + y * world._23 + world._33 + world._43;
    *fx = px / pz + 0.5;
    *fy = 0.5 - py / pz;
}

Matrix4 PinnedWorld(const float (&corners)[8])
{
    Matrix4 layer{};
    EXPECT_TRUE(CornerPinMatrix(corners, &layer));
    LayerState state;
    float rows[16];
    MatrixToRows(layer, rows);
    state.SetCustomMatrix(rows);
    return state.WorldMatrix();
}

TEST(CornerPinTest, TheFrameCornersGiveTheUntransformedLayer)
{
    const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const Matrix4 world = PinnedWorld(corners);
    // The quad's vertex (x, y, 1, 1) comes out as (x, y, 1, 1), as with no placement at all.
    const Matrix4 expected = LayerState{}.WorldMatrix();
    for (int i = 0; i < 4; ++i) {
        const float x = (i & 1) ? 0.5f : -0.5f;
        const float y = (i & 2) ? -0.5f : 0.5f;
        const auto row = [&](const Matrix4& m, int c) {
            float r[16];
            MatrixToRows(m, r);
            return x * r[c] + y * r[4 + c] + r[8 + c] + r[12 + c];
        };
        for (int c = 0; c < 4; ++c) EXPECT_EQ(row(world, c), row(expected, c)) << i << "," << c;
    }
}

// A quadrilateral that is no parallelogram: each corner lands where it was asked to, and the
// picture's centre lands on the crossing of the diagonals, where a projective map (unlike an
// affine or bilinear one) takes it.
TEST(CornerPinTest, CornersAndCentreFollowTheHomography)
{
    const float corners[8] = {0.1f, 0.2f, 0.9f, 0.1f, 0.2f, 0.8f, 0.7f, 0.9f};
    const Matrix4 world = PinnedWorld(corners);
    const double quad[4][2] = {{-0.5, 0.5}, {0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}};
    for (int i = 0; i < 4; ++i) {
        double fx = 0, fy = 0;
        FramePoint(world, quad[i][0], quad[i][1], &fx, &fy);
        EXPECT_NEAR(fx, corners[2 * i], 1e-6) << "corner " << i;
        EXPECT_NEAR(fy, corners[2 * i + 1], 1e-6) << "corner " << i;
    }
    // Diagonals top-left (0.1, 0.2) to bottom-right (0.7, 0.9) and top-right (0.9, 0.1) to
    // bottom-left (0.2, 0.8): (0.1 + 0.6 s, 0.2 + 0.7 s) = (0.9 - 0.7 t, 0.1 + 0.7 t) gives
    // 0.6 s + 0.7 t = 0.8 and 0.7 s - 0.7 t = -0.1, so s = 0.7 / 1.3 and the crossing is
    // (0.1 + 0.42 / 1.3, 0.2 + 0.49 / 1.3).
    double cx = 0, cy = 0;
    FramePoint(world, 0.0, 0.0, &cx, &cy);
    EXPECT_NEAR(cx, 0.1 + 0.42 / 1.3, 1e-6);
    EXPECT_NEAR(cy, 0.2 + 0.49 / 1.3, 1e-6);
    // The layer lies at depth 0 like an untransformed one: z equals w for every point.
    for (double x : {-0.5, 0.0, 0.5})
        for (double y : {-0.5, 0.25, 0.5}) {
            const float z =
                static_cast<float>(x) * world._13 + static_cast<float>(y) * world._23 + world._33 + world._43;
            const float w =
                static_cast<float>(x) * world._14 + static_cast<float>(y) * world._24 + world._34 + world._44;
            EXPECT_EQ(z, w);
        }
    // And the getter's projection gives the corners back.
    float back[8];
    ASSERT_TRUE(ProjectedCorners(world, back));
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(back[i], corners[i], 1e-6) << i;
}

TEST(CornerPinTest, AMirroredQuadrilateralIsAccepted)
{
    const float mirrored[8] = {1, 0, 0, 0, 1, 1, 0, 1};
    Matrix4 layer{};
    EXPECT_TRUE(CornerPinMatrix(mirrored, &layer));
}

TEST(CornerPinTest, CornersThatMakeNoQuadrilateralAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float corners[8];
    } cases[] = {
        {"crossed edges (bottom corners swapped)", {0, 0, 1, 0, 1, 1, 0, 1}},
        {"three in a line", {0, 0, 0.5f, 0.5f, 0, 1, 1, 1}},
        {"all on one point", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
        {"concave", {0, 0, 1, 0, 0, 1, 0.2f, 0.2f}},
        {"not a number", {0, 0, 1, 0, 0, 1, nan, 1}},
        {"infinite", {0, 0, inf, 0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Matrix4 layer = IdentityMatrix();
        layer._11 = 7.0f;
        EXPECT_FALSE(CornerPinMatrix(c.corners, &layer)) << c.name;
        EXPECT_EQ(layer._11, 7.0f) << c.name;
    }
}

TEST(CornerPinTest, ACornerBehindTheViewerHasNoPlaceInTheFrame)
{
    LayerState state;
    state.SetRotation(0.0f, 1.6f, 0.0f);  // turned edge-on and past it, about y
    state.SetTranslation(0.0f, 0.0f, -1.0f);
    float corners[8] = {};
    EXPECT_FALSE(ProjectedCorners(state.WorldMatrix(), corners));
    EXPECT_TRUE(ProjectedCorners(LayerState{}.WorldMatrix(), corners));
    const float frame[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(corners[i], frame[i]);
}

}  // namespace
