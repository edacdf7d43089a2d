// Pictures of the software device, pixel for pixel, on small frames. Each picture test runs
// with the fast span loops and with the reference loop alone.
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "tests/platform/d3d9/device_fixture.h"

namespace {

constexpr std::uint32_t kBackground = 0xFF204060;

class RasterTest : public DeviceFixture, public ::testing::WithParamInterface<Path> {
protected:
    void SetUp() override { SelectPath(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Paths, RasterTest, kAllPaths, PathTestName);

struct Size {
    UINT w, h;
};

// An untransformed layer samples texel i for pixel i: the picture comes back exactly, upside
// down in the back buffer (texture row 0 is the bottom of the picture), and row for row in the
// same order with the mirrored projection.
TEST_P(RasterTest, IdentityLayerReproducesTextureExactly)
{
    for (const Size s : {Size{7, 5}, Size{641, 3}, Size{16, 16}}) {
        for (const bool mirror : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << (mirror ? " mirrored" : ""));
            Make(s.w, s.h, mirror);
            std::vector<std::uint32_t> f;
            {
                const auto tex = MakeTexture(s.w, s.h, TexelCode);
                QuadVertex q[4];
                LayerQuad(q, 255);
                Clear(kBackground);
                Draw(q, IdentityMatrix(), tex.Get());
                f = ReadBack();
            }
            int wrong = 0;
            for (UINT y = 0; y < s.h; ++y)
                for (UINT x = 0; x < s.w; ++x) wrong += At(f, x, y) != TexelCode(x, mirror ? y : s.h - 1 - y);
            EXPECT_EQ(wrong, 0);
            TearDown();
            m_hWnd = nullptr;
        }
    }
}

// A texture of another size maps by nearest texel: texel floor((i + 0.5) * tw / w). Odd texture
// sizes keep every sampling point clear of texel boundaries.
TEST_P(RasterTest, OtherTextureSizeMapsByNearestTexel)
{
    Make(8, 6);
    for (const Size t : {Size{3, 5}, Size{13, 11}}) {
        SCOPED_TRACE(testing::Message() << "texture " << t.w << "x" << t.h);
        const auto tex = MakeTexture(t.w, t.h, TexelCode);
        QuadVertex q[4];
        LayerQuad(q, 255);
        Clear(kBackground);
        Draw(q, IdentityMatrix(), tex.Get());
        const auto f = ReadBack();
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x) {
                const auto tx = UINT(std::floor((x + 0.5) * t.w / m_nWidth));
                const auto ty = UINT(std::floor((1.0 - (y + 0.5) / m_nHeight) * t.h));
                ASSERT_EQ(At(f, x, y), TexelCode(tx, ty)) << "pixel " << x << "," << y;
            }
    }
}

TEST_P(RasterTest, AlphaBlendsOverBackgroundExactlyAtTheEnds)
{
    Make(5, 3);
    const std::uint32_t color = 0xFFF01008;
    const auto tex = MakeTexture(5, 3, [&](UINT, UINT) { return color; });
    for (const unsigned a : {0u, 1u, 127u, 128u, 254u, 255u}) {
        SCOPED_TRACE(testing::Message() << "alpha " << a);
        QuadVertex q[4];
        LayerQuad(q, BYTE(a));
        Clear(kBackground);
        Draw(q, IdentityMatrix(), tex.Get());
        const auto f = ReadBack();
        const std::uint32_t want = a == 0     ? kBackground
                                   : a == 255 ? color
                                              : ExpectedBlend(color, kBackground, a);
        for (const std::uint32_t p : f) ASSERT_EQ(p, want);
    }
}

// Two half-alpha quads that meet along a slanted edge, and the diagonal inside each quad: every pixel is
// blended exactly once (a pixel drawn twice would be darker, one left out would show the background).
TEST_P(RasterTest, HalfAlphaEdgesShowNoSeamAndNoDoubledPixel)
{
    Make(31, 17);
    const auto tex = MakeTexture(4, 4, [](UINT, UINT) { return 0xFFFFFFFFu; });
    const D3DCOLOR d = 0x7FFFFFFF;
    // Left piece: x from -0.5 to a slanted line; right piece: from that line to 0.5. The line
    // runs from (27, 0) to (10, 17) on screen, through a pixel centre on every row.
    const float top = 27.0f / 31 - 0.5f, bottom = 10.0f / 31 - 0.5f;
    const QuadVertex left[4] = {{-0.5f, 0.5f, 1, d, 0, 0},
                                {top, 0.5f, 1, d, 0, 0},
                                {-0.5f, -0.5f, 1, d, 0, 0},
                                {bottom, -0.5f, 1, d, 0, 0}};
    const QuadVertex right[4] = {{top, 0.5f, 1, d, 0, 0},
                                 {0.5f, 0.5f, 1, d, 0, 0},
                                 {bottom, -0.5f, 1, d, 0, 0},
                                 {0.5f, -0.5f, 1, d, 0, 0}};
    Clear(0xFF000000);
    Draw(left, IdentityMatrix(), tex.Get(), FALSE);
    Draw(right, IdentityMatrix(), tex.Get(), FALSE);
    const std::uint32_t once = ExpectedBlend(0xFFFFFFFF, 0xFF000000, 127);
    const auto f = ReadBack();
    for (UINT y = 0; y < m_nHeight; ++y)
        for (UINT x = 0; x < m_nWidth; ++x) ASSERT_EQ(At(f, x, y), once) << "pixel " << x << "," << y;
}

std::vector<bool> Coverage(const std::vector<std::uint32_t>& f)
{
    std::vector<bool> c(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) c[i] = f[i] != kBackground;
    return c;
}

TEST_P(RasterTest, PlacementAndClipping)
{
    Make(9, 7);
    const auto tex = MakeTexture(2, 2, [](UINT, UINT) { return 0xFFFFFFFFu; });
    QuadVertex q[4];
    LayerQuad(q, 255);
    D3DXMATRIX m;

    // Edge-on: rotated 90 degrees about the vertical axis.
    D3DXMatrixRotationY(&m, std::numbers::pi_v<float> / 2);
    Clear(kBackground);
    Draw(q, AboutCentre(m), tex.Get());
    for (const bool covered : Coverage(ReadBack())) ASSERT_FALSE(covered) << "edge-on quad drew";

    // At z = 2: the centred half-size rectangle, x in [w/4, 3w/4), y in [h/4, 3h/4) by centres.
    D3DXMatrixTranslation(&m, 0, 0, 1);
    Clear(kBackground);
    Draw(q, AboutCentre(m), tex.Get());
    {
        const auto c = Coverage(ReadBack());
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x) {
                const bool inside = x + 0.5 >= m_nWidth / 4.0 && x + 0.5 < 3 * m_nWidth / 4.0 &&
                                    y + 0.5 >= m_nHeight / 4.0 && y + 0.5 < 3 * m_nHeight / 4.0;
                ASSERT_EQ(c[y * m_nWidth + x], inside) << "pixel " << x << "," << y;
            }
    }

    // Turned 60 degrees: the half with x > 0 comes nearer than z = 1 and is cut at the near
    // plane, exactly at the frame's centre line; the far half stays.
    D3DXMatrixRotationY(&m, std::numbers::pi_v<float> / 3);
    Clear(kBackground);
    Draw(q, AboutCentre(m), tex.Get());
    {
        const auto c = Coverage(ReadBack());
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x)
                if (x + 0.5 > m_nWidth / 2.0) {
                    ASSERT_FALSE(c[y * m_nWidth + x]) << "pixel " << x << "," << y;
                }
        EXPECT_TRUE(c[(m_nHeight / 2) * m_nWidth + m_nWidth / 2 - 1]) << "the far half is missing";
    }

    // Beyond the far plane (z = 101) nothing shows; just inside it (z = 99) a speck does.
    D3DXMatrixTranslation(&m, 0, 0, 100);
    Clear(kBackground);
    Draw(q, AboutCentre(m), tex.Get());
    for (const bool covered : Coverage(ReadBack())) ASSERT_FALSE(covered) << "quad beyond the far plane drew";
    D3DXMATRIX s, t;
    D3DXMatrixScaling(&s, 98, 98, 1);
    D3DXMatrixTranslation(&t, 0, 0, 98);
    D3DXMatrixMultiply(&m, &s, &t);
    Clear(kBackground);
    Draw(q, AboutCentre(m), tex.Get());
    EXPECT_TRUE(Coverage(ReadBack())[3 * m_nWidth + 4]) << "a quad at z = 99 must show";
}

// Pixel (i, j) is sampled at screen position (i, j), as Direct3D 9 samples it. Without the
// projection's half pixel, the unit square at z = 1 spans screen 0..width: a rectangle covers
// the pixels whose integer position lies inside, an edge through a sample point counting for the
// left and top edges only.
TEST_P(RasterTest, CoverageIsDecidedAtIntegerSamplePositions)
{
    Make(8, 8);
    SetProjection(false, false);
    const auto tex = MakeTexture(2, 2, [](UINT, UINT) { return 0xFFFFFFFFu; });
    struct Rect {
        float x0, x1, y0, y1;  // screen edges
    };
    const Rect cases[] = {
        {2, 5, 1, 6},                  // edges through sample points: left and top in, right and bottom out
        {2.25f, 5.25f, 1.25f, 6.25f},  // a quarter further on: one column and row further
        {1.75f, 4.75f, 0.75f, 3.75f},
        {-0.5f, 7.5f, -0.5f, 7.5f},  // on the outer pixel edges: the whole frame
        {3, 3.25f, 3, 3.25f},        // a sliver starting on a sample point draws it
        {2.75f, 3, 2.75f, 3},        // one ending on it draws nothing
        {2.5f, 3.5f, 0.5f, 1.5f},    // around one sample point
    };
    for (const Rect& r : cases) {
        SCOPED_TRACE(testing::Message() << "x " << r.x0 << ".." << r.x1 << ", y " << r.y0 << ".." << r.y1);
        const float w = float(m_nWidth), h = float(m_nHeight);
        const float left = r.x0 / w - 0.5f, right = r.x1 / w - 0.5f;
        const float top = 0.5f - r.y0 / h, bottom = 0.5f - r.y1 / h;
        const QuadVertex q[4] = {{left, top, 1, 0xFFFFFFFF, 0, 1},
                                 {right, top, 1, 0xFFFFFFFF, 1, 1},
                                 {left, bottom, 1, 0xFFFFFFFF, 0, 0},
                                 {right, bottom, 1, 0xFFFFFFFF, 1, 0}};
        Clear(kBackground);
        Draw(q, IdentityMatrix(), tex.Get(), FALSE);
        const auto c = Coverage(ReadBack());
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x) {
                const bool inside =
                    r.x0 <= float(x) && float(x) < r.x1 && r.y0 <= float(y) && float(y) < r.y1;
                ASSERT_EQ(c[y * m_nWidth + x], inside) << "pixel " << x << "," << y;
            }
    }
}

// The texture coordinates are taken at the same integer positions: the square spanning screen
// 0..width puts every pixel of a layer of the frame's size on a texel boundary, so bilinear
// sampling mixes the two texels either side half and half ((255 x 128 + 128) >> 8 = 128), and
// clamping keeps the outer column and row to their edge texel.
TEST_P(RasterTest, TextureCoordinatesAreTakenAtIntegerSamplePositions)
{
    Make(6, 4);
    SetProjection(false, false);
    ASSERT_EQ(m_pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    ASSERT_EQ(m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
    for (const bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "alternating columns" : "alternating rows");
        // Black and white stripes, texel 0 (of the columns, or the top row: texture row 3) black.
        const auto tex = MakeTexture(m_nWidth, m_nHeight, [&](UINT x, UINT y) {
            return (columns ? x : m_nHeight - 1 - y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
        });
        QuadVertex q[4];
        LayerQuad(q, 255);
        Clear(kBackground);
        Draw(q, IdentityMatrix(), tex.Get(), FALSE);
        const auto f = ReadBack();
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x) {
                const bool edge = (columns ? x : y) == 0;
                ASSERT_EQ(At(f, x, y), edge ? 0xFF000000u : 0xFF808080u) << "pixel " << x << "," << y;
            }
    }
}

// Any world matrix gives a defined picture, drawn at once: the layer where finite arithmetic puts
// it, or nothing. Huge, tiny, infinite and NaN entries each go through every path.
TEST_P(RasterTest, ExtremeMatricesGiveADefinedPicture)
{
    Make(9, 7);
    const auto tex = MakeTexture(2, 2, [](UINT, UINT) { return 0xFFFFFFFFu; });
    QuadVertex q[4];
    LayerQuad(q, 255);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    enum Expect { kNothing, kEverything, kAnything };
    struct Entry {
        int row, col;
        float value;
        Expect expect;
    };
    const Entry entries[] = {
        {0, 3, 1e12f, kAnything},    // w grows with x: one side far off, the other behind the eye
        {0, 3, -1e12f, kAnything},   //
        {0, 3, 3e38f, kAnything},    //
        {3, 0, 1e12f, kNothing},     // moved far off to one side
        {3, 0, 3e38f, kNothing},     //
        {3, 1, -1e30f, kNothing},    //
        {0, 0, 1e30f, kEverything},  // stretched across the whole frame and far beyond
        {0, 0, 1e-40f, kNothing},    // squeezed to a denormal width
        {3, 3, 1e-40f, kAnything},   // w a denormal
        {3, 3, 3e38f, kNothing},     // w huge: a speck at the centre, too small to cover a centre
        {0, 0, kInf, kNothing},     {0, 3, kInf, kNothing}, {3, 3, -kInf, kNothing},
        {1, 1, kNaN, kNothing},     {3, 3, kNaN, kNothing}, {2, 2, kNaN, kNothing},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(testing::Message() << "m[" << e.row << "][" << e.col << "] = " << e.value);
        D3DXMATRIX m = IdentityMatrix();
        m.m[e.row][e.col] = e.value;
        Clear(kBackground);
        Draw(q, AboutCentre(m), tex.Get());
        const std::vector<std::uint32_t> f = ReadBack();
        int covered = 0;
        for (const std::uint32_t pixel : f) {
            ASSERT_TRUE(pixel == kBackground || pixel == 0xFFFFFFFFu) << std::hex << pixel;
            covered += pixel != kBackground;
        }
        if (e.expect == kNothing) {
            EXPECT_EQ(0, covered);
        }
        if (e.expect == kEverything) {
            EXPECT_EQ(static_cast<int>(f.size()), covered);
        }
    }
}

TEST_P(RasterTest, DepthTestAndWrites)
{
    Make(8, 8);
    const std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00;
    const auto texRed = MakeTexture(1, 1, [&](UINT, UINT) { return red; });
    const auto texGreen = MakeTexture(1, 1, [&](UINT, UINT) { return green; });
    QuadVertex q[4];
    LayerQuad(q, 255);
    D3DXMATRIX far;
    D3DXMatrixTranslation(&far, 0, 0, 1);
    const D3DXMATRIX farWorld = AboutCentre(far);
    const UINT cx = 4, cy = 4, corner = 0;

    // Near quad first, then a farther one: hidden by the test, shown without it. Any non-zero
    // value turns the test on, as a BOOL passed on as stored may be.
    for (const BOOL depth : {TRUE, FALSE, 7}) {
        Clear(kBackground);
        Draw(q, IdentityMatrix(), texRed.Get(), depth);
        Draw(q, farWorld, texGreen.Get(), depth);
        const auto f = ReadBack();
        EXPECT_EQ(At(f, cx, cy), depth ? red : green);
        EXPECT_EQ(At(f, corner, corner), red);
    }

    // Equal depths pass less-or-equal: the later identity layer covers the earlier.
    Clear(kBackground);
    Draw(q, IdentityMatrix(), texRed.Get());
    Draw(q, IdentityMatrix(), texGreen.Get());
    EXPECT_EQ(At(ReadBack(), cx, cy), green);

    // Without depth writes the near quad leaves the buffer at 1.0, so the far one shows.
    ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), texRed.Get());
    Draw(q, farWorld, texGreen.Get());
    EXPECT_EQ(At(ReadBack(), cx, cy), green);
    ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE), D3D_OK);

    // The clear value decides: at 1.0 even a quad near the far plane passes; at 0.25 a quad at
    // depth (100/99)(1 - 1/2) = 0.505 fails while one at depth 0 passes.
    D3DXMATRIX s, t, m;
    D3DXMatrixScaling(&s, 98, 98, 1);
    D3DXMatrixTranslation(&t, 0, 0, 98);
    D3DXMatrixMultiply(&m, &s, &t);
    Clear(kBackground, 1.0f);
    Draw(q, AboutCentre(m), texGreen.Get());
    EXPECT_EQ(At(ReadBack(), cx, cy), green);
    Clear(kBackground, 0.25f);
    Draw(q, farWorld, texGreen.Get());
    EXPECT_EQ(At(ReadBack(), cx, cy), kBackground);
    Draw(q, IdentityMatrix(), texRed.Get());
    EXPECT_EQ(At(ReadBack(), cx, cy), red);
}

// Depth cleared in a rectangle that cuts across the buffer's internal tiles, then tested and
// written by full-frame quads with several depth functions.
TEST_P(RasterTest, PartialDepthClearsAndLaterTestsAgree)
{
    Make(150, 6);
    const std::uint32_t c1 = 0xFF0000FF, c2 = 0xFF00FF00;
    const auto t1 = MakeTexture(1, 1, [&](UINT, UINT) { return c1; });
    const auto t2 = MakeTexture(1, 1, [&](UINT, UINT) { return c2; });
    QuadVertex q[4];
    LayerQuad(q, 255);
    D3DXMATRIX s, t, m;
    D3DXMatrixScaling(&s, 2, 2, 1);
    D3DXMatrixTranslation(&t, 0, 0, 1);
    D3DXMatrixMultiply(&m, &s, &t);
    const D3DXMATRIX farFull = AboutCentre(m);  // the whole frame at depth (100/99)(1 - 1/2)
    constexpr std::uint32_t kBand = 0xFF7F1F3F;
    // A rectangle inside the rows, and whole rows (cleared as one run).
    for (const D3DRECT rect : {D3DRECT{37, 1, 101, 4}, D3DRECT{0, 2, 150, 5}}) {
        SCOPED_TRACE(testing::Message() << "rect from x " << rect.x1);
        auto inRect = [&](UINT x, UINT y) {
            return LONG(x) >= rect.x1 && LONG(x) < rect.x2 && LONG(y) >= rect.y1 && LONG(y) < rect.y2;
        };

        Clear(kBackground);
        ASSERT_EQ(m_pDevice->Clear(1, &rect, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBand, 0.25f, 0), D3D_OK);
        Draw(q, farFull, t1.Get());  // passes where the depth is 1.0
        auto f = ReadBack();
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x)
                ASSERT_EQ(At(f, x, y), inRect(x, y) ? kBand : c1) << x << "," << y;

        // The quad wrote its depth outside the rectangle: EQUAL finds exactly those pixels, LESS none.
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
        Draw(q, farFull, t2.Get());
        EXPECT_EQ(ReadBack(), f);
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL), D3D_OK);
        Draw(q, farFull, t2.Get());
        f = ReadBack();
        for (UINT y = 0; y < m_nHeight; ++y)
            for (UINT x = 0; x < m_nWidth; ++x)
                ASSERT_EQ(At(f, x, y), inRect(x, y) ? kBand : c2) << x << "," << y;

        // A near quad with less-or-equal covers everything and writes depth 0: then the far quad
        // fails less-or-equal everywhere and passes greater everywhere.
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), D3D_OK);
        Draw(q, IdentityMatrix(), t1.Get());
        Draw(q, farFull, t2.Get());
        for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, c1);
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER), D3D_OK);
        Draw(q, farFull, t2.Get());
        for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, c2);
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), D3D_OK);
    }
}

// Without a texture the stage samples opaque white.
TEST_P(RasterTest, NoTextureDrawsOpaqueWhite)
{
    Make(4, 4);
    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), nullptr);
    for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, 0xFFFFFFFFu);
}

// Draws are drawn when their pixels are needed, but with what was bound when they were made: a
// texture rewritten or released after a draw, a state changed after it, a clear of part of the
// frame after it all leave the draw's picture as drawing it at once would.
TEST_P(RasterTest, LaterChangesDoNotReachEarlierDraws)
{
    Make(70, 6);
    const std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    auto fill = [](IDirect3DTexture9* t, std::uint32_t colour) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int k = 0; k < 4; ++k) std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + 4 * k, &colour, 4);
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    };
    QuadVertex q[4];
    LayerQuad(q, 255);

    // Rewritten: the first draw keeps red, the second takes green.
    auto tex = MakeTexture(2, 2, [&](UINT, UINT) { return red; });
    Clear(kBackground);
    D3DXMATRIX left, leftHalf, scale;
    D3DXMatrixScaling(&scale, 0.5f, 1, 1);
    D3DXMatrixTranslation(&left, -0.25f, 0, 0);
    D3DXMatrixMultiply(&leftHalf, &scale, &left);
    Draw(q, AboutCentre(leftHalf), tex.Get());
    fill(tex.Get(), green);
    D3DXMATRIX right, rightHalf;
    D3DXMatrixTranslation(&right, 0.25f, 0, 0);
    D3DXMatrixMultiply(&rightHalf, &scale, &right);
    Draw(q, AboutCentre(rightHalf), tex.Get());
    auto f = ReadBack();
    EXPECT_EQ(At(f, 10, 3), red);
    EXPECT_EQ(At(f, 60, 3), green);

    // Released before anything needs the pixels: still drawn, and freed afterwards (the fixture
    // checks that nothing is left).
    Clear(kBackground);
    Draw(q, IdentityMatrix(), tex.Get());
    tex = nullptr;
    // Blending switched off and a partial clear after the draw: neither reaches it.
    ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
    const D3DRECT middle{30, 0, 40, 6};
    ASSERT_EQ(m_pDevice->Clear(1, &middle, D3DCLEAR_TARGET, blue, 1.0f, 0), D3D_OK);
    f = ReadBack();
    EXPECT_EQ(At(f, 10, 3), green);
    EXPECT_EQ(At(f, 35, 3), blue);
    ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);

    // A clear of everything after a draw leaves only the clear.
    const auto texRed = MakeTexture(1, 1, [&](UINT, UINT) { return red; });
    Draw(q, IdentityMatrix(), texRed.Get());
    Clear(kBackground);
    for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, kBackground);

    // A draw never read back is dropped with the device without leaking its texture.
    Draw(q, IdentityMatrix(), texRed.Get());
}

// A read-back surface is the caller's: writing into it, or reading back into another one, leaves
// the frame as it was drawn, and later layers blend over the frame, not over the surface.
TEST_P(RasterTest, ReadBackSurfacesStayTheCallers)
{
    Make(70, 5);
    const std::uint32_t red = 0xFFFF0000, blue = 0xFF0000FF;
    const auto texRed = MakeTexture(1, 1, [&](UINT, UINT) { return red; });
    const auto texBlue = MakeTexture(1, 1, [&](UINT, UINT) { return blue; });
    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(kBackground);
    D3DXMATRIX half;
    D3DXMatrixScaling(&half, 0.5f, 1, 1);
    Draw(q, AboutCentre(half), texRed.Get());  // red in the middle, background at the sides
    const auto drawn = ReadBack();
    ASSERT_EQ(At(drawn, 35, 2), red);
    ASSERT_EQ(At(drawn, 2, 2), kBackground);

    auto scribble = [](IDirect3DSurface9* s) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        std::memset(lr.pBits, 0x5A, static_cast<std::size_t>(lr.Pitch) * 5);
        ASSERT_EQ(s->UnlockRect(), D3D_OK);
    };
    scribble(m_pReadback.Get());
    EXPECT_EQ(ReadBack(), drawn);

    ComPtr<IDirect3DSurface9> other;
    ASSERT_EQ(m_pDevice->CreateOffscreenPlainSurface(70, 5, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                     other.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> back;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(m_pDevice->GetRenderTargetData(back.Get(), other.Get()), D3D_OK);
    scribble(other.Get());
    EXPECT_EQ(ReadBack(), drawn);

    // Half-opaque blue over the frame, after its surface was written to.
    ASSERT_EQ(m_pDevice->GetRenderTargetData(back.Get(), other.Get()), D3D_OK);
    scribble(other.Get());
    LayerQuad(q, 128);
    Draw(q, IdentityMatrix(), texBlue.Get());
    const auto blended = ReadBack();
    EXPECT_EQ(At(blended, 35, 2), ExpectedBlend(blue, red, 128));
    EXPECT_EQ(At(blended, 2, 2), ExpectedBlend(blue, kBackground, 128));
    // A surface released while the frame's rows were last read into it.
    other = nullptr;
    ASSERT_EQ(m_pDevice->GetRenderTargetData(back.Get(), m_pReadback.Get()), D3D_OK);

    // After a read-back: a clear of part of the frame, and a layer drawn because its texture is
    // about to change rather than for a read-back, both land on the frame.
    const D3DRECT corner{0, 0, 3, 2};
    ASSERT_EQ(m_pDevice->Clear(1, &corner, D3DCLEAR_TARGET, red, 1.0f, 0), D3D_OK);
    auto f = ReadBack();
    EXPECT_EQ(At(f, 1, 1), red);
    EXPECT_EQ(At(f, 35, 2), At(blended, 35, 2));
    Draw(q, IdentityMatrix(), texBlue.Get());
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texBlue->LockRect(0, &lr, nullptr, 0), D3D_OK);
    ASSERT_EQ(texBlue->UnlockRect(0), D3D_OK);
    f = ReadBack();
    EXPECT_EQ(At(f, 1, 1), ExpectedBlend(blue, red, 128));
    EXPECT_EQ(At(f, 35, 2), ExpectedBlend(blue, At(blended, 35, 2), 128));
}

// More draws than the device holds back at once: the first ones are drawn while the scene goes
// on, over a frame whose rows were last read back, and every blend still lands in order.
TEST_P(RasterTest, LongScenesAreDrawnInOrder)
{
    Make(9, 3);
    const std::uint32_t colours[] = {0xFFFF0000, 0xFF0000FF, 0xFF00FF00};
    const ComPtr<IDirect3DTexture9> textures[] = {MakeTexture(1, 1, [&](UINT, UINT) { return colours[0]; }),
                                                  MakeTexture(1, 1, [&](UINT, UINT) { return colours[1]; }),
                                                  MakeTexture(1, 1, [&](UINT, UINT) { return colours[2]; })};
    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), textures[0].Get(), FALSE);
    (void)ReadBack();
    // At alpha 1 each blend moves a channel by about one step, so every draw leaves its mark.
    LayerQuad(q, 1);
    std::uint32_t expected = colours[0];
    for (int k = 0; k < 3000; ++k) {
        Draw(q, IdentityMatrix(), textures[(k / 700) % 3].Get(), FALSE);
        expected = ExpectedBlend(colours[(k / 700) % 3], expected, 1);
    }
    for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, expected);
}

// A device for a test that renders several frames of its own, each on a device of its own.
struct RandomFrame : DeviceFixture {
    using DeviceFixture::m_hWnd;
    using DeviceFixture::m_pDevice;
    using DeviceFixture::Make;
    using DeviceFixture::TearDown;
    void TestBody() override {}
};

// Seeded random layers: rotations about all axes, scaling, translation through the near plane,
// opacity (also varying across a quad), texture sizes odd or equal to the frame's, coordinates
// that wrap, blending on and off, the depth functions and depth writes.
struct RandomQuads : RandomFrame {
    std::vector<std::uint32_t> Render(std::uint32_t seed, Path path)
    {
        SelectPath(path);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> angle(-1.4f, 1.4f), shift(-0.4f, 0.4f), depth(-0.3f, 2.0f),
            scale(0.3f, 1.6f), coord(-1.5f, 2.5f);
        const bool frameSized = rng() % 3 == 0;
        const UINT tw = frameSized ? m_nWidth : 1 + 2 * (rng() % 40);
        const UINT th = frameSized ? m_nHeight : 1 + 2 * (rng() % 30);
        const auto tex =
            MakeTexture(tw, th, [&](UINT x, UINT y) { return 0xFF000000u | (x * 2654435761u ^ y * 40503u); });
        Clear(0xFF102030);
        const DWORD funcs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_ALWAYS, D3DCMP_GREATER};
        for (int layer = 0; layer < 8; ++layer) {
            QuadVertex q[4];
            LayerQuad(q, rng() % 4 == 0 ? BYTE(255) : BYTE(rng() % 256));       // opaque often
            if (rng() % 5 == 0) q[3].diffuse = (rng() % 256) << 24 | 0xFFFFFF;  // opacity varies
            if (rng() % 5 == 0)
                for (QuadVertex& v : q) {
                    v.u = v.u * coord(rng);
                    v.v = v.v * coord(rng) + 0.25f;
                }
            D3DXMATRIX sc, rx, ry, rz, tr, l;
            D3DXMatrixScaling(&sc, scale(rng), scale(rng), 1);
            D3DXMatrixRotationX(&rx, angle(rng));
            D3DXMatrixRotationY(&ry, angle(rng));
            D3DXMatrixRotationZ(&rz, angle(rng));
            D3DXMatrixTranslation(&tr, shift(rng), shift(rng), depth(rng));
            D3DXMatrixMultiply(&l, &sc, &rx);
            D3DXMatrixMultiply(&l, &l, &ry);
            D3DXMatrixMultiply(&l, &l, &rz);
            D3DXMatrixMultiply(&l, &l, &tr);
            if (layer % 4 == 1) D3DXMatrixMultiply(&l, &sc, &tr);  // flat: affine
            if (layer % 4 == 3) D3DXMatrixIdentity(&l);            // untransformed
            EXPECT_EQ(m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, rng() % 4 != 0), D3D_OK);
            EXPECT_EQ(m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, rng() % 3 != 0), D3D_OK);
            EXPECT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, funcs[rng() % 4]), D3D_OK);
            Draw(q, AboutCentre(l), tex.Get(), BOOL(rng() % 3 != 0));
        }
        return ReadBack();
    }
};

// Seeded random layers drawn by the fast loops and by the reference loop give the same bytes:
// rotations about all axes, scaling, translation through the near plane, opacity (also varying
// across a quad), texture sizes odd or equal to the frame's, coordinates that wrap, blending on
// and off, the depth functions and depth writes, mirrored projection or not.
TEST(RasterPaths, FastPathsMatchReferenceOnRandomQuads)
{
    using Frame = RandomQuads;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Frame frame;
        frame.Make(67 + seed % 5, 45 + seed % 3, seed % 2 == 0);  // wider than a few groups of eight
        const auto ref = frame.Render(seed, Path::kReference);
        for (Path path : {Path::kFast, Path::kAvx2, Path::kSse2}) {
            SCOPED_TRACE(PathName(path));
            const auto fast = frame.Render(seed, path);
            ASSERT_EQ(fast.size(), ref.size());
            std::size_t diff = 0;
            for (std::size_t i = 0; i < fast.size(); ++i) diff += fast[i] != ref[i];
            EXPECT_EQ(diff, 0u);
        }
        SelectPath(Path::kFast);
        frame.TearDown();
        frame.m_hWnd = nullptr;
    }
}

// Seeded random scenes of the kind a mixer draws: many layers parallel to the screen at a few
// shared depths, full-frame or not, edges on and off the depth buffer's tiles, opaque or blended,
// with and without texture, depth test and writes, the depth functions, frames read back in the
// middle of a scene and clears of part of the frame between layers.
struct RandomLayerStack : RandomFrame {
    std::vector<std::uint32_t> Render(std::uint32_t seed, Path path)
    {
        SelectPath(path);
        std::mt19937 rng(seed);
        const auto texA = MakeTexture(m_nWidth, m_nHeight, [](UINT x, UINT y) { return TexelCode(x, y); });
        const auto texB =
            MakeTexture(5, 3, [](UINT x, UINT y) { return 0xFF000000u | (x * 40503u ^ y * 977u); });
        IDirect3DTexture9* textures[] = {texA.Get(), texB.Get(), nullptr};
        const DWORD funcs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_ALWAYS, D3DCMP_GREATER, D3DCMP_EQUAL};
        const float depths[] = {0.0f, 0.0f, 0.5f, 1.0f};
        std::vector<std::uint32_t> frames;
        Clear(0xFF102030);
        for (int layer = 0; layer < 14; ++layer) {
            QuadVertex q[4];
            LayerQuad(q, rng() % 2 == 0 ? BYTE(255) : BYTE(rng() % 256));
            D3DXMATRIX sc, tr, l;
            const bool full = rng() % 2 == 0;
            // Whole pixels, or anywhere: edges on tile boundaries, inside tiles, off the frame.
            const float sx = full ? 1.0f + float(rng() % 2) : float(1 + rng() % m_nWidth) / float(m_nWidth);
            const float sy = full ? 1.0f : float(1 + rng() % m_nHeight) / float(m_nHeight);
            const int anchor = full ? 0 : int(rng() % 3);  // 1: from the left edge of the frame
            const float dx = full          ? 0.0f
                             : anchor == 1 ? (sx - 1.0f) / 2.0f
                                           : (float(rng() % 200) - 100.0f) / 173.0f;
            const float dy = full ? 0.0f : (float(rng() % 200) - 100.0f) / 211.0f;
            D3DXMatrixScaling(&sc, sx, sy, 1);
            D3DXMatrixTranslation(&tr, dx, dy, depths[rng() % 4]);
            D3DXMatrixMultiply(&l, &sc, &tr);
            EXPECT_EQ(m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, rng() % 3 != 0), D3D_OK);
            EXPECT_EQ(m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, rng() % 4 != 0), D3D_OK);
            EXPECT_EQ(m_pDevice->SetRenderState(D3DRS_ZFUNC, funcs[rng() % 5]), D3D_OK);
            Draw(q, AboutCentre(l), textures[rng() % 8 == 0 ? 2 : rng() % 2], BOOL(rng() % 4 != 0));
            if (rng() % 6 == 0) {
                const auto f = ReadBack();
                frames.insert(frames.end(), f.begin(), f.end());
                if (rng() % 2 == 0) {  // the surface is the caller's to write into
                    D3DLOCKED_RECT lr;
                    EXPECT_EQ(m_pReadback->LockRect(&lr, nullptr, 0), D3D_OK);
                    std::memset(lr.pBits, int(rng() % 256), std::size_t(lr.Pitch) * m_nHeight);
                    EXPECT_EQ(m_pReadback->UnlockRect(), D3D_OK);
                }
            }
            if (rng() % 9 == 0) {
                const LONG x = LONG(rng() % m_nWidth), y = LONG(rng() % m_nHeight);
                const D3DRECT r{x, y, x + 1 + LONG(rng() % 70), y + 1 + LONG(rng() % 5)};
                EXPECT_EQ(m_pDevice->Clear(1, &r, rng() % 2 ? D3DCLEAR_TARGET : D3DCLEAR_ZBUFFER, 0xFF405060,
                                           float(rng() % 3) / 2.0f, 0),
                          D3D_OK);
            }
        }
        const auto f = ReadBack();
        frames.insert(frames.end(), f.begin(), f.end());
        return frames;
    }
};

// Seeded random scenes of the kind a mixer draws, many layers parallel to the screen, drawn by
// the fast loops (which settle depth a row at a time and skip colour that a later opaque layer
// covers) and by the reference loop give the same bytes: layers at a few shared depths, full-frame
// or not, edges on and off the depth buffer's tiles, opaque or blended, with and without texture,
// depth test and writes, the depth functions, frames read back in the middle of a scene and
// clears of part of the frame between layers.
TEST(RasterPaths, FastPathsMatchReferenceOnRandomLayerStacks)
{
    using Frame = RandomLayerStack;
    // A device of its own for each path, so that nothing one path left in memory can stand in for
    // what another failed to draw.
    auto render = [](std::uint32_t seed, Path path) {
        Frame frame;
        frame.Make(130 + seed % 70, 6 + seed % 5, seed % 2 == 0);  // two or more depth tiles a row
        auto pixels = frame.Render(seed, path);
        SelectPath(Path::kFast);
        frame.TearDown();
        frame.m_hWnd = nullptr;
        return pixels;
    };
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto ref = render(seed, Path::kReference);
        for (Path path : {Path::kFast, Path::kAvx2, Path::kSse2}) {
            SCOPED_TRACE(PathName(path));
            const auto fast = render(seed, path);
            ASSERT_EQ(fast.size(), ref.size());
            std::size_t diff = 0;
            for (std::size_t i = 0; i < fast.size(); ++i) diff += fast[i] != ref[i];
            EXPECT_EQ(diff, 0u);
        }
    }
}

// The device draws a scene in bands of rows on several threads; the picture is the one a single
// thread draws, byte for byte, on every path: with bands of the usual height and of one row, and
// with more threads than the frame has rows.
TEST(RasterPaths, EveryThreadCountDrawsTheSameBytes)
{
    CD3D9TestScope scope;
    struct Threads {
        int nThreads, nBandRows;  // band rows 0: the device's own choice
    };
    auto render = [](auto&& frame, std::uint32_t seed, Path path, Threads t, UINT w, UINT h) {
        SetDeviceThreadsForTesting(t.nThreads);
        SetBandRowsForTesting(t.nBandRows);
        frame.Make(w, h, seed % 2 == 0);
        EXPECT_EQ(DeviceThreadsForTesting(frame.m_pDevice.Get()), t.nThreads);
        auto pixels = frame.Render(seed, path);
        frame.TearDown();
        frame.m_hWnd = nullptr;
        return pixels;
    };
    const Threads many[] = {{2, 0}, {3, 0}, {8, 0}, {2, 1}, {3, 1}, {8, 1}, {3, 2}};
    for (const Path path : {Path::kFast, Path::kAvx2, Path::kSse2, Path::kReference}) {
        SCOPED_TRACE(PathName(path));
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed);
            // Layer stacks 3 to 10 rows high (fewer rows than threads, too), and some large enough
            // that the threads draw side by side.
            const UINT stackW = seed % 3 == 0 ? 320 : 130 + seed % 70;
            const UINT stackH = seed % 3 == 0 ? 200 : seed % 4 == 1 ? 3 : 6 + seed % 5;
            const auto stackOne = render(RandomLayerStack{}, seed, path, {1, 0}, stackW, stackH);
            const auto quadsOne = render(RandomQuads{}, seed, path, {1, 0}, 67 + seed % 5, 45 + seed % 3);
            for (const Threads t : many) {
                SCOPED_TRACE(testing::Message() << t.nThreads << " threads, bands of " << t.nBandRows);
                EXPECT_EQ(render(RandomLayerStack{}, seed, path, t, stackW, stackH), stackOne);
                EXPECT_EQ(render(RandomQuads{}, seed, path, t, 67 + seed % 5, 45 + seed % 3), quadsOne);
            }
        }
    }
    SelectPath(Path::kFast);
}

}  // namespace
