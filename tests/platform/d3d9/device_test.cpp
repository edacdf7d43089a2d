// The device's objects and calls: creation, the results of bad or out-of-order calls, reference
// counts, faults on demand, a lost device and padded pitches.
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/page_block.h"
#include "platform/win/win_testing.h"
#include "tests/platform/d3d9/device_fixture.h"

namespace {

class DeviceTest : public DeviceFixture {};

D3DPRESENT_PARAMETERS CompositorParameters()
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    return pp;
}

TEST_F(DeviceTest, CreatesDeviceOfTheWindowsClientSizeWithTheInitialState)
{
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    Make(640, 480);
    ComPtr<IDirect3DSurface9> back;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 480u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(back->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << "the back buffer is not lockable";

    const std::pair<D3DRENDERSTATETYPE, DWORD> initial[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_ZWRITEENABLE, TRUE}};
    for (const auto& [state, value] : initial) {
        DWORD v = 0;
        ASSERT_EQ(m_pDevice->GetRenderState(state, &v), D3D_OK);
        EXPECT_EQ(v, value) << "state " << state;
    }
    D3DVIEWPORT9 vp;
    ASSERT_EQ(m_pDevice->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 640u);
    EXPECT_EQ(vp.Height, 480u);
    EXPECT_EQ(vp.MinZ, 0.0f);
    EXPECT_EQ(vp.MaxZ, 1.0f);
}

TEST_F(DeviceTest, CreateDeviceRefusesWhatItCannotMake)
{
    m_hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 32, 16, nullptr, nullptr, nullptr, nullptr);
    m_pD3D = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
    struct Case {
        const char* name;
        void (*change)(D3DPRESENT_PARAMETERS&, HWND&, DWORD&);
        HRESULT hr;
    };
    const Case cases[] = {
        {"full screen", [](auto& p, auto&, auto&) { p.Windowed = FALSE; }, D3DERR_INVALIDCALL},
        {"no window", [](auto&, auto& w, auto&) { w = nullptr; }, D3DERR_INVALIDCALL},
        {"two modes", [](auto&, auto&, auto& f) { f |= D3DCREATE_MIXED_VERTEXPROCESSING; },
         D3DERR_INVALIDCALL},
        {"no mode", [](auto&, auto&, auto& f) { f = 0; }, D3DERR_INVALIDCALL},
        {"A8R8G8B8", [](auto& p, auto&, auto&) { p.BackBufferFormat = D3DFMT_A8R8G8B8; }, D3DERR_INVALIDCALL},
        {"D24S8", [](auto& p, auto&, auto&) { p.AutoDepthStencilFormat = D3DFMT_D24S8; }, D3DERR_INVALIDCALL},
        {"multisampling", [](auto& p, auto&, auto&) { p.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE; },
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DPRESENT_PARAMETERS pp = CompositorParameters();
        HWND hWnd = m_hWnd;
        DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        c.change(pp, hWnd, flags);
        const D3DPRESENT_PARAMETERS before = pp;
        IDirect3DDevice9* sentinel = reinterpret_cast<IDirect3DDevice9*>(0x1234);
        IDirect3DDevice9* out = sentinel;
        EXPECT_EQ(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hWnd, flags, &pp, &out), c.hr);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(std::memcmp(&pp, &before, sizeof pp), 0);
    }
    // Success writes the sizes taken from the window back into the parameters.
    D3DPRESENT_PARAMETERS pp = CompositorParameters();
    ASSERT_EQ(
        m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                             &pp, m_pDevice.ReleaseAndGetAddressOf()),
        D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 32u);
    EXPECT_EQ(pp.BackBufferHeight, 16u);
    EXPECT_EQ(pp.BackBufferCount, 1u);
}

TEST_F(DeviceTest, RefusesUnsupportedResourcesAndCallsOutOfOrder)
{
    Make(8, 8);
    IDirect3DDevice9* d = m_pDevice.Get();
    IDirect3DTexture9* tex = nullptr;
    struct TextureCase {
        UINT w, h, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
    };
    for (const TextureCase& c :
         {TextureCase{0, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT},
          TextureCase{4, 4, 4, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT},
          TextureCase{4, 4, 2, D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT},
          TextureCase{4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT},
          TextureCase{4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_R5G6B5, D3DPOOL_DEFAULT},
          TextureCase{4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH}}) {
        EXPECT_EQ(d->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &tex, nullptr),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(tex, nullptr);
    }
    IDirect3DSurface9* surf = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &surf, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surf, nullptr),
              D3DERR_INVALIDCALL);
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(d->CreateVertexBuffer(0, D3DUSAGE_DYNAMIC, kQuadFVF, D3DPOOL_DEFAULT, &vb, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC, kQuadFVF, D3DPOOL_SYSTEMMEM, &vb, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(vb, nullptr);

    // Locks: a second lock and an unlock without a lock are refused; the buffer stays usable.
    void* p = nullptr;
    ASSERT_EQ(m_pQuad->Lock(0, 96, &p, 0), D3D_OK);
    EXPECT_EQ(m_pQuad->Lock(0, 96, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_pQuad->Unlock(), D3D_OK);
    EXPECT_EQ(m_pQuad->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_pQuad->Lock(6100, 96, &p, 0), D3DERR_INVALIDCALL) << "beyond the end";
    const auto t = MakeTexture(4, 4, TexelCode);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
    const RECT outside{2, 2, 5, 3};
    EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);

    // Scenes: drawing outside one, nesting, ending none, presenting inside one.
    ASSERT_EQ(d->SetStreamSource(0, m_pQuad.Get(), 0, sizeof(QuadVertex)), D3D_OK);
    ASSERT_EQ(d->SetFVF(kQuadFVF), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 255, 2), D3DERR_INVALIDCALL) << "reads past the buffer";
    EXPECT_EQ(d->DrawPrimitive(D3DPT_LINELIST, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_pQuad->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL) << "the buffer is locked";
    ASSERT_EQ(m_pQuad->Unlock(), D3D_OK);
    EXPECT_EQ(d->EndScene(), D3D_OK);

    EXPECT_EQ(d->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "D16 has no stencil";
    EXPECT_EQ(d->SetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetFVF(D3DFVF_XYZRHW), D3DERR_INVALIDCALL);
}

// The device and the Direct3D object answer for IUnknown and their own interface, with a
// reference taken, and for nothing else, with the out-parameter cleared.
TEST_F(DeviceTest, QueryInterfaceOffersIUnknownAndTheObjectsOwnInterface)
{
    Make(4, 4);
    struct Case {
        IUnknown* pObject;
        const IID* pOwn;
        const IID* pOther;
    };
    for (const Case c : {Case{m_pDevice.Get(), &IID_IDirect3DDevice9, &IID_IDirect3D9},
                         Case{m_pD3D.Get(), &IID_IDirect3D9, &IID_IDirect3DDevice9}}) {
        const ULONG held = c.pObject->AddRef() - 1;  // the count as it stands
        c.pObject->Release();
        for (const IID* iid : {&IID_IUnknown, c.pOwn}) {
            void* p = nullptr;
            ASSERT_EQ(c.pObject->QueryInterface(*iid, &p), S_OK);
            EXPECT_EQ(p, c.pObject);
            EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), held) << "the query took one reference";
        }
        void* p = c.pObject;
        EXPECT_EQ(c.pObject->QueryInterface(*c.pOther, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(c.pObject->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
}

TEST_F(DeviceTest, ResourcesKeepTheDeviceAndAreFreedWithTheirLastReference)
{
    Make(4, 4);
    auto tex = MakeTexture(2, 2, TexelCode);
    ASSERT_EQ(m_pDevice->SetTexture(0, tex.Get()), D3D_OK);
    ComPtr<IDirect3DDevice9> fromTexture;
    ASSERT_EQ(tex->GetDevice(fromTexture.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(fromTexture.Get(), m_pDevice.Get());
    fromTexture = nullptr;
    const long live = LiveD3D9ObjectCountForTesting();
    // The compositor's order: read-back surface, device, Direct3D object; the texture stays.
    m_pReadback = nullptr;
    m_pQuad = nullptr;
    m_pDevice = nullptr;
    m_pD3D = nullptr;
    EXPECT_LT(LiveD3D9ObjectCountForTesting(), live);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(tex->GetLevelDesc(0, &desc), D3D_OK) << "a texture outlives the device interface";
    EXPECT_EQ(desc.Width, 2u);
    tex = nullptr;  // the last reference: the texture goes, and with it the device
    EXPECT_EQ(LiveD3D9ObjectCountForTesting(), 0);
}

// A released texture's memory leaves the process, also once the C heap has taken back a large
// block (after which it keeps blocks of that size for reuse) and when another thread releases it:
// otherwise a long run that makes its textures anew (an output reconnected, inputs streaming on
// new threads) keeps every texture it ever had.
TEST_F(DeviceTest, AReleasedTexturesMemoryLeavesTheProcess)
{
    if (!orvalen::win::CPageBlock::kMapsPages)
        GTEST_SKIP() << "address-sanitizer build: textures are the heap's";
    Make(4, 4);
    constexpr std::size_t kBlock = std::size_t{16} << 20;
    void* pRaise = std::malloc(kBlock);
    ASSERT_NE(pRaise, nullptr);
    std::memset(pRaise, 1, kBlock);
    std::free(pRaise);

    constexpr UINT kW = 1920, kH = 1080;
    ComPtr<IDirect3DTexture9> tex;
    ASSERT_EQ(m_pDevice->CreateTexture(kW, kH, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                       tex.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(tex->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const std::size_t cb = static_cast<std::size_t>(locked.Pitch) * kH;
    std::memset(locked.pBits, 0x7F, cb);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    // The start of the texture's memory, rounded down to its page.
    auto* pPage =
        reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(locked.pBits) & ~std::uintptr_t{4095});
    std::vector<unsigned char> resident(cb / 4096 + 2);
    ASSERT_EQ(mincore(pPage, cb, resident.data()), 0);
    std::thread([&] { tex = nullptr; }).join();
    errno = 0;
    EXPECT_EQ(mincore(pPage, cb, resident.data()), -1);
    EXPECT_EQ(errno, ENOMEM) << "the texture's pages are still mapped";
}

// Each fault returns its HRESULT, writes no out-parameter and leaves no object behind.
TEST_F(DeviceTest, FaultsOnDemandFailCleanly)
{
    Make(8, 8);
    IDirect3DDevice9* d = m_pDevice.Get();
    const auto tex = MakeTexture(4, 4, TexelCode);
    const HRESULT hr = D3DERR_OUTOFVIDEOMEMORY;
    auto* sentinel = reinterpret_cast<void*>(0x5A5A);
    struct Case {
        D3D9Call call;
        std::function<HRESULT(void**)> run;
    };
    const Case cases[] = {
        {D3D9Call::CreateTexture,
         [&](void** out) {
             return d->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                     reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
         }},
        {D3D9Call::CreateVertexBuffer,
         [&](void** out) {
             return d->CreateVertexBuffer(6144, D3DUSAGE_DYNAMIC, kQuadFVF, D3DPOOL_DEFAULT,
                                          reinterpret_cast<IDirect3DVertexBuffer9**>(out), nullptr);
         }},
        {D3D9Call::CreateOffscreenPlainSurface,
         [&](void** out) {
             return d->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   reinterpret_cast<IDirect3DSurface9**>(out), nullptr);
         }},
        {D3D9Call::TextureLockRect,
         [&](void** out) {
             D3DLOCKED_RECT lr{0, *out};
             const HRESULT r = tex->LockRect(0, &lr, nullptr, 0);
             *out = lr.pBits;
             return r;
         }},
        {D3D9Call::VertexBufferLock, [&](void** out) { return m_pQuad->Lock(0, 96, out, 0); }},
        {D3D9Call::SurfaceLockRect,
         [&](void** out) {
             D3DLOCKED_RECT lr{0, *out};
             const HRESULT r = m_pReadback->LockRect(&lr, nullptr, D3DLOCK_READONLY);
             *out = lr.pBits;
             return r;
         }},
        {D3D9Call::Clear, [&](void**) { return d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); }},
        {D3D9Call::GetBackBuffer,
         [&](void** out) {
             return d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO,
                                     reinterpret_cast<IDirect3DSurface9**>(out));
         }},
        {D3D9Call::GetRenderTargetData,
         [&](void**) {
             ComPtr<IDirect3DSurface9> back;
             EXPECT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()),
                       D3D_OK);
             return d->GetRenderTargetData(back.Get(), m_pReadback.Get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call));
        const long live = LiveD3D9ObjectCountForTesting();
        SetD3D9CallFailsForTesting(c.call, hr, 0, 1);
        void* out = sentinel;
        EXPECT_EQ(c.run(&out), hr);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(LiveD3D9ObjectCountForTesting(), live);
        // The fault was for one call only: the next one works (and is undone again).
        EXPECT_EQ(c.run(&out), D3D_OK);
        if (c.call == D3D9Call::TextureLockRect) {
            EXPECT_EQ(tex->UnlockRect(0), D3D_OK);
        }
        if (c.call == D3D9Call::VertexBufferLock) {
            EXPECT_EQ(m_pQuad->Unlock(), D3D_OK);
        }
        if (c.call == D3D9Call::SurfaceLockRect) {
            EXPECT_EQ(m_pReadback->UnlockRect(), D3D_OK);
        }
        if (c.call == D3D9Call::CreateTexture || c.call == D3D9Call::CreateVertexBuffer ||
            c.call == D3D9Call::CreateOffscreenPlainSurface || c.call == D3D9Call::GetBackBuffer)
            static_cast<IUnknown*>(out)->Release();
    }
    // State calls: a failed one leaves the state as it was.
    SetD3D9CallFailsForTesting(D3D9Call::SetRenderState, D3DERR_DRIVERINTERNALERROR, 0, 1);
    EXPECT_EQ(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3DERR_DRIVERINTERNALERROR);
    DWORD value = 0;
    ASSERT_EQ(d->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD{D3DCULL_NONE});
    SetD3D9CallFailsForTesting(D3D9Call::SetTextureStageState, D3DERR_DRIVERINTERNALERROR, 0, 1);
    EXPECT_EQ(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3DERR_DRIVERINTERNALERROR);
    ASSERT_EQ(d->GetTextureStageState(0, D3DTSS_COLOROP, &value), D3D_OK);
    EXPECT_EQ(value, DWORD{D3DTOP_SELECTARG1});
    SetD3D9CallFailsForTesting(D3D9Call::SetTransform, D3DERR_DRIVERINTERNALERROR, 0, 1);
    D3DXMATRIX m, got;
    D3DXMatrixTranslation(&m, 1, 2, 3);
    EXPECT_EQ(d->SetTransform(D3DTS_VIEW, &m), D3DERR_DRIVERINTERNALERROR);
    ASSERT_EQ(d->GetTransform(D3DTS_VIEW, &got), D3D_OK);
    EXPECT_EQ(got, IdentityMatrix());

    // Skipping: the third texture fails, the first two are made.
    SetD3D9CallFailsForTesting(D3D9Call::CreateTexture, E_OUTOFMEMORY, 2);
    for (int n = 0; n < 3; ++n) {
        ComPtr<IDirect3DTexture9> t;
        EXPECT_EQ(d->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                   t.ReleaseAndGetAddressOf(), nullptr),
                  n < 2 ? D3D_OK : E_OUTOFMEMORY);
    }
}

TEST_F(DeviceTest, CreationFaultsForChosenModes)
{
    m_hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    SetDirect3DCreate9FailsForTesting(true);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    SetDirect3DCreate9FailsForTesting(false);
    m_pD3D = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
    ASSERT_TRUE(m_pD3D);
    SetCreateDeviceFailsForTesting(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING,
                                   D3DERR_NOTAVAILABLE);
    const long live = LiveD3D9ObjectCountForTesting();
    for (const DWORD mode : {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING}) {
        D3DPRESENT_PARAMETERS pp = CompositorParameters();
        EXPECT_EQ(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, mode, &pp,
                                       m_pDevice.ReleaseAndGetAddressOf()),
                  D3DERR_NOTAVAILABLE);
        EXPECT_FALSE(m_pDevice);
        EXPECT_EQ(LiveD3D9ObjectCountForTesting(), live);
    }
    D3DPRESENT_PARAMETERS pp = CompositorParameters();
    EXPECT_EQ(
        m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                             &pp, m_pDevice.ReleaseAndGetAddressOf()),
        D3D_OK);
}

// As on a real device, only the copy swap effect keeps the frame through Present: after a
// discarding or flipping present the back buffer holds other pixels, queued draws included, and
// the next frame is drawn as usual.
TEST_F(DeviceTest, PresentKeepsTheFrameOnlyWithTheCopySwapEffect)
{
    const struct {
        D3DSWAPEFFECT effect;
        bool bKept;
    } cases[] = {{D3DSWAPEFFECT_DISCARD, false}, {D3DSWAPEFFECT_FLIP, false}, {D3DSWAPEFFECT_COPY, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "swap effect " << c.effect);
        m_swapEffect = c.effect;
        Make(4, 20);
        {
            const auto tex = MakeTexture(4, 20, TexelCode);
            QuadVertex q[4];
            LayerQuad(q, 255);
            for (int frame = 0; frame < 2; ++frame) {
                Clear(0xFF112233);
                Draw(q, IdentityMatrix(), tex.Get());
                const std::vector<std::uint32_t> drawn = ReadBack();
                ASSERT_EQ(At(drawn, 1, 1), TexelCode(1, 18)) << "the layer fills the frame";
                ASSERT_EQ(m_pDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
                const std::vector<std::uint32_t> presented = ReadBack();
                if (c.bKept) {
                    EXPECT_EQ(presented, drawn);
                } else {
                    for (UINT y = 0; y < m_nHeight; ++y)
                        for (UINT x = 0; x < m_nWidth; ++x)
                            EXPECT_NE(At(presented, x, y), At(drawn, x, y)) << x << ", " << y;
                }
            }
        }
        TearDown();
    }
}

// A lost device: read-back and Present report the loss, drawing calls go on and do nothing.
TEST_F(DeviceTest, LostDeviceFailsPresentAndReadBack)
{
    Make(4, 4);
    Clear(0xFF112233);
    LoseDeviceForTesting(m_pDevice.Get());
    EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    EXPECT_EQ(m_pDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    ComPtr<IDirect3DSurface9> back;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(m_pDevice->GetRenderTargetData(back.Get(), m_pReadback.Get()), D3DERR_DEVICELOST);
}

// The device's drawing threads start with it and are stopped and joined when its last reference
// goes, also when it is kept alive by a resource; a device whose threads cannot all be started
// is not made and leaves no thread behind.
TEST_F(DeviceTest, DrawingThreadsLiveExactlyAsLongAsTheDevice)
{
    const int before = LiveWorkerThreadCountForTesting();
    SetDeviceThreadsForTesting(8);
    Make(16, 16);
    EXPECT_EQ(DeviceThreadsForTesting(m_pDevice.Get()), 8);
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before + 7);
    auto tex = MakeTexture(4, 4, TexelCode);
    m_pQuad = nullptr;
    m_pReadback = nullptr;
    m_pDevice = nullptr;  // the texture keeps the device, and so its threads
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before + 7);
    tex = nullptr;
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before);

    const long live = LiveD3D9ObjectCountForTesting();
    SetWorkerThreadStartFailsForTesting(4);  // three workers start, the fourth does not
    D3DPRESENT_PARAMETERS pp = CompositorParameters();
    EXPECT_EQ(
        m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                             &pp, m_pDevice.ReleaseAndGetAddressOf()),
        E_OUTOFMEMORY);
    EXPECT_FALSE(m_pDevice);
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before);
    EXPECT_EQ(LiveD3D9ObjectCountForTesting(), live);

    SetDeviceThreadsForTesting(1);  // the calling thread alone
    pp = CompositorParameters();
    ASSERT_EQ(
        m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                             &pp, m_pDevice.ReleaseAndGetAddressOf()),
        D3D_OK);
    EXPECT_EQ(DeviceThreadsForTesting(m_pDevice.Get()), 1);
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before);
}

// A device that draws a scene of half-transparent layers over most of the frame.
class BusyDevice : public DeviceFixture {
protected:
    void DrawScene(IDirect3DTexture9* tex, int layers)
    {
        Clear(0xFF102030);
        for (int k = 0; k < layers; ++k) {
            QuadVertex q[4];
            LayerQuad(q, BYTE(60 + 20 * k));
            D3DXMATRIX sc;
            D3DXMatrixScaling(&sc, 1.0f - 0.05f * float(k), 1.0f, 1);
            Draw(q, AboutCentre(sc), tex, FALSE);
        }
    }
};

// A read-back that fails with draws queued draws nothing and loses nothing: the next one gives
// the picture a device drawing on one thread gives.
TEST_F(BusyDevice, AFailedReadBackKeepsTheQueuedScene)
{
    SetDeviceThreadsForTesting(1);
    Make(96, 64);
    auto tex = MakeTexture(96, 64, TexelCode);
    DrawScene(tex.Get(), 6);
    const auto expected = ReadBack();
    tex = nullptr;
    TearDown();

    SetDeviceThreadsForTesting(8);
    SetBandRowsForTesting(3);
    Make(96, 64);
    tex = MakeTexture(96, 64, TexelCode);
    DrawScene(tex.Get(), 6);
    SetD3D9CallFailsForTesting(D3D9Call::GetRenderTargetData, E_FAIL, 0, 1);
    ComPtr<IDirect3DSurface9> back;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(m_pDevice->GetRenderTargetData(back.Get(), m_pReadback.Get()), E_FAIL);
    EXPECT_EQ(ReadBack(), expected);
}

// A read-back by rows hands every row over once, with the pixels the surface then holds, on any
// number of threads and bands of any height: rows the layers draw, rows they leave cleared, and
// rows of a frame read back again with nothing drawn since. A read-back that fails hands none.
TEST_F(BusyDevice, ReadBackByRowsHandsOverEveryRowOnceAsTheSurfaceHoldsIt)
{
    struct Rows {
        UINT nWidth = 0;
        std::vector<int> calls;
        std::vector<std::uint32_t> pixels;
        static void Take(void* p, int y, const BYTE* pRow)
        {
            auto& r = *static_cast<Rows*>(p);
            ++r.calls[std::size_t(y)];
            std::memcpy(&r.pixels[std::size_t(y) * r.nWidth], pRow, r.nWidth * 4);
        }
    };
    struct Case {
        int nThreads, nBandRows;
    };
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{8, 1}, Case{3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.nThreads << " threads, bands of " << c.nBandRows);
        SetDeviceThreadsForTesting(c.nThreads);
        SetBandRowsForTesting(c.nBandRows);
        Make(96, 64);
        auto tex = MakeTexture(96, 64, TexelCode);
        ComPtr<IDirect3DSurface9> back;
        ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()),
                  D3D_OK);
        for (int frame = 0; frame < 3; ++frame) {
            if (frame < 2) {
                Clear(0xFF102030);
                QuadVertex q[4];
                LayerQuad(q, BYTE(90 + 100 * frame));
                D3DXMATRIX sc;
                D3DXMatrixScaling(&sc, 0.7f, 0.5f, 1);  // the upper and lower rows stay cleared
                Draw(q, AboutCentre(sc), tex.Get(), FALSE);
            }
            Rows rows;
            rows.nWidth = m_nWidth;
            rows.calls.assign(m_nHeight, 0);
            rows.pixels.assign(std::size_t{m_nWidth} * m_nHeight, 0);
            ASSERT_EQ(
                GetRenderTargetDataByRows(m_pDevice.Get(), back.Get(), m_pReadback.Get(), &Rows::Take, &rows),
                D3D_OK);
            EXPECT_EQ(rows.calls, std::vector<int>(m_nHeight, 1));
            EXPECT_EQ(rows.pixels, ReadBack());
        }
        Rows none;
        none.nWidth = m_nWidth;
        none.calls.assign(m_nHeight, 0);
        none.pixels.assign(std::size_t{m_nWidth} * m_nHeight, 0);
        SetD3D9CallFailsForTesting(D3D9Call::GetRenderTargetData, E_FAIL, 0, 1);
        EXPECT_EQ(
            GetRenderTargetDataByRows(m_pDevice.Get(), back.Get(), m_pReadback.Get(), &Rows::Take, &none),
            E_FAIL);
        EXPECT_EQ(none.calls, std::vector<int>(m_nHeight, 0));
        tex = nullptr;
        back = nullptr;
        TearDown();
    }
}

// A frame drawn into the caller's memory holds what a read-back gives for the same scene, on any
// number of threads and bands: rows the layers draw, rows left cleared, and rows that lived in a
// read-back surface since an earlier read-back; the gaps between the caller's rows are left alone.
// The back buffer is discarded afterwards, as a discarding present leaves it. Refused arguments
// and a failed read-back write nothing and keep the queued scene.
TEST_F(BusyDevice, FrameIntoCallerMemoryIsTheReadBackAndDiscardsTheBackBuffer)
{
    constexpr std::uint32_t kGap = 0xDEADBEEF;
    // Clear, one layer, a read-back (its rows then live in the read-back surface), another layer.
    auto drawScene = [&](IDirect3DTexture9* tex, IDirect3DSurface9* back) {
        Clear(0xFF102030);
        QuadVertex q[4];
        LayerQuad(q, 120);
        D3DXMATRIX sc;
        D3DXMatrixScaling(&sc, 0.7f, 0.5f, 1);  // the upper and lower rows stay cleared
        Draw(q, AboutCentre(sc), tex, FALSE);
        ASSERT_EQ(m_pDevice->GetRenderTargetData(back, m_pReadback.Get()), D3D_OK);
        LayerQuad(q, 200);
        D3DXMatrixScaling(&sc, 0.3f, 0.3f, 1);
        Draw(q, AboutCentre(sc), tex, FALSE);
    };
    struct Case {
        int nThreads, nBandRows;
    };
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{8, 1}}) {
        SCOPED_TRACE(testing::Message() << c.nThreads << " threads, bands of " << c.nBandRows);
        SetDeviceThreadsForTesting(c.nThreads);
        SetBandRowsForTesting(c.nBandRows);
        Make(96, 64);
        auto tex = MakeTexture(96, 64, TexelCode);
        ComPtr<IDirect3DSurface9> back;
        ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()),
                  D3D_OK);
        drawScene(tex.Get(), back.Get());
        const auto expected = ReadBack();

        const std::size_t pitchPixels = m_nWidth + 3;
        std::vector<std::uint32_t> memory(pitchPixels * m_nHeight, kGap);
        auto* pBits = reinterpret_cast<BYTE*>(memory.data());
        const std::int64_t pitch = std::int64_t(pitchPixels) * 4;
        drawScene(tex.Get(), back.Get());
        EXPECT_EQ(
            GetRenderTargetDataIntoAndDiscard(m_pDevice.Get(), back.Get(), m_pReadback.Get(), nullptr, pitch),
            D3DERR_INVALIDCALL);
        EXPECT_EQ(GetRenderTargetDataIntoAndDiscard(m_pDevice.Get(), back.Get(), m_pReadback.Get(), pBits,
                                                    std::int64_t(m_nWidth) * 4 - 1),
                  D3DERR_INVALIDCALL);
        SetD3D9CallFailsForTesting(D3D9Call::GetRenderTargetData, E_FAIL, 0, 1);
        EXPECT_EQ(
            GetRenderTargetDataIntoAndDiscard(m_pDevice.Get(), back.Get(), m_pReadback.Get(), pBits, pitch),
            E_FAIL);
        EXPECT_EQ(memory, std::vector<std::uint32_t>(memory.size(), kGap));
        ASSERT_EQ(
            GetRenderTargetDataIntoAndDiscard(m_pDevice.Get(), back.Get(), m_pReadback.Get(), pBits, pitch),
            D3D_OK);
        std::vector<std::uint32_t> rows;
        for (UINT y = 0; y < m_nHeight; ++y) {
            const std::uint32_t* pRow = &memory[y * pitchPixels];
            rows.insert(rows.end(), pRow, pRow + m_nWidth);
            EXPECT_EQ(std::vector<std::uint32_t>(pRow + m_nWidth, pRow + pitchPixels),
                      std::vector<std::uint32_t>(3, kGap))
                << "row " << y;
        }
        EXPECT_EQ(rows, expected);
        // Discarded: the bands a discarding present leaves, whatever was drawn.
        const auto after = ReadBack();
        EXPECT_EQ(At(after, 0, 0), 0xFFFF00FFu);
        EXPECT_EQ(At(after, m_nWidth / 2, 8), 0xFF00FF00u);
        tex = nullptr;
        back = nullptr;
        TearDown();
    }
}

// The device lost from another thread while frames are drawn and read back on several threads:
// every read-back either gives the whole picture or reports the loss, and once lost it stays so.
TEST_F(BusyDevice, LossWhileDrawingIsReportedCleanly)
{
    SetDeviceThreadsForTesting(1);
    Make(160, 120);
    auto tex = MakeTexture(160, 120, TexelCode);
    DrawScene(tex.Get(), 8);
    const auto expected = ReadBack();
    tex = nullptr;
    TearDown();

    SetDeviceThreadsForTesting(8);
    Make(160, 120);
    tex = MakeTexture(160, 120, TexelCode);
    ComPtr<IDirect3DSurface9> back;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
    std::atomic<int> frames{0};
    std::thread loser([&] {
        while (frames.load() < 5) std::this_thread::yield();
        LoseDeviceForTesting(m_pDevice.Get());
    });
    bool lost = false;
    for (int n = 0; n < 200 && !lost; ++n) {
        DrawScene(tex.Get(), 8);
        const HRESULT hr = m_pDevice->GetRenderTargetData(back.Get(), m_pReadback.Get());
        if (hr == D3DERR_DEVICELOST) {
            lost = true;
        } else {
            ASSERT_EQ(hr, D3D_OK);
            D3DLOCKED_RECT lr;
            ASSERT_EQ(m_pReadback->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            std::vector<std::uint32_t> got(expected.size());
            for (UINT y = 0; y < m_nHeight; ++y)
                std::memcpy(&got[std::size_t{y} * m_nWidth], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch,
                            m_nWidth * 4);
            ASSERT_EQ(m_pReadback->UnlockRect(), D3D_OK);
            // A frame drawn while the loss came in may lack layers drawn after it; one drawn whole
            // is the expected picture.
            if (frames.load() < 5) {
                EXPECT_EQ(got, expected);
            }
        }
        ++frames;
    }
    loser.join();
    EXPECT_TRUE(lost);
    EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_pDevice->GetRenderTargetData(back.Get(), m_pReadback.Get()), D3DERR_DEVICELOST);
}

// Read-back into a surface whose rows are padded: each row lands at its own pitch and the
// padding keeps its bytes; textures get the padding too and are sampled at their pitch.
TEST_F(DeviceTest, PaddedPitchesAreHonoured)
{
    SetPitchPaddingForTesting(12);
    Make(5, 3, true);
    const auto tex = MakeTexture(5, 3, TexelCode);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 5 * 4 + 12);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    ASSERT_EQ(m_pReadback->LockRect(&lr, nullptr, 0), D3D_OK);
    ASSERT_EQ(lr.Pitch, 5 * 4 + 12);
    std::memset(lr.pBits, 0xAB, std::size_t(lr.Pitch) * 3);
    ASSERT_EQ(m_pReadback->UnlockRect(), D3D_OK);

    QuadVertex q[4];
    LayerQuad(q, 255);
    Clear(0xFF000000);
    Draw(q, IdentityMatrix(), tex.Get());
    const auto f = ReadBack();
    for (UINT y = 0; y < 3; ++y)
        for (UINT x = 0; x < 5; ++x) EXPECT_EQ(At(f, x, y), TexelCode(x, y));
    ASSERT_EQ(m_pReadback->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < 3; ++y)
        for (int b = 20; b < lr.Pitch; ++b)
            EXPECT_EQ(static_cast<std::uint8_t*>(lr.pBits)[y * lr.Pitch + b], 0xAB)
                << "row " << y << " byte " << b;
    ASSERT_EQ(m_pReadback->UnlockRect(), D3D_OK);
}

TEST(RasterizerChoice, EnvironmentSwitchSelectsTheReferenceLoop)
{
    CD3D9TestScope scope;
    const char* saved = std::getenv("ORVALEN_NO_SIMD");
    const std::string keep = saved ? saved : "";
    ::setenv("ORVALEN_NO_SIMD", "1", 1);
    ResetD3D9TestHooksForTesting();
    EXPECT_TRUE(ReferenceRasterizerForTesting());
    ::setenv("ORVALEN_NO_SIMD", "0", 1);
    ResetD3D9TestHooksForTesting();
    EXPECT_FALSE(ReferenceRasterizerForTesting());
    SetReferenceRasterizerForTesting(true);
    EXPECT_TRUE(ReferenceRasterizerForTesting());
    // ORVALEN_NO_FAST_PATHS turns the fast-path rows off as well.
    const char* savedRows = std::getenv("ORVALEN_NO_FAST_PATHS");
    const std::string keepRows = savedRows ? savedRows : "";
    ::setenv("ORVALEN_NO_FAST_PATHS", "1", 1);
    ResetD3D9TestHooksForTesting();
    EXPECT_TRUE(ReferenceRasterizerForTesting());
    ::setenv("ORVALEN_NO_FAST_PATHS", "0", 1);
    ResetD3D9TestHooksForTesting();
    EXPECT_FALSE(ReferenceRasterizerForTesting());
    if (savedRows)
        ::setenv("ORVALEN_NO_FAST_PATHS", keepRows.c_str(), 1);
    else
        ::unsetenv("ORVALEN_NO_FAST_PATHS");
    if (saved)
        ::setenv("ORVALEN_NO_SIMD", keep.c_str(), 1);
    else
        ::unsetenv("ORVALEN_NO_SIMD");
    ResetD3D9TestHooksForTesting();
}

}  // namespace
