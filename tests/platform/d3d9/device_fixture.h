// A device set up as the compositor sets it up (hidden window, X8R8G8B8 back buffer, D16 depth,
// the blending and texture-stage states, identity world and view, PerspectiveLH(1, 1, 1, 100)
// moved half a pixel), with helpers to fill textures, draw quads and read the frame back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/d3dx9math.h"
#include "platform/win/win.h"

struct QuadVertex {
    float x, y, z;
    D3DCOLOR diffuse;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 24);
inline constexpr DWORD kQuadFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The layer quad: a unit square at z = 1, texture row 0 along its lower edge.
inline void LayerQuad(QuadVertex (&q)[4], BYTE alpha)
{
    const D3DCOLOR d = (DWORD{alpha} << 24) | 0x00FFFFFF;
    q[0] = {-0.5f, 0.5f, 1, d, 0, 1};
    q[1] = {0.5f, 0.5f, 1, d, 1, 1};
    q[2] = {-0.5f, -0.5f, 1, d, 0, 0};
    q[3] = {0.5f, -0.5f, 1, d, 1, 0};
}

// World = T(0, 0, -1) x L x T(0, 0, 1): L applied about the quad's centre.
inline D3DXMATRIX AboutCentre(const D3DXMATRIX& l)
{
    D3DXMATRIX a, b, r;
    D3DXMatrixTranslation(&a, 0, 0, -1);
    D3DXMatrixTranslation(&b, 0, 0, 1);
    D3DXMatrixMultiply(&r, &a, &l);
    D3DXMatrixMultiply(&r, &r, &b);
    return r;
}

inline D3DXMATRIX IdentityMatrix()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

class DeviceFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_pQuad = nullptr;
        m_pReadback = nullptr;
        m_pDevice = nullptr;
        m_pD3D = nullptr;
        if (m_hWnd) DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        EXPECT_EQ(LiveD3D9ObjectCountForTesting(), 0) << "a Direct3D object leaked";
    }

    // Window, device, fixed states, camera and read-back surface for a w x h frame.
    void Make(UINT w, UINT h, bool mirror = false)
    {
        m_nWidth = w;
        m_nHeight = h;
        m_hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, int(w), int(h),
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_hWnd, nullptr);
        m_pD3D = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
        ASSERT_TRUE(m_pD3D);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = m_swapEffect;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd,
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                       m_pDevice.ReleaseAndGetAddressOf()),
                  D3D_OK);
        IDirect3DDevice9* d = m_pDevice.Get();
        ASSERT_EQ(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        ASSERT_EQ(d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
        ASSERT_EQ(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
        ASSERT_EQ(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
        ASSERT_EQ(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
        ASSERT_EQ(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), D3D_OK);
        ASSERT_EQ(d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE), D3D_OK);
        ASSERT_EQ(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
        ASSERT_EQ(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE), D3D_OK);
        ASSERT_EQ(d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE), D3D_OK);
        ASSERT_EQ(d->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        const D3DXMATRIX id = IdentityMatrix();
        ASSERT_EQ(d->SetTransform(D3DTS_WORLD, &id), D3D_OK);
        ASSERT_EQ(d->SetTransform(D3DTS_VIEW, &id), D3D_OK);
        SetProjection(mirror);
        ASSERT_EQ(d->CreateVertexBuffer(6144, D3DUSAGE_DYNAMIC, kQuadFVF, D3DPOOL_DEFAULT,
                                        m_pQuad.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ASSERT_EQ(d->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                 m_pReadback.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
    }

    // The compositor's projection, moved half a pixel so that the unit square's corners lie on
    // the frame's outer pixel edges; halfPixel false: on the centres of its outer pixels.
    void SetProjection(bool mirror, bool halfPixel = true)
    {
        D3DXMATRIX p;
        D3DXMatrixPerspectiveLH(&p, 1, mirror ? -1.0f : 1.0f, 1, 100);
        if (halfPixel) MatrixHalfPixelOffset(&p, m_nWidth, m_nHeight);
        ASSERT_EQ(m_pDevice->SetTransform(D3DTS_PROJECTION, &p), D3D_OK);
    }

    // A texture filled by fn(x, y) for texture row y (row 0 first in memory).
    ComPtr<IDirect3DTexture9> MakeTexture(UINT w, UINT h, const std::function<std::uint32_t(UINT, UINT)>& fn)
    {
        ComPtr<IDirect3DTexture9> t;
        EXPECT_EQ(m_pDevice->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                           t.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        if (!t) return t;
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const std::uint32_t p = fn(x, y);
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &p, 4);
            }
        EXPECT_EQ(t->UnlockRect(0), D3D_OK);
        return t;
    }

    void Clear(D3DCOLOR color, float z = 1.0f)
    {
        ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, z, 0), D3D_OK);
    }

    // Draws one quad in its own scene, as the compositor draws a layer.
    void Draw(const QuadVertex (&q)[4], const D3DXMATRIX& world, IDirect3DTexture9* tex,
              BOOL depthTest = TRUE)
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        void* p = nullptr;
        ASSERT_EQ(m_pQuad->Lock(0, sizeof q, &p, 0), D3D_OK);
        std::memcpy(p, q, sizeof q);
        ASSERT_EQ(m_pQuad->Unlock(), D3D_OK);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        ASSERT_EQ(d->SetStreamSource(0, m_pQuad.Get(), 0, sizeof(QuadVertex)), D3D_OK);
        ASSERT_EQ(d->SetFVF(kQuadFVF), D3D_OK);
        ASSERT_EQ(d->SetTransform(D3DTS_WORLD, &world), D3D_OK);
        ASSERT_EQ(d->SetRenderState(D3DRS_ZENABLE, depthTest), D3D_OK);
        ASSERT_EQ(d->SetTexture(0, tex), D3D_OK);
        ASSERT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        ASSERT_EQ(d->SetTexture(0, nullptr), D3D_OK);
        ASSERT_EQ(d->EndScene(), D3D_OK);
    }

    // The frame through GetRenderTargetData, packed (width x height pixels, top row first).
    std::vector<std::uint32_t> ReadBack()
    {
        std::vector<std::uint32_t> out;
        ComPtr<IDirect3DSurface9> back;
        EXPECT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()),
                  D3D_OK);
        EXPECT_EQ(m_pDevice->GetRenderTargetData(back.Get(), m_pReadback.Get()), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(m_pReadback->LockRect(&lr, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK), D3D_OK);
        out.resize(std::size_t{m_nWidth} * m_nHeight);
        for (UINT y = 0; y < m_nHeight; ++y)
            std::memcpy(&out[std::size_t{y} * m_nWidth], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                        m_nWidth * 4);
        EXPECT_EQ(m_pReadback->UnlockRect(), D3D_OK);
        return out;
    }

    std::uint32_t At(const std::vector<std::uint32_t>& f, UINT x, UINT y) const
    {
        return f[std::size_t{y} * m_nWidth + x];
    }

    CD3D9TestScope m_scope;
    UINT m_nWidth = 0, m_nHeight = 0;
    D3DSWAPEFFECT m_swapEffect = D3DSWAPEFFECT_DISCARD;  // how the device Make creates presents
    HWND m_hWnd = nullptr;
    ComPtr<IDirect3D9> m_pD3D;
    ComPtr<IDirect3DDevice9> m_pDevice;
    ComPtr<IDirect3DVertexBuffer9> m_pQuad;
    ComPtr<IDirect3DSurface9> m_pReadback;
};

// Channel-wise new x a + old x (1 - a), rounded to nearest, X byte 0xFF: worked out in floating
// point, independently of the device's integer arithmetic.
inline std::uint32_t ExpectedBlend(std::uint32_t src, std::uint32_t dst, unsigned a)
{
    std::uint32_t r = 0xFF000000;
    for (int k = 0; k < 3; ++k) {
        const double s = (src >> (8 * k)) & 0xFF, d = (dst >> (8 * k)) & 0xFF;
        const double v = (s * a + d * (255 - a)) / 255.0;
        r |= static_cast<std::uint32_t>(v + 0.5) << (8 * k);
    }
    return r;
}

// The rasteriser's paths: the fast loops this CPU runs (AVX-512 where it has them), the AVX2
// loops, the SSE2 loops every x86-64 CPU runs, the reference loop alone. On a CPU without the
// wider forms the first paths are the same loops.
enum class Path { kFast, kAvx2, kSse2, kReference };

inline void SelectPath(Path path)
{
    SetReferenceRasterizerForTesting(path == Path::kReference);
    SetSse2SpansForTesting(path == Path::kSse2);
    SetAvx2SpansForTesting(path == Path::kAvx2);
}

inline const char* PathName(Path path)
{
    switch (path) {
        case Path::kFast:
            return "fast loops";
        case Path::kAvx2:
            return "AVX2 loops";
        case Path::kSse2:
            return "SSE2 loops";
        default:
            return "reference";
    }
}

inline const auto kAllPaths = ::testing::Values(Path::kFast, Path::kAvx2, Path::kSse2, Path::kReference);
inline std::string PathTestName(const ::testing::TestParamInfo<Path>& p)
{
    return p.param == Path::kReference ? "Reference"
           : p.param == Path::kSse2    ? "Sse2"
           : p.param == Path::kAvx2    ? "Avx2"
                                       : "Fast";
}

// A texel value that differs at every position: easy to trace a pixel back to its texel.
inline std::uint32_t TexelCode(UINT x, UINT y)
{
    return 0xFF000000u | ((y & 0xFFu) << 16) | ((x & 0xFFFFu));
}
