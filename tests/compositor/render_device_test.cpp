// The render device and the scene set-up: the objects SetupScene makes and their sizes, every
// failure path of device creation, a second set-up replacing everything, the upload of frames
// into textures (padded pitches, frames of another size), the quad buffer, the read-back, the
// camera and the thin wrappers.
#include "compositor/render_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9_testing.h"
#include "platform/win/win.h"
#include "platform/win/win_testing.h"

namespace {

class RenderDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nLiveObjects = LiveD3D9ObjectCountForTesting();
        m_nLiveWindows = LiveWindowCountForTesting();
    }
    void TearDown() override
    {
        ReleaseSlot(m_logo.m_pTexture);
        ReleaseSlot(m_pQuad);
        for (IDirect3DTexture9*& p : m_textures) ReleaseSlot(p);
        ReleaseRenderDevice(m_render);
        EXPECT_EQ(m_nLiveObjects, LiveD3D9ObjectCountForTesting());
        EXPECT_EQ(m_nLiveWindows, LiveWindowCountForTesting());
    }

    HRESULT SetUpDevice(int width, int height, std::vector<SceneLayer> layers = {})
    {
        return SetupScene(m_render, m_pQuad, m_logo, width, height, layers);
    }

    static D3DSURFACE_DESC Desc(IDirect3DTexture9* p)
    {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(S_OK, p->GetLevelDesc(0, &d));
        return d;
    }
    static D3DSURFACE_DESC Desc(IDirect3DSurface9* p)
    {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(S_OK, p->GetDesc(&d));
        return d;
    }

    // The texture's bytes row by row, each row its whole pitch.
    static std::vector<std::vector<BYTE>> Rows(IDirect3DTexture9* p)
    {
        const D3DSURFACE_DESC d = Desc(p);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(S_OK, p->LockRect(0, &lr, nullptr, 0));
        std::vector<std::vector<BYTE>> rows;
        for (UINT r = 0; r < d.Height; ++r) {
            const BYTE* row = static_cast<const BYTE*>(lr.pBits) + static_cast<std::ptrdiff_t>(r) * lr.Pitch;
            rows.emplace_back(row, row + lr.Pitch);
        }
        EXPECT_EQ(S_OK, p->UnlockRect(0));
        return rows;
    }
    static void Fill(IDirect3DTexture9* p, BYTE value)
    {
        const D3DSURFACE_DESC d = Desc(p);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(S_OK, p->LockRect(0, &lr, nullptr, 0));
        std::memset(lr.pBits, value, static_cast<std::size_t>(lr.Pitch) * d.Height);
        ASSERT_EQ(S_OK, p->UnlockRect(0));
    }

    CD3D9TestScope m_faults;
    CTestClockScope m_clock;  // also clears the window fault
    long m_nLiveObjects = 0;
    int m_nLiveWindows = 0;
    RenderContext m_render;
    IDirect3DVertexBuffer9* m_pQuad = nullptr;
    LogoOverlay m_logo;
    std::vector<IDirect3DTexture9*> m_textures = std::vector<IDirect3DTexture9*>(3, nullptr);
};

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

TEST_F(RenderDeviceTest, ProjectionMapsTheUnitSquareAtDepthOneOntoTheFrame)
{
    ASSERT_EQ(S_OK, SetUpDevice(64, 32));
    for (bool mirror : {false, true}) {
        ASSERT_EQ(S_OK, SetProjection(m_render, mirror));
        D3DMATRIX p{};
        ASSERT_EQ(S_OK, m_render.m_pDevice->GetTransform(D3DTS_PROJECTION, &p));
        EXPECT_FLOAT_EQ(2.0f, p._11);
        EXPECT_FLOAT_EQ(mirror ? -2.0f : 2.0f, p._22);
        EXPECT_FLOAT_EQ(100.0f / 99.0f, p._33);
        EXPECT_FLOAT_EQ(1.0f, p._34);
        EXPECT_FLOAT_EQ(-100.0f / 99.0f, p._43);
        EXPECT_FLOAT_EQ(0.0f, p._44);
        // The corner (0.5, 0.5, 1) lands on the corner (1, +-1) of the view at depth 0.
        const float w = 0.5f * p._14 + 0.5f * p._24 + p._34 + p._44;
        EXPECT_FLOAT_EQ(1.0f, (0.5f * p._11 + 0.5f * p._21 + p._31 + p._41) / w);
        EXPECT_FLOAT_EQ(mirror ? -1.0f : 1.0f, (0.5f * p._12 + 0.5f * p._22 + p._32 + p._42) / w);
        EXPECT_NEAR(0.0f, (0.5f * p._13 + 0.5f * p._23 + p._33 + p._43) / w, 1e-6f);
    }
}

TEST_F(RenderDeviceTest, DeviceCreationFallsBackThroughTheVertexProcessingModes)
{
    constexpr DWORD kModes = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING |
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    EXPECT_EQ(S_OK, CreateRenderDevice(m_render, 32, 16));
    EXPECT_EQ(D3DCREATE_HARDWARE_VERTEXPROCESSING, BehaviorFlagsForTesting(m_render.m_pDevice) & kModes);
    SetCreateDeviceFailsForTesting(D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(S_OK, CreateRenderDevice(m_render, 32, 16));
    EXPECT_EQ(D3DCREATE_MIXED_VERTEXPROCESSING, BehaviorFlagsForTesting(m_render.m_pDevice) & kModes);
    SetCreateDeviceFailsForTesting(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING,
                                   D3DERR_NOTAVAILABLE);
    EXPECT_EQ(S_OK, CreateRenderDevice(m_render, 32, 16));
    EXPECT_EQ(D3DCREATE_SOFTWARE_VERTEXPROCESSING, BehaviorFlagsForTesting(m_render.m_pDevice) & kModes);
    EXPECT_NE(nullptr, m_render.m_pReadback);
}

// Every way creating the device can fail: the error comes back and the context is empty.
TEST_F(RenderDeviceTest, EveryDeviceCreationFailureEmptiesTheContext)
{
    struct Case {
        const char* name;
        void (*inject)();
        HRESULT hr;
    };
    const Case cases[] = {
        {"no Direct3D object", [] { SetDirect3DCreate9FailsForTesting(true); }, E_FAIL},
        {"no vertex processing mode",
         [] {
             SetCreateDeviceFailsForTesting(D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                                D3DCREATE_MIXED_VERTEXPROCESSING |
                                                D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                            D3DERR_NOTAVAILABLE);
         },
         D3DERR_NOTAVAILABLE},
        {"a fixed render state refused",
         [] { SetD3D9CallFailsForTesting(D3D9Call::SetRenderState, D3DERR_DRIVERINTERNALERROR, 3, 1); },
         D3DERR_DRIVERINTERNALERROR},
        {"a fixed texture-stage state refused",
         [] { SetD3D9CallFailsForTesting(D3D9Call::SetTextureStageState, D3DERR_DRIVERINTERNALERROR, 1, 1); },
         D3DERR_DRIVERINTERNALERROR},
        {"no read-back surface",
         [] { SetD3D9CallFailsForTesting(D3D9Call::CreateOffscreenPlainSurface, D3DERR_OUTOFVIDEOMEMORY); },
         D3DERR_OUTOFVIDEOMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, SetUpDevice(32, 16));  // a scene made before, which the failure must empty
        ResetD3D9TestHooksForTesting();
        c.inject();
        EXPECT_EQ(c.hr, SetUpDevice(32, 16));
        ResetD3D9TestHooksForTesting();
        EXPECT_EQ(nullptr, m_render.m_hWnd);
        EXPECT_EQ(nullptr, m_render.m_pD3D);
        EXPECT_EQ(nullptr, m_render.m_pDevice);
        EXPECT_EQ(nullptr, m_render.m_pReadback);
        EXPECT_EQ(E_POINTER, SetProjection(m_render, false));
    }

    // Without a window there is no size for the back buffer, and no device.
    {
        CWindowFaultScope noWindow(ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_TRUE(FAILED(SetUpDevice(32, 16)));
    }
    EXPECT_EQ(nullptr, m_render.m_pDevice);
    EXPECT_EQ(nullptr, m_render.m_hWnd);
}

TEST_F(RenderDeviceTest, SceneSetupStopsAtTheFirstFailure)
{
    ASSERT_EQ(S_OK,
              SetUpDevice(32, 16, {{&m_textures[0], 4, 4}, {&m_textures[1], 4, 4}, {&m_textures[2], 4, 4}}));
    IDirect3DTexture9* pOld2 = m_textures[2];

    // The quad buffer cannot be made: the device stays, the slot is null.
    SetD3D9CallFailsForTesting(D3D9Call::CreateVertexBuffer, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, SetUpDevice(32, 16));
    EXPECT_NE(nullptr, m_render.m_pDevice);
    EXPECT_EQ(nullptr, m_pQuad);
    ResetD3D9TestHooksForTesting();

    // The second layer texture fails: the first is new, the second slot is null, the third keeps
    // its old texture and the logo is not made again.
    pOld2->AddRef();
    IDirect3DTexture9* pOldLogo = m_logo.m_pTexture;
    SetD3D9CallFailsForTesting(D3D9Call::CreateTexture, E_OUTOFMEMORY, 1, 1);
    EXPECT_EQ(E_OUTOFMEMORY,
              SetUpDevice(32, 16, {{&m_textures[0], 4, 4}, {&m_textures[1], 4, 4}, {&m_textures[2], 4, 4}}));
    EXPECT_NE(nullptr, m_textures[0]);
    EXPECT_EQ(nullptr, m_textures[1]);
    EXPECT_EQ(pOld2, m_textures[2]);
    EXPECT_EQ(pOldLogo, m_logo.m_pTexture);
    pOld2->Release();
    ResetD3D9TestHooksForTesting();

    // The logo texture fails: its slot is left null.
    SetD3D9CallFailsForTesting(D3D9Call::CreateTexture, E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, SetUpDevice(32, 16));
    EXPECT_EQ(nullptr, m_logo.m_pTexture);
    ResetD3D9TestHooksForTesting();

    // The logo cannot be uploaded: that error is the result.
    SetD3D9CallFailsForTesting(D3D9Call::TextureLockRect, D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DERR_INVALIDCALL, SetUpDevice(32, 16));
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

TEST_F(RenderDeviceTest, UploadWritesEachRowAtItsPitchAndOnlyTheOverlap)
{
    SetPitchPaddingForTesting(12);
    ASSERT_EQ(S_OK, SetUpDevice(8, 8, {{&m_textures[0], 3, 2}}));
    IDirect3DTexture9* pTex = m_textures[0];
    const std::vector<BYTE> frame = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

    Fill(pTex, 0xCD);
    ASSERT_EQ(S_OK, UploadFrame(pTex, frame.data(), 3, 2));
    std::vector<std::vector<BYTE>> rows = Rows(pTex);
    ASSERT_EQ(2u, rows.size());
    ASSERT_EQ(24u, rows[0].size());  // 3 x 4 + 12 bytes of padding
    for (int r = 0; r < 2; ++r) {
        EXPECT_TRUE(std::equal(frame.begin() + r * 12, frame.begin() + r * 12 + 12, rows[r].begin())) << r;
        EXPECT_TRUE(std::all_of(rows[r].begin() + 12, rows[r].end(), [](BYTE b) { return b == 0xCD; })) << r;
    }

    // A frame of 2 x 1 (the input reconnected smaller): its one row reaches the texture's first
    // two texels, the rest keeps what it held.
    Fill(pTex, 0xCD);
    ASSERT_EQ(S_OK, UploadFrame(pTex, frame.data(), 2, 1));
    rows = Rows(pTex);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 8, rows[0].begin()));
    EXPECT_TRUE(std::all_of(rows[0].begin() + 8, rows[0].end(), [](BYTE b) { return b == 0xCD; }));
    EXPECT_TRUE(std::all_of(rows[1].begin(), rows[1].end(), [](BYTE b) { return b == 0xCD; }));

    // A larger frame (4 x 3) is cut to the texture: rows read at the frame's own stride.
    std::vector<BYTE> big(4 * 3 * 4);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(100 + i);
    Fill(pTex, 0xCD);
    ASSERT_EQ(S_OK, UploadFrame(pTex, big.data(), 4, 3));
    rows = Rows(pTex);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 12, rows[0].begin()));
    EXPECT_TRUE(std::equal(big.begin() + 16, big.begin() + 28, rows[1].begin()));
    EXPECT_TRUE(std::all_of(rows[1].begin() + 12, rows[1].end(), [](BYTE b) { return b == 0xCD; }));

    EXPECT_EQ(E_POINTER, UploadFrame(nullptr, frame.data(), 3, 2));
    EXPECT_EQ(E_POINTER, UploadFrame(pTex, nullptr, 3, 2));
    SetD3D9CallFailsForTesting(D3D9Call::TextureLockRect, D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DERR_INVALIDCALL, UploadFrame(pTex, frame.data(), 3, 2));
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
    SetD3D9CallFailsForTesting(D3D9Call::VertexBufferLock, D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DERR_INVALIDCALL, FillQuad(m_pQuad, quad));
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

    // Each failing step: its error, nothing left locked, the back buffer reference given back.
    for (D3D9Call call :
         {D3D9Call::GetBackBuffer, D3D9Call::GetRenderTargetData, D3D9Call::SurfaceLockRect}) {
        SetD3D9CallFailsForTesting(call, D3DERR_DEVICELOST);
        EXPECT_EQ(D3DERR_DEVICELOST, ReadBackFrame(m_render, &lr));
        ResetD3D9TestHooksForTesting();
        ASSERT_EQ(S_OK, m_render.m_pReadback->LockRect(&lr, nullptr, D3DLOCK_READONLY));
        ASSERT_EQ(S_OK, m_render.m_pReadback->UnlockRect());
    }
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
