// The render device and the scene set-up on any device (ours, or the system's Direct3D 9 in the
// Windows build): the objects SetupScene makes and their sizes, a second set-up replacing
// everything, the quad buffer, the read-back, the camera and the thin wrappers.
#include "compositor/render_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win/win.h"
#include "tests/compositor/render_device_fixture.h"

namespace {

TEST_F(RenderDeviceTest, SceneObjectsHaveTheOutputSize)
{
    ASSERT_EQ(S_OK, SetUpDevice(640, 480, {{&m_textures[0], 16, 8}, {&m_textures[1], 3, 5}}));
    ASSERT_NE(nullptr, m_render.m_pDevice);
    RECT rc{};
    ASSERT_TRUE(GetClientRect(m_render.m_hWnd, &rc));
    EXPECT_EQ(640, rc.right);
    EXPECT_EQ(480, rc.bottom);

    IDirect3DSurface9* pBack = nullptr;
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack));
    EXPECT_EQ(640u, Desc(pBack).Width);
    EXPECT_EQ(480u, Desc(pBack).Height);
    pBack->Release();

    const D3DSURFACE_DESC rb = Desc(m_render.m_pReadback);
    EXPECT_EQ(640u, rb.Width);
    EXPECT_EQ(480u, rb.Height);
    EXPECT_EQ(D3DFMT_X8R8G8B8, rb.Format);
    EXPECT_EQ(D3DPOOL_SYSTEMMEM, rb.Pool);

    D3DVERTEXBUFFER_DESC vb{};
    ASSERT_EQ(S_OK, m_pQuad->GetDesc(&vb));
    EXPECT_EQ(kQuadBufferBytes, vb.Size);
    EXPECT_EQ(0x142u, vb.FVF);
    EXPECT_EQ(D3DUSAGE_DYNAMIC, vb.Usage);

    const D3DSURFACE_DESC logo = Desc(m_logo.m_pTexture);
    EXPECT_EQ(157u, logo.Width);
    EXPECT_EQ(32u, logo.Height);
    EXPECT_EQ(D3DUSAGE_DYNAMIC, logo.Usage);
    EXPECT_EQ(D3DPOOL_DEFAULT, logo.Pool);
    // The logo image went into the texture: its first row is the image's first (bottom) row.
    EXPECT_EQ(0, std::memcmp(Rows(m_logo.m_pTexture)[0].data(), LogoImage(), kLogoWidth * 4));

    EXPECT_EQ(16u, Desc(m_textures[0]).Width);
    EXPECT_EQ(8u, Desc(m_textures[0]).Height);
    EXPECT_EQ(3u, Desc(m_textures[1]).Width);
    EXPECT_EQ(5u, Desc(m_textures[1]).Height);

    D3DMATRIX view{};
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetTransform(D3DTS_VIEW, &view));
    D3DMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(identity, view);
    DWORD value = 0;
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetRenderState(D3DRS_CULLMODE, &value));
    EXPECT_EQ(DWORD{D3DCULL_NONE}, value);
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetRenderState(D3DRS_DESTBLEND, &value));
    EXPECT_EQ(DWORD{D3DBLEND_INVSRCALPHA}, value);
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetTextureStageState(0, D3DTSS_ALPHAARG1, &value));
    EXPECT_EQ(D3DTA_DIFFUSE, value);
}

// The device samples pixel (i, j) at screen position (i, j): the unit square at depth 1 must
// reach the frame's outer pixel edges, half a pixel outside the first and last pixels' centres, so
// that a layer of the frame's size puts each texel's centre on a pixel.
TEST_F(RenderDeviceTest, ProjectionMapsTheUnitSquareAtDepthOneOntoThePixelEdges)
{
    constexpr float kWidth = 64, kHeight = 32;
    ASSERT_EQ(S_OK, SetUpDevice(64, 32));
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "upright");
        ASSERT_EQ(S_OK, SetProjection(m_render, mirror));
        D3DMATRIX p{};
        ASSERT_EQ(S_OK, m_render.m_pDevice->GetTransform(D3DTS_PROJECTION, &p));
        EXPECT_FLOAT_EQ(2.0f, p._11);
        EXPECT_FLOAT_EQ(mirror ? -2.0f : 2.0f, p._22);
        EXPECT_FLOAT_EQ(100.0f / 99.0f, p._33);
        EXPECT_FLOAT_EQ(1.0f, p._34);
        EXPECT_FLOAT_EQ(-100.0f / 99.0f, p._43);
        EXPECT_FLOAT_EQ(0.0f, p._44);
        for (const float x : {-0.5f, 0.5f})
            for (const float y : {-0.5f, 0.5f}) {
                const float w = x * p._14 + y * p._24 + p._34 + p._44;
                const float sx = ((x * p._11 + y * p._21 + p._31 + p._41) / w + 1) * kWidth / 2;
                const float sy = (1 - (x * p._12 + y * p._22 + p._32 + p._42) / w) * kHeight / 2;
                const bool top = (y > 0) != mirror;
                EXPECT_NEAR(x < 0 ? -0.5f : kWidth - 0.5f, sx, 1e-4f) << x << "," << y;
                EXPECT_NEAR(top ? -0.5f : kHeight - 0.5f, sy, 1e-4f) << x << "," << y;
                EXPECT_NEAR(0.0f, (x * p._13 + y * p._23 + p._33 + p._43) / w, 1e-6f);
            }
    }
    // The camera's projection is the upright one.
    D3DMATRIX upright{}, camera{};
    ASSERT_EQ(S_OK, SetProjection(m_render, false));
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetTransform(D3DTS_PROJECTION, &upright));
    ASSERT_EQ(S_OK, SetCamera(m_render.m_pDevice));
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetTransform(D3DTS_PROJECTION, &camera));
    EXPECT_EQ(upright, camera);
}

TEST_F(RenderDeviceTest, SecondSetupReplacesEveryObjectAndKeepsTheLogoPosition)
{
    ASSERT_EQ(S_OK, SetUpDevice(32, 16, {{&m_textures[0], 4, 4}}));
    m_logo.m_nTop = 7;
    std::vector<IUnknown*> old = {m_render.m_pD3D, m_render.m_pDevice, m_render.m_pReadback,
                                  m_pQuad,         m_logo.m_pTexture,  m_textures[0]};
    for (IUnknown* p : old) p->AddRef();  // so that no new object can take an old one's address
    const HWND oldWindow = m_render.m_hWnd;

    ASSERT_EQ(S_OK, SetUpDevice(48, 24, {{&m_textures[0], 4, 4}}));
    const std::vector<IUnknown*> now = {m_render.m_pD3D, m_render.m_pDevice, m_render.m_pReadback,
                                        m_pQuad,         m_logo.m_pTexture,  m_textures[0]};
    for (std::size_t i = 0; i < old.size(); ++i) EXPECT_NE(old[i], now[i]) << i;
    EXPECT_NE(oldWindow, m_render.m_hWnd);
    EXPECT_FALSE(IsWindow(oldWindow));
    EXPECT_EQ(7, m_logo.m_nTop);
    EXPECT_EQ(10, m_logo.m_nLeft);
    EXPECT_EQ(48u, Desc(m_render.m_pReadback).Width);
    for (IUnknown* p : old) p->Release();
}

TEST_F(RenderDeviceTest, FillQuadWritesTheFourVertices)
{
    ASSERT_EQ(S_OK, SetUpDevice(8, 8));
    const QuadVertex quad[4] = {{-0.5f, 0.5f, 1, 0x80FFFFFF, 0, 1},
                                {0.5f, 0.5f, 1, 0x80FFFFFF, 1, 1},
                                {-0.5f, -0.5f, 1, 0x80FFFFFF, 0, 0},
                                {0.5f, -0.5f, 1, 0x80FFFFFF, 1, 0}};
    ASSERT_EQ(S_OK, FillQuad(m_pQuad, quad));
    void* p = nullptr;
    ASSERT_EQ(S_OK, m_pQuad->Lock(0, kQuadBytes, &p, 0));
    EXPECT_EQ(0, std::memcmp(p, quad, kQuadBytes));
    ASSERT_EQ(S_OK, m_pQuad->Unlock());

    EXPECT_EQ(E_POINTER, FillQuad(nullptr, quad));
}

TEST_F(RenderDeviceTest, ReadBackGivesTheClearedFrameLocked)
{
    ASSERT_EQ(S_OK, SetUpDevice(6, 4));
    ASSERT_EQ(S_OK, m_render.m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                              D3DCOLOR_XRGB(0x11, 0x22, 0x33), 1.0f, 0));
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(S_OK, ReadBackFrame(m_render, &lr));
    const BYTE* px = static_cast<const BYTE*>(lr.pBits) + 3 * lr.Pitch + 5 * 4;  // the last pixel
    EXPECT_EQ(0x33, px[0]);
    EXPECT_EQ(0x22, px[1]);
    EXPECT_EQ(0x11, px[2]);
    EXPECT_EQ(D3DERR_INVALIDCALL, m_render.m_pReadback->LockRect(&lr, nullptr, 0));  // left locked
    ASSERT_EQ(S_OK, m_render.m_pReadback->UnlockRect());
}

TEST_F(RenderDeviceTest, WithoutADeviceEveryWrapperReportsANullPointer)
{
    D3DLOCKED_RECT lr{};
    D3DMATRIX m;
    D3DXMatrixIdentity(&m);
    EXPECT_EQ(E_POINTER, SetProjection(m_render, true));
    EXPECT_EQ(E_POINTER, SetWorld(m_render, &m));
    EXPECT_EQ(E_POINTER, SetDepthEnable(m_render, TRUE));
    EXPECT_EQ(E_POINTER, DrawQuad(m_render));
    EXPECT_EQ(E_POINTER, ReadBackFrame(m_render, &lr));
    EXPECT_EQ(E_POINTER, SetCamera(nullptr));
    EXPECT_EQ(E_POINTER, SetFixedStates(nullptr));
    EXPECT_EQ(E_POINTER, CreateQuadBuffer(nullptr, &m_pQuad));
    EXPECT_EQ(E_POINTER, CreateLayerTexture(nullptr, &m_textures[0], 4, 4));

    ASSERT_EQ(S_OK, SetUpDevice(8, 8));
    EXPECT_EQ(E_POINTER, SetWorld(m_render, nullptr));
    EXPECT_EQ(S_OK, SetWorld(m_render, &m));
    EXPECT_EQ(S_OK, SetDepthEnable(m_render, FALSE));
    DWORD z = 1;
    ASSERT_EQ(S_OK, m_render.m_pDevice->GetRenderState(D3DRS_ZENABLE, &z));
    EXPECT_EQ(0u, z);
}

}  // namespace
