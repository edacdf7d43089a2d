// The render device's failure paths on our software device, whose faults come on demand: every
// failure path of device creation and scene set-up, the upload of frames into textures at padded
// pitches, and failing locks and read-backs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compositor/render_device.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/win/win.h"
#include "platform/win/win_testing.h"
#include "tests/compositor/render_device_fixture.h"

namespace {

class RenderDeviceFaultTest : public RenderDeviceTest {
protected:
    CD3D9TestScope m_faults;
    CTestClockScope m_clock;  // also clears the window fault
};

TEST_F(RenderDeviceFaultTest, DeviceCreationFallsBackThroughTheVertexProcessingModes)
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
TEST_F(RenderDeviceFaultTest, EveryDeviceCreationFailureEmptiesTheContext)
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

TEST_F(RenderDeviceFaultTest, SceneSetupStopsAtTheFirstFailure)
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

TEST_F(RenderDeviceFaultTest, UploadWritesEachRowAtItsPitchAndOnlyTheOverlap)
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

TEST_F(RenderDeviceFaultTest, FillQuadReportsAFailedLock)
{
    ASSERT_EQ(S_OK, SetUpDevice(8, 8));
    const QuadVertex quad[4] = {};
    SetD3D9CallFailsForTesting(D3D9Call::VertexBufferLock, D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DERR_INVALIDCALL, FillQuad(m_pQuad, quad));
}

TEST_F(RenderDeviceFaultTest, EachFailingReadBackStepLeavesNothingLocked)
{
    ASSERT_EQ(S_OK, SetUpDevice(6, 4));
    D3DLOCKED_RECT lr{};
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

}  // namespace
