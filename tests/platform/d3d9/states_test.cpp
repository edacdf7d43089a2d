// Pictures of the blend factors and operations, texture alpha and the sampler states, on every
// rasteriser path, against values worked out by hand or by the formula stated in d3d9.h,
// computed here in floating point.
#include <algorithm>
#include <cmath>
#include <random>

#include "platform/d3d9/span_avx2.h"
#include "platform/d3d9/span_table.h"
#include "tests/platform/d3d9/device_fixture.h"

using orvalen::d3d9::FindSpanRow;
using orvalen::d3d9::kReferenceRow;
using orvalen::d3d9::kSpanRowCount;
using orvalen::d3d9::kSpanRows;
using orvalen::d3d9::RoundedColourLanes;
using orvalen::d3d9::SpanAlpha;
using orvalen::d3d9::SpanKey;

namespace {

constexpr std::uint32_t kBackground = 0xFF204060;

class StatesTest : public DeviceFixture, public ::testing::WithParamInterface<Path> {
protected:
    void SetUp() override { SelectPath(GetParam()); }

    void SetBlend(DWORD src, DWORD dst, DWORD op)
    {
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_SRCBLEND, src), D3D_OK);
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_DESTBLEND, dst), D3D_OK);
        ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_BLENDOP, op), D3D_OK);
    }
    void SetSampler(D3DSAMPLERSTATETYPE type, DWORD value)
    {
        ASSERT_EQ(m_pDevice->SetSamplerState(0, type, value), D3D_OK);
    }
    // Alpha = texture alpha x vertex alpha, as a layer with its own alpha is drawn.
    void UseTextureAlpha()
    {
        ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE), D3D_OK);
        ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE), D3D_OK);
        ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE), D3D_OK);
    }
    ComPtr<IDirect3DTexture9> MakeTextureOf(UINT w, UINT h, D3DFORMAT format, DWORD usage, UINT levels,
                                            const std::function<std::uint32_t(UINT, UINT)>& fn)
    {
        ComPtr<IDirect3DTexture9> t;
        EXPECT_EQ(m_pDevice->CreateTexture(w, h, levels, usage, format, D3DPOOL_DEFAULT,
                                           t.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        if (t) FillLevel(t.Get(), 0, fn);
        return t;
    }
    static void FillLevel(IDirect3DTexture9* t, UINT level,
                          const std::function<std::uint32_t(UINT, UINT)>& fn)
    {
        D3DSURFACE_DESC desc;
        ASSERT_EQ(t->GetLevelDesc(level, &desc), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                const std::uint32_t p = fn(x, y);
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &p, 4);
            }
        ASSERT_EQ(t->UnlockRect(level), D3D_OK);
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, StatesTest, kAllPaths, PathTestName);

// One channel of new x f_src (op) old x f_dst as d3d9.h states it, in floating point.
double Factor(DWORD f, double s, double a, double d)
{
    switch (f) {
        case D3DBLEND_ZERO:
            return 0;
        case D3DBLEND_ONE:
            return 1;
        case D3DBLEND_SRCCOLOR:
            return s / 255;
        case D3DBLEND_INVSRCCOLOR:
            return 1 - s / 255;
        case D3DBLEND_SRCALPHA:
            return a / 255;
        case D3DBLEND_INVSRCALPHA:
            return 1 - a / 255;
        case D3DBLEND_DESTALPHA:
            return 1;
        case D3DBLEND_INVDESTALPHA:
            return 0;
        case D3DBLEND_DESTCOLOR:
            return d / 255;
        default:
            return 1 - d / 255;  // INVDESTCOLOR
    }
}

std::uint32_t ExpectedFactorBlend(std::uint32_t src, std::uint32_t dst, unsigned a, DWORD fs, DWORD fd,
                                  DWORD op)
{
    std::uint32_t r = 0xFF000000;
    for (int k = 0; k < 3; ++k) {
        const double s = (src >> (8 * k)) & 0xFF, d = (dst >> (8 * k)) & 0xFF;
        const double ps = s * Factor(fs, s, a, d), pd = d * Factor(fd, s, a, d);
        double v = op == D3DBLENDOP_SUBTRACT      ? ps - pd
                   : op == D3DBLENDOP_REVSUBTRACT ? pd - ps
                   : op == D3DBLENDOP_MIN         ? std::min(s, d)
                   : op == D3DBLENDOP_MAX         ? std::max(s, d)
                                                  : ps + pd;
        v = std::clamp(v, 0.0, 255.0);
        r |= static_cast<std::uint32_t>(std::floor(v + 0.5)) << (8 * k);
    }
    return r;
}

struct BlendCase {
    const char* name;
    DWORD src, dst, op;
};
constexpr BlendCase kBlendCases[] = {
    {"normal", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {"add", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {"multiply", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
    {"multiply with alpha", D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {"screen", D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},
    {"subtract", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
    {"source minus old", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT},
    {"darken", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN},
    {"lighten", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX},
    {"difference of colours", D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    {"target alpha", D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD},
};

// Each blend over a background, on opaque and half-transparent layers: the formula of d3d9.h,
// and for a few the value worked out by hand.
TEST_P(StatesTest, BlendFactorsAndOperations)
{
    Make(21, 3);
    const std::uint32_t colour = 0xFFF01008;
    const auto tex = MakeTexture(21, 3, [&](UINT, UINT) { return colour; });
    for (const BlendCase& c : kBlendCases) {
        for (const unsigned a : {255u, 128u, 0u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", alpha " << a);
            SetBlend(c.src, c.dst, c.op);
            QuadVertex q[4];
            LayerQuad(q, BYTE(a));
            Clear(kBackground);
            Draw(q, IdentityMatrix(), tex.Get());
            const std::uint32_t want = ExpectedFactorBlend(colour, kBackground, a, c.src, c.dst, c.op);
            for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, want) << std::hex << p << " " << want;
        }
    }
    // By hand, channel by channel (r, g, b of F0 10 08 over 20 40 60):
    // multiply: 240 x 32 / 255 = 30.1, 16 x 64 / 255 = 4.02, 8 x 96 / 255 = 3.01.
    EXPECT_EQ(
        ExpectedFactorBlend(colour, kBackground, 255, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD),
        0xFF1E0403u);
    // screen: 240 + 32 x 15/255 = 241.9, 16 + 64 x 239/255 = 76.0, 8 + 96 x 247/255 = 101.0.
    EXPECT_EQ(
        ExpectedFactorBlend(colour, kBackground, 255, D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD),
        0xFFF24C65u);
    // add at half alpha: 240 x 128/255 + 32 = 152.5, 16 x 128/255 + 64 = 72.0, 8 x 128/255 + 96 = 100.0.
    EXPECT_EQ(ExpectedFactorBlend(colour, kBackground, 128, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD),
              0xFF984864u);
}

// Screen and multiply at an opacity: the colour premultiplied by the opacity (MODULATE with a
// diffuse colour of the opacity) before ONE / INVSRCCOLOR or DESTCOLOR / INVSRCALPHA, against the
// formula of d3d9.h on the premultiplied colour round(texel x a / 255), and by hand for red.
TEST_P(StatesTest, ScreenAndMultiplyAtAnOpacity)
{
    Make(37, 2);
    const std::uint32_t colour = 0xFFF01008;
    const auto tex = MakeTexture(37, 2, [&](UINT, UINT) { return colour; });
    ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
    ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE), D3D_OK);
    struct Case {
        DWORD src, dst;
    };
    for (const Case c :
         {Case{D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR}, Case{D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA}}) {
        for (const unsigned a : {0u, 128u, 255u}) {
            SCOPED_TRACE(testing::Message() << "factors " << c.src << ", " << c.dst << ", alpha " << a);
            SetBlend(c.src, c.dst, D3DBLENDOP_ADD);
            QuadVertex q[4];
            LayerQuad(q, BYTE(a));
            for (QuadVertex& v : q) v.diffuse = a * 0x01010101u;
            Clear(kBackground);
            Draw(q, IdentityMatrix(), tex.Get());
            std::uint32_t premultiplied = 0;
            for (int k = 0; k < 3; ++k)
                premultiplied |=
                    static_cast<std::uint32_t>(std::floor(((colour >> (8 * k)) & 0xFF) * a / 255.0 + 0.5))
                    << (8 * k);
            const std::uint32_t want =
                ExpectedFactorBlend(premultiplied, kBackground, a, c.src, c.dst, D3DBLENDOP_ADD);
            for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, want) << std::hex << p << " " << want;
            // Red of screen at 128: round(240 x 128 / 255) = 120, then 120 + 32 x 135 / 255 = 136.9.
            if (c.src == D3DBLEND_ONE && a == 128) {
                EXPECT_EQ((want >> 16) & 0xFF, 137u);
            }
        }
    }
}

// An opaque layer in a mode other than normal is no copy, and the layer under it still counts:
// red, then green added at alpha 255, is yellow; a darkening layer keeps what is darker.
TEST_P(StatesTest, OpaqueLayersOfOtherModesDoNotHideWhatIsUnder)
{
    Make(70, 4);
    const auto red = MakeTexture(1, 1, [](UINT, UINT) { return 0xFFFF0000u; });
    const auto green = MakeTexture(1, 1, [](UINT, UINT) { return 0xFF00FF00u; });
    QuadVertex q[4];
    LayerQuad(q, 255);
    for (const BOOL depth : {TRUE, FALSE}) {
        SCOPED_TRACE(depth ? "depth test" : "no depth test");
        Clear(kBackground);
        SetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
        Draw(q, IdentityMatrix(), red.Get(), depth);
        SetBlend(D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD);
        Draw(q, IdentityMatrix(), green.Get(), depth);
        for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, 0xFFFFFF00u);

        Clear(kBackground);
        SetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
        Draw(q, IdentityMatrix(), red.Get(), depth);
        SetBlend(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN);
        Draw(q, IdentityMatrix(), green.Get(), depth);
        for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, 0xFF000000u);
    }
}

// An A8R8G8B8 texture's alpha times the vertex alpha: exact at 0 and 255, the texture's hole
// shows the layer below (even though the layer is drawn "opaque"), and an X8R8G8B8 texture's
// fourth byte has no effect.
TEST_P(StatesTest, TextureAlphaTimesVertexAlpha)
{
    Make(68, 2);
    const std::uint32_t blue = 0xFF0000FF;
    const auto below = MakeTexture(1, 1, [&](UINT, UINT) { return blue; });
    // Columns of texel alpha 0, 1, 128, 254, 255 (and again, so spans hold several groups).
    const unsigned alphas[] = {0, 1, 128, 254, 255};
    auto texelAlpha = [&](UINT x) { return alphas[(x / 4) % 5]; };
    const std::uint32_t colour = 0x00E0A010;
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        const auto layer = MakeTextureOf(68, 2, format, D3DUSAGE_DYNAMIC, 1,
                                         [&](UINT x, UINT) { return colour | texelAlpha(x) << 24; });
        for (const unsigned va : {255u, 128u}) {
            SCOPED_TRACE(testing::Message()
                         << (format == D3DFMT_A8R8G8B8 ? "A8R8G8B8" : "X8R8G8B8") << ", vertex alpha " << va);
            ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
            ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE), D3D_OK);
            QuadVertex q[4];
            LayerQuad(q, 255);
            Clear(kBackground);
            Draw(q, IdentityMatrix(), below.Get());
            UseTextureAlpha();
            LayerQuad(q, BYTE(va));
            Draw(q, IdentityMatrix(), layer.Get());
            const auto f = ReadBack();
            for (UINT x = 0; x < m_nWidth; ++x) {
                const unsigned ta = format == D3DFMT_A8R8G8B8 ? texelAlpha(x) : 255;
                const auto a = static_cast<unsigned>(std::floor(ta * va / 255.0 + 0.5));
                const std::uint32_t want = a == 0     ? blue
                                           : a == 255 ? (colour | 0xFF000000u)
                                                      : ExpectedBlend(colour, blue, a);
                ASSERT_EQ(At(f, x, 0), want) << "column " << x;
                ASSERT_EQ(At(f, x, 1), want) << "column " << x;
            }
        }
    }
}

// Bilinear magnification: two texels stretched over eight pixels, clamped at the ends, against
// the mix worked out by hand; an untransformed layer still reproduces its texture exactly.
TEST_P(StatesTest, BilinearMagnification)
{
    {
        Make(8, 1);
        const auto tex = MakeTexture(2, 1, [](UINT x, UINT) { return x == 0 ? 0xFF000000u : 0xFFFFFFFFu; });
        SetSampler(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        SetSampler(D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        QuadVertex q[4];
        LayerQuad(q, 255);
        Clear(kBackground);
        Draw(q, IdentityMatrix(), tex.Get());
        // Pixel i samples u x 2 - 0.5 = (i + 0.5) / 4 - 0.5: -0.375, -0.125 clamp to texel 0; 0.125,
        // 0.375, 0.625, 0.875 weigh texel 1 by 32, 96, 160, 224 / 256; 1.125, 1.375 clamp to texel 1.
        // (255 x w + 128) >> 8: 32, 96, 159, 223.
        const unsigned want[8] = {0, 0, 32, 96, 159, 223, 255, 255};
        const auto f = ReadBack();
        for (UINT x = 0; x < 8; ++x)
            EXPECT_EQ(At(f, x, 0), 0xFF000000u | want[x] * 0x010101u) << "pixel " << x;

        // With wrap addressing the ends mix with the other side: pixel 0 samples -0.375 between
        // texel 1 (weight 160) and texel 0: (255 x 96 + 128) >> 8 = 96.
        SetSampler(D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        Clear(kBackground);
        Draw(q, IdentityMatrix(), tex.Get());
        EXPECT_EQ(At(ReadBack(), 0, 0), 0xFF606060u);
    }
    TearDown();
    m_hWnd = nullptr;

    Make(33, 7);
    QuadVertex q[4];
    LayerQuad(q, 255);
    const auto code = MakeTexture(33, 7, TexelCode);
    SetSampler(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    SetSampler(D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), code.Get());
    const auto g = ReadBack();
    for (UINT y = 0; y < 7; ++y)
        for (UINT x = 0; x < 33; ++x) ASSERT_EQ(At(g, x, y), TexelCode(x, 6 - y)) << x << "," << y;
}

// A clamp rectangle samples as though it were the whole texture with clamped addressing: a
// quad over texels [4, 12) x [2, 6) of a 16 x 8 texture, magnified bilinear, flat and in
// perspective, gives the bytes of the same quad over an 8 x 4 texture of just those texels
// (the rectangle's edges lie on binary fractions of the texture, so both have the same planes).
// Without the rectangle the texels around it show at its edges.
TEST_P(StatesTest, AClampRectangleSamplesAsItsOwnTexture)
{
    {
        Make(24, 12);
        const auto texel = [](UINT x, UINT y) { return 0xFF000000u | ((x * 2654435761u) ^ (y * 40503u)); };
        const auto whole = MakeTexture(16, 8, texel);
        const auto part = MakeTexture(8, 4, [&](UINT x, UINT y) { return texel(x + 4, y + 2); });
        SetSampler(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        SetSampler(D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        D3DXMATRIX tilt, flat;
        D3DXMatrixRotationY(&tilt, 0.6f);
        D3DXMatrixScaling(&flat, 1.3f, 1.1f, 1.0f);
        const RECT rect{4, 2, 12, 6};
        for (const D3DXMATRIX* world : {&flat, &tilt}) {
            QuadVertex q[4], inner[4];
            LayerQuad(q, 255);
            LayerQuad(inner, 255);
            for (QuadVertex& v : inner) {
                v.u = 0.25f + v.u * 0.5f;  // texels 4 to 12 of 16
                v.v = 0.25f + v.v * 0.5f;  // rows 2 to 6 of 8
            }
            SetSampler(D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            SetSampler(D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            Clear(kBackground);
            Draw(q, AboutCentre(*world), part.Get());
            const auto want = ReadBack();
            // The address modes do not matter under a rectangle.
            SetSampler(D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
            SetSampler(D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
            ASSERT_EQ(SetTextureClampRect(m_pDevice.Get(), &rect), D3D_OK);
            Clear(kBackground);
            Draw(inner, AboutCentre(*world), whole.Get());
            EXPECT_EQ(ReadBack(), want);
            ASSERT_EQ(SetTextureClampRect(m_pDevice.Get(), nullptr), D3D_OK);
            Clear(kBackground);
            Draw(inner, AboutCentre(*world), whole.Get());
            EXPECT_NE(ReadBack(), want);
        }
    }
    // On a smaller level of an odd size the rectangle's last texels fall in the level's last.
    TearDown();
    m_hWnd = nullptr;
    Make(8, 8);
    ComPtr<IDirect3DTexture9> chain;  // 33 x 17, 16 x 8, 8 x 4, 4 x 2, ...
    ASSERT_EQ(m_pDevice->CreateTexture(33, 17, 0, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                       chain.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    for (UINT level = 0; level < chain->GetLevelCount(); ++level)
        FillLevel(chain.Get(), level,
                  [&](UINT x, UINT y) { return 0xFF000000u | (level * 30 + 10) << 8 | x << 4 | y; });
    SetSampler(D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    SetSampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);
    const RECT corner{32, 16, 33, 17};  // the last texel of level 0
    ASSERT_EQ(SetTextureClampRect(m_pDevice.Get(), &corner), D3D_OK);
    QuadVertex q[4];
    LayerQuad(q, 255);  // 33 x 17 texels over 8 x 8 pixels: LOD 2, level 2 (8 x 4)
    Clear(kBackground);
    Draw(q, IdentityMatrix(), chain.Get());
    for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, 0xFF000000u | (2 * 30 + 10) << 8 | 7 << 4 | 3);
    ASSERT_EQ(SetTextureClampRect(m_pDevice.Get(), nullptr), D3D_OK);

    const RECT empty{4, 2, 4, 6}, negative{-1, 0, 4, 4};
    EXPECT_EQ(SetTextureClampRect(m_pDevice.Get(), &empty), D3DERR_INVALIDCALL);
    EXPECT_EQ(SetTextureClampRect(m_pDevice.Get(), &negative), D3DERR_INVALIDCALL);
    EXPECT_EQ(SetTextureClampRect(nullptr, nullptr), E_POINTER);
}

// Strong reduction: a one-texel checkerboard drawn at an eighth of its size aliases with the
// nearest texel of level 0; from the mip level the device makes itself it is the mean grey
// ((0 + 255 + 0 + 255 + 2) >> 2 = 128 at every level). A chain the caller fills is sampled at
// the level nearest the LOD.
TEST_P(StatesTest, MipLevelsForStrongReduction)
{
    Make(8, 8);
    const auto checker = [](UINT x, UINT y) { return ((x + y) % 2) ? 0xFFFFFFFFu : 0xFF000000u; };
    const auto autoGen =
        MakeTextureOf(64, 64, D3DFMT_X8R8G8B8, D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP, 0, checker);
    ASSERT_TRUE(autoGen);
    EXPECT_EQ(autoGen->GetLevelCount(), 1u);
    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), autoGen.Get());
    for (const std::uint32_t p : ReadBack()) ASSERT_TRUE(p == 0xFF000000u || p == 0xFFFFFFFFu);
    SetSampler(D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    for (const DWORD minFilter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        SetSampler(D3DSAMP_MINFILTER, minFilter);
        Clear(kBackground);
        Draw(q, IdentityMatrix(), autoGen.Get());
        for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, 0xFF808080u);
    }
    SetSampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);

    // A chain of 7 levels filled level by level with its own colour. 8 pixels over 32 texels is
    // LOD 2, over 24 LOD log2(3) = 1.58 (level 2 too), over 20 LOD 1.32 (level 1).
    ComPtr<IDirect3DTexture9> chain;
    ASSERT_EQ(m_pDevice->CreateTexture(64, 64, 0, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                       chain.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(chain->GetLevelCount(), 7u);
    for (UINT level = 0; level < 7; ++level)
        FillLevel(chain.Get(), level, [&](UINT, UINT) { return 0xFF000000u | (level * 30 + 10); });
    struct Case {
        float texels;
        UINT level;
    };
    for (const Case c : {Case{64, 3}, Case{32, 2}, Case{24, 2}, Case{20, 1}, Case{8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.texels << " texels over 8 pixels");
        for (QuadVertex& v : q) {
            v.u = v.u == 0 ? 0 : c.texels / 64;
            v.v = v.v == 0 ? 0 : c.texels / 64;
        }
        Clear(kBackground);
        Draw(q, IdentityMatrix(), chain.Get());
        for (const std::uint32_t p : ReadBack()) ASSERT_EQ(p, 0xFF000000u | (c.level * 30 + 10));
    }
}

// The levels a texture makes itself: remade when level 0 changes, before the next draw, or at
// once by GenerateMipSubLevels; odd sizes repeat their last row and column.
TEST_P(StatesTest, GeneratedLevelsFollowLevelZero)
{
    Make(1, 1);
    auto tex = MakeTextureOf(3, 3, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP, 0,
                             [](UINT x, UINT y) { return 0x10203040u * (x + 3 * y + 1); });
    SetSampler(D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), tex.Get());  // 3 texels over one pixel: level 1 (1 x 1)
    // Level 1's texel: the mean of texels (0,0), (1,0), (0,1), (1,1) = codes 1, 2, 4, 5 times
    // 0x10203040, per byte (with the wrap of each byte's product).
    std::uint32_t want = 0;
    for (int k = 0; k < 4; ++k) {
        unsigned sum = 2;
        for (const unsigned code : {1u, 2u, 4u, 5u}) sum += ((0x10203040u * code) >> (8 * k)) & 0xFF;
        want |= (sum >> 2) << (8 * k);
    }
    EXPECT_EQ(At(ReadBack(), 0, 0), want | 0xFF000000u);

    D3DLOCKED_RECT lr;
    EXPECT_EQ(tex->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "only level 0 is the caller's";
    FillLevel(tex.Get(), 0, [](UINT, UINT) { return 0xFF123456u; });
    Clear(kBackground);
    Draw(q, IdentityMatrix(), tex.Get());
    EXPECT_EQ(At(ReadBack(), 0, 0), 0xFF123456u);
}

// The levels a texture makes itself, against the mean worked out here texel by texel: level 2 of
// a 4W + 3 x 4H + 1 texture drawn 1:1 on a W x H frame (LOD just above 2), its colour channels
// copied and its alpha shown as grey (white blended by the texel's alpha over black). The device
// has three threads, and level 1 is tall enough to be made in bands on two of them.
TEST_P(StatesTest, GeneratedLevelsAreTheMeanOfTheirTexels)
{
    constexpr UINT kW = 21, kH = 40;
    SetDeviceThreadsForTesting(3);
    Make(kW, kH);
    const UINT w0 = 4 * kW + 3, h0 = 4 * kH + 1;
    std::vector<std::uint32_t> level(w0 * h0);
    for (UINT k = 0; k < level.size(); ++k) level[k] = (k * 2654435761u) ^ (k >> 3) * 40503u;
    const auto tex = MakeTextureOf(w0, h0, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP, 0,
                                   [&](UINT x, UINT y) { return level[y * w0 + x]; });
    UINT w = w0, h = h0;
    for (int n = 0; n < 2; ++n) {
        const UINT nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
        std::vector<std::uint32_t> next(nw * nh);
        for (UINT y = 0; y < nh; ++y)
            for (UINT x = 0; x < nw; ++x) {
                const UINT xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
                const UINT ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
                std::uint32_t texel = 0;
                for (int k = 0; k < 4; ++k) {
                    unsigned sum = 2;
                    for (const UINT yy : ys)
                        for (const UINT xx : xs) sum += (level[yy * w + xx] >> (8 * k)) & 0xFF;
                    texel |= (sum / 4) << (8 * k);
                }
                next[y * nw + x] = texel;
            }
        level = std::move(next);
        w = nw;
        h = nh;
    }
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    SetSampler(D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(kBackground);
    Draw(q, IdentityMatrix(), tex.Get());
    auto f = ReadBack();
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x)
            ASSERT_EQ(At(f, x, y), level[(kH - 1 - y) * kW + x] | 0xFF000000u) << x << "," << y;

    ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE), D3D_OK);
    Clear(0xFF000000);
    Draw(q, IdentityMatrix(), tex.Get());
    f = ReadBack();
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x)
            ASSERT_EQ(At(f, x, y), 0xFF000000u | (level[(kH - 1 - y) * kW + x] >> 24) * 0x010101u)
                << x << "," << y;
}

// What the device does not draw is refused rather than drawn wrongly; sampler states are
// checked for their sampler and type.
TEST_P(StatesTest, UnsupportedSamplerAndBlendStatesAreRefused)
{
    Make(4, 4);
    IDirect3DDevice9* d = m_pDevice.Get();
    DWORD value = 0;
    EXPECT_EQ(d->SetSamplerState(16, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->GetSamplerState(0, D3DSAMP_MAGFILTER, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->GetSamplerState(0, D3DSAMP_ADDRESSU, &value), D3D_OK);
    EXPECT_EQ(value, DWORD{D3DTADDRESS_WRAP});
    ASSERT_EQ(d->GetSamplerState(0, D3DSAMP_MIPFILTER, &value), D3D_OK);
    EXPECT_EQ(value, DWORD{D3DTEXF_NONE});

    const auto tex = MakeTexture(2, 2, TexelCode);
    ASSERT_EQ(d->SetStreamSource(0, m_pQuad.Get(), 0, sizeof(QuadVertex)), D3D_OK);
    ASSERT_EQ(d->SetFVF(kQuadFVF), D3D_OK);
    ASSERT_EQ(d->SetTexture(0, tex.Get()), D3D_OK);
    struct Refused {
        const char* name;
        std::function<HRESULT(bool set)> change;
    };
    const Refused cases[] = {
        {"anisotropic",
         [&](bool set) {
             return d->SetSamplerState(0, D3DSAMP_MINFILTER, set ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT);
         }},
        {"trilinear",
         [&](bool set) {
             return d->SetSamplerState(0, D3DSAMP_MIPFILTER, set ? D3DTEXF_LINEAR : D3DTEXF_NONE);
         }},
        {"mirror",
         [&](bool set) {
             return d->SetSamplerState(0, D3DSAMP_ADDRESSV, set ? D3DTADDRESS_MIRROR : D3DTADDRESS_WRAP);
         }},
        {"LOD bias", [&](bool set) { return d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, set ? 1 : 0); }},
        {"blend op 6",
         [&](bool set) { return d->SetRenderState(D3DRS_BLENDOP, set ? 6u : DWORD{D3DBLENDOP_ADD}); }},
    };
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.change(true), D3D_OK);
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
        ASSERT_EQ(c.change(false), D3D_OK);
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    }
    ASSERT_EQ(d->SetTexture(0, nullptr), D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
}

}  // namespace

// A device for one seeded random scene of layers in the table's modes (span_table.h), each row
// of the table in turn and now and then a state no row names, on textures with and without
// alpha of their own, the colour the texel's or the texel times a tint, nearest or bilinear,
// wrapped or clamped, scaled, turned, in perspective or untransformed, with the depth functions.
struct RandomModes : DeviceFixture {
    using DeviceFixture::m_hWnd;
    using DeviceFixture::Make;
    using DeviceFixture::TearDown;
    void TestBody() override {}

    std::vector<std::uint32_t> Render(std::uint32_t seed, Path path)
    {
        SelectPath(path);
        std::mt19937 rng(seed);
        IDirect3DDevice9* d = m_pDevice.Get();
        const auto hash = [](UINT x, UINT y, UINT k) { return (x * 2654435761u ^ y * 40503u) * (k + 1); };
        ComPtr<IDirect3DTexture9> textures[3];
        for (UINT k = 0; k < 3; ++k) {
            const bool frameSized = k == 0;
            const UINT w = frameSized ? m_nWidth : 1 + rng() % 50,
                       h = frameSized ? m_nHeight : 1 + rng() % 30;
            const D3DFORMAT format = k == 2 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
            EXPECT_EQ(d->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, format, D3DPOOL_DEFAULT,
                                       textures[k].ReleaseAndGetAddressOf(), nullptr),
                      D3D_OK);
            D3DLOCKED_RECT lr;
            EXPECT_EQ(textures[k]->LockRect(0, &lr, nullptr, 0), D3D_OK);
            for (UINT y = 0; y < h; ++y)
                for (UINT x = 0; x < w; ++x) {
                    std::uint32_t p = hash(x, y, k);
                    // Alpha 0 and 255 often: the ends of every blend.
                    const unsigned pick = (p >> 29) & 3;
                    p = (p & 0x00FFFFFFu) | (pick == 0 ? 0u : pick == 1 ? 0xFF000000u : p & 0xFF000000u);
                    std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &p, 4);
                }
            EXPECT_EQ(textures[k]->UnlockRect(0), D3D_OK);
        }
        Clear(0xFF102030);
        const DWORD funcs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_ALWAYS};
        std::uniform_real_distribution<float> angle(-1.2f, 1.2f), shift(-0.4f, 0.4f), depth(-0.2f, 1.5f),
            scale(0.3f, 1.6f);
        for (int layer = 0; layer < 2 * kSpanRowCount; ++layer) {
            const SpanKey& row = kSpanRows[static_cast<std::size_t>(layer % kSpanRowCount)];
            const bool otherState = rng() % 6 == 0;  // a state the table does not name
            EXPECT_EQ(d->SetRenderState(D3DRS_ALPHABLENDENABLE, row.bBlend || otherState), D3D_OK);
            EXPECT_EQ(d->SetRenderState(D3DRS_SRCBLEND, otherState ? D3DBLEND_INVDESTCOLOR : row.dwSrcBlend),
                      D3D_OK);
            EXPECT_EQ(d->SetRenderState(D3DRS_DESTBLEND, otherState ? D3DBLEND_SRCCOLOR : row.dwDestBlend),
                      D3D_OK);
            EXPECT_EQ(d->SetRenderState(D3DRS_BLENDOP, row.dwBlendOp), D3D_OK);
            const bool textureAlpha = row.alpha == SpanAlpha::kTexture || rng() % 3 == 0;
            EXPECT_EQ(d->SetTextureStageState(0, D3DTSS_ALPHAOP,
                                              textureAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1),
                      D3D_OK);
            EXPECT_EQ(
                d->SetTextureStageState(0, D3DTSS_ALPHAARG1, textureAlpha ? D3DTA_TEXTURE : D3DTA_DIFFUSE),
                D3D_OK);
            EXPECT_EQ(d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE), D3D_OK);
            const bool modulate = row.bModulate || rng() % 6 == 0;
            EXPECT_EQ(
                d->SetTextureStageState(0, D3DTSS_COLOROP, modulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1),
                D3D_OK);
            const DWORD filter = row.bLinear || rng() % 5 == 0 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
            EXPECT_EQ(d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter), D3D_OK);
            EXPECT_EQ(d->SetSamplerState(0, D3DSAMP_MINFILTER, filter), D3D_OK);
            const DWORD address = rng() % 3 == 0 ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
            EXPECT_EQ(d->SetSamplerState(0, D3DSAMP_ADDRESSU, address), D3D_OK);
            EXPECT_EQ(d->SetSamplerState(0, D3DSAMP_ADDRESSV, address), D3D_OK);
            EXPECT_EQ(d->SetRenderState(D3DRS_ZFUNC, funcs[rng() % 3]), D3D_OK);
            EXPECT_EQ(d->SetRenderState(D3DRS_ZWRITEENABLE, rng() % 3 != 0), D3D_OK);
            QuadVertex q[4];
            const unsigned alphaPick = rng() % 4;
            LayerQuad(q, alphaPick == 0 ? BYTE(255) : alphaPick == 1 ? BYTE(0) : BYTE(rng() % 256));
            const D3DCOLOR tint = rng() & 0x00FFFFFFu;  // the colour a modulated layer multiplies by
            for (QuadVertex& v : q) v.diffuse = (v.diffuse & 0xFF000000u) | tint;
            D3DXMATRIX sc, rx, ry, tr, l;
            D3DXMatrixScaling(&sc, scale(rng), scale(rng), 1);
            D3DXMatrixRotationX(&rx, angle(rng));
            D3DXMatrixRotationY(&ry, angle(rng));
            D3DXMatrixTranslation(&tr, shift(rng), shift(rng), depth(rng));
            switch (rng() % 4) {
                case 0:  // untransformed: the direct loops
                    D3DXMatrixIdentity(&l);
                    break;
                case 1:  // parallel to the screen: affine
                    D3DXMatrixMultiply(&l, &sc, &tr);
                    break;
                default:  // in perspective
                    D3DXMatrixMultiply(&l, &sc, &rx);
                    D3DXMatrixMultiply(&l, &l, &ry);
                    D3DXMatrixMultiply(&l, &l, &tr);
                    break;
            }
            Draw(q, AboutCentre(l), textures[rng() % 3].Get(), BOOL(rng() % 3 != 0));
        }
        return ReadBack();
    }
};

// Every row of the fast-path table gives the reference row's bytes, on every instruction set.
TEST(FastPathTable, EveryRowMatchesTheReferenceRow)
{
    auto render = [](std::uint32_t seed, Path path) {
        RandomModes frame;
        frame.Make(67 + seed % 29, 9 + seed % 7, seed % 2 == 0);
        auto pixels = frame.Render(seed, path);
        SelectPath(Path::kFast);
        frame.TearDown();
        frame.m_hWnd = nullptr;
        return pixels;
    };
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto ref = render(seed, Path::kReference);
        for (const Path path : {Path::kFast, Path::kAvx2, Path::kSse2}) {
            SCOPED_TRACE(PathName(path));
            const auto fast = render(seed, path);
            ASSERT_EQ(fast.size(), ref.size());
            std::size_t diff = 0;
            for (std::size_t i = 0; i < fast.size(); ++i) diff += fast[i] != ref[i];
            EXPECT_EQ(diff, 0u);
        }
    }
}

// Each mode's row is found from its state, and a state no row names falls to the reference row.
TEST(FastPathTable, KeysFindTheirRows)
{
    for (int n = 0; n < kSpanRowCount; ++n) EXPECT_EQ(FindSpanRow(kSpanRows[n]), n);
    const SpanKey darkenWithAnyFactors{true,           D3DBLEND_SRCALPHA,   D3DBLEND_ZERO,
                                       D3DBLENDOP_MIN, SpanAlpha::kTexture, false};
    EXPECT_NE(FindSpanRow(darkenWithAnyFactors), kReferenceRow);
    EXPECT_EQ(kSpanRows[FindSpanRow(darkenWithAnyFactors)].dwBlendOp, DWORD{D3DBLENDOP_MIN});
    const SpanKey unnamed{true,           D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCCOLOR,
                          D3DBLENDOP_ADD, SpanAlpha::kConstant,  false};
    EXPECT_EQ(FindSpanRow(unnamed), kReferenceRow);
}

// A modulated row multiplies in one rounding multiply, (x M + 16384) >> 15: for every colour byte
// its M gives the texture stage's rounded product with every texel byte, in each channel's lane.
TEST(FastPathTable, RoundedMultipliersGiveTheStageProduct)
{
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint64_t lanes = RoundedColourLanes(c | (255 - c) << 8 | (c ^ 0x5A) << 16);
        const unsigned bytes[3] = {c, 255 - c, c ^ 0x5A};
        for (int k = 0; k < 4; ++k) {
            const auto m = static_cast<unsigned>((lanes >> (16 * k)) & 0xFFFF);
            ASSERT_LE(m, 32767u);  // the lanes are signed
            const unsigned byte = k < 3 ? bytes[k] : 255;
            for (unsigned x = 0; x < 256; ++x)
                ASSERT_EQ((x * m + 16384) >> 15, (x * byte + 128 + ((x * byte + 128) >> 8)) >> 8)
                    << "colour byte " << byte << ", texel byte " << x;
        }
    }
}

// The table's rows draw the same bytes on any number of threads, bands of one row included.
TEST(FastPathTable, EveryThreadCountDrawsTheSameBytes)
{
    CD3D9TestScope scope;
    auto render = [](std::uint32_t seed, int threads, int bandRows) {
        SetDeviceThreadsForTesting(threads);
        SetBandRowsForTesting(bandRows);
        RandomModes frame;
        frame.Make(131 + seed % 29, 40 + seed % 7, seed % 2 == 0);
        auto pixels = frame.Render(seed, Path::kFast);
        frame.TearDown();
        frame.m_hWnd = nullptr;
        return pixels;
    };
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto one = render(seed, 1, 0);
        EXPECT_EQ(render(seed, 3, 0), one);
        EXPECT_EQ(render(seed, 8, 1), one);
    }
}
