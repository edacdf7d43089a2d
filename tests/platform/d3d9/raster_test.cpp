// Pictures of the software device, pixel for pixel, on small frames. Each picture test runs
// with the fast span loops and with the reference loop alone.
#include <cmath>
#include <numbers>
#include <random>

#include "tests/platform/d3d9/device_fixture.h"

namespace {

constexpr std::uint32_t kBackground = 0xFF204060;

// The rasteriser's paths: the fast loops this CPU runs, the SSE2 loops every x86-64 CPU runs,
// the reference loop alone.
enum class Path { kFast, kSse2, kReference };

void SelectPath(Path path)
{
    SetReferenceRasterizerForTesting(path == Path::kReference);
    SetSse2SpansForTesting(path == Path::kSse2);
}

class RasterTest : public DeviceFixture, public ::testing::WithParamInterface<Path> {
protected:
    void SetUp() override { SelectPath(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Paths, RasterTest, ::testing::Values(Path::kFast, Path::kSse2, Path::kReference),
                         [](const ::testing::TestParamInfo<Path>& p) {
                             return p.param == Path::kReference ? "Reference"
                                    : p.param == Path::kSse2    ? "Sse2"
                                                                : "Fast";
                         });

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

// Seeded random layers drawn by the fast loops and by the reference loop give the same bytes:
// rotations about all axes, scaling, translation through the near plane, opacity (also varying
// across a quad), texture sizes odd or equal to the frame's, coordinates that wrap, blending on
// and off, the depth functions and depth writes, mirrored projection or not.
TEST(RasterPaths, FastPathsMatchReferenceOnRandomQuads)
{
    struct Frame : DeviceFixture {
        using DeviceFixture::m_hWnd;
        using DeviceFixture::Make;
        using DeviceFixture::TearDown;
        void TestBody() override {}
        std::vector<std::uint32_t> Render(std::uint32_t seed, Path path)
        {
            SelectPath(path);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> angle(-1.4f, 1.4f), shift(-0.4f, 0.4f), depth(-0.3f, 2.0f),
                scale(0.3f, 1.6f), coord(-1.5f, 2.5f);
            const bool frameSized = rng() % 3 == 0;
            const UINT tw = frameSized ? m_nWidth : 1 + 2 * (rng() % 40);
            const UINT th = frameSized ? m_nHeight : 1 + 2 * (rng() % 30);
            const auto tex = MakeTexture(
                tw, th, [&](UINT x, UINT y) { return 0xFF000000u | (x * 2654435761u ^ y * 40503u); });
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
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Frame frame;
        frame.Make(67 + seed % 5, 45 + seed % 3, seed % 2 == 0);  // wider than a few groups of eight
        const auto ref = frame.Render(seed, Path::kReference);
        for (Path path : {Path::kFast, Path::kSse2}) {
            SCOPED_TRACE(path == Path::kFast ? "fast loops" : "SSE2 loops");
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

}  // namespace
