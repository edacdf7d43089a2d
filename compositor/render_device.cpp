#include "compositor/render_device.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3dx9math.h"
#include "platform/win/win.h"

namespace {

// Vertex processing modes, most capable first: a device without hardware vertex processing
// still gets made, with a slower mode.
constexpr DWORD kVertexProcessingModes[] = {
    D3DCREATE_HARDWARE_VERTEXPROCESSING,
    D3DCREATE_MIXED_VERTEXPROCESSING,
    D3DCREATE_SOFTWARE_VERTEXPROCESSING,
};

HRESULT CreateDeviceWithFallback(RenderContext& render)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    // Width and height 0: the back buffer takes the hidden window's client size.

    HRESULT hr = E_FAIL;
    for (DWORD behaviour : kVertexProcessingModes) {
        D3DPRESENT_PARAMETERS attempt = pp;  // CreateDevice writes the sizes it chose back
        hr = render.m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, render.m_hWnd, behaviour,
                                         &attempt, &render.m_pDevice);
        if (SUCCEEDED(hr)) return hr;
        render.m_pDevice = nullptr;
    }
    return hr;
}

HRESULT CreateDeviceObjects(RenderContext& render, int width, int height)
{
    render.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (render.m_pD3D == nullptr) return E_FAIL;

    // Never shown; it gives the device its back-buffer size. Its result is not tested here: without
    // a window the device cannot be made and that failure is reported.
    render.m_hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                                    nullptr, nullptr, nullptr, nullptr);

    HRESULT hr = CreateDeviceWithFallback(render);
    if (FAILED(hr)) return hr;
    hr = SetFixedStates(render.m_pDevice);
    if (FAILED(hr)) return hr;
    if (render.m_pDevice == nullptr) return E_POINTER;
    hr = SetCamera(render.m_pDevice);
    if (FAILED(hr)) return hr;
    return render.m_pDevice->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                         D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                         &render.m_pReadback, nullptr);
}

// The perspective of a 1 x 1 view at z = 1, its corners on the viewport's outer pixel edges
// (MatrixHalfPixelOffset): each pixel of an untransformed layer samples its texel's centre.
D3DXMATRIX Projection(float height, const D3DVIEWPORT9& viewport)
{
    D3DXMATRIX m;
    D3DXMatrixPerspectiveLH(&m, 1.0f, height, 1.0f, 100.0f);
    MatrixHalfPixelOffset(&m, viewport.Width, viewport.Height);
    return m;
}

// The projection for the device's current viewport; the viewport's error if it cannot be read.
HRESULT SetViewProjection(IDirect3DDevice9* pDevice, float height)
{
    D3DVIEWPORT9 viewport{};
    const HRESULT hr = pDevice->GetViewport(&viewport);
    if (FAILED(hr)) return hr;
    if (viewport.Width == 0 || viewport.Height == 0) return E_UNEXPECTED;
    const D3DXMATRIX projection = Projection(height, viewport);
    // A device that refuses a transform keeps its own; the next frame sets it again.
    (void)pDevice->SetTransform(D3DTS_PROJECTION, &projection);
    return S_OK;
}

}  // namespace

HRESULT SetupScene(RenderContext& render, IDirect3DVertexBuffer9*& pQuadBuffer, LogoOverlay& logo, int width,
                   int height, std::span<const SceneLayer> layers)
{
    HRESULT hr = CreateRenderDevice(render, width, height);
    if (FAILED(hr)) return hr;
    hr = CreateQuadBuffer(render.m_pDevice, &pQuadBuffer);
    if (FAILED(hr)) return hr;
    for (const SceneLayer& layer : layers) {
        hr = CreateLayerTexture(render.m_pDevice, layer.ppTexture, layer.nWidth, layer.nHeight,
                                layer.bReducedLevels);
        if (FAILED(hr)) return hr;
    }
    if (render.m_pDevice == nullptr) return E_POINTER;

    hr = CreateLayerTexture(render.m_pDevice, &logo.m_pTexture, kLogoWidth, kLogoHeight);
    if (FAILED(hr)) return hr;
    return UploadFrame(logo.m_pTexture, LogoImage(), kLogoWidth, kLogoHeight);
}

HRESULT CreateRenderDevice(RenderContext& render, int width, int height)
{
    ReleaseRenderDevice(render);
    const HRESULT hr = CreateDeviceObjects(render, width, height);
    if (FAILED(hr)) ReleaseRenderDevice(render);
    return FAILED(hr) ? hr : S_OK;
}

void ReleaseRenderDevice(RenderContext& render)
{
    ReleaseSlot(render.m_pReadback);
    ReleaseSlot(render.m_pDevice);
    ReleaseSlot(render.m_pD3D);
    if (HWND hWnd = render.m_hWnd) {
        render.m_hWnd = nullptr;
        DestroyWindow(hWnd);
    }
}

HRESULT SetFixedStates(IDirect3DDevice9* pDevice)
{
    if (pDevice == nullptr) return E_POINTER;

    // Colour from the texture, opacity from the vertices' diffuse alpha, blended as
    // new * a + old * (1 - a); the texture's fourth byte and the diffuse colour never show.
    struct RenderState {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    struct StageState {
        D3DTEXTURESTAGESTATETYPE state;
        DWORD value;
    };
    constexpr RenderState kBlend[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    };
    constexpr StageState kStage0[] = {
        {D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {D3DTSS_COLORARG2, D3DTA_DIFFUSE},   {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
        {D3DTSS_ALPHAARG1, D3DTA_DIFFUSE},   {D3DTSS_ALPHAARG2, D3DTA_TEXTURE},
    };

    for (const RenderState& s : kBlend) {
        const HRESULT hr = pDevice->SetRenderState(s.state, s.value);
        if (FAILED(hr)) return hr;
    }
    for (const StageState& s : kStage0) {
        const HRESULT hr = pDevice->SetTextureStageState(0, s.state, s.value);
        if (FAILED(hr)) return hr;
    }
    return pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
}

HRESULT SetCamera(IDirect3DDevice9* pDevice)
{
    if (pDevice == nullptr) return E_POINTER;

    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    const D3DXVECTOR3 eye{0.0f, 0.0f, 0.0f};
    const D3DXVECTOR3 at{0.0f, 0.0f, 100.0f};
    const D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);

    // A device that refuses a transform keeps its own, which are the same identities; the first
    // frame sets the projection again in any case.
    (void)pDevice->SetTransform(D3DTS_WORLD, &world);
    (void)pDevice->SetTransform(D3DTS_VIEW, &view);
    (void)SetViewProjection(pDevice, 1.0f);
    return S_OK;
}

HRESULT SetProjection(RenderContext& render, bool mirror)
{
    if (render.m_pDevice == nullptr) return E_POINTER;
    // A negative view height turns y over: the scene's top row lands in the back buffer's last.
    return SetViewProjection(render.m_pDevice, mirror ? -1.0f : 1.0f);
}

HRESULT CreateLayerTexture(IDirect3DDevice9* pDevice, IDirect3DTexture9** ppTexture, int width, int height,
                           bool bReducedLevels)
{
    if (pDevice == nullptr || ppTexture == nullptr) return E_POINTER;
    ReleaseSlot(*ppTexture);
    if (width <= 0 || height <= 0) return E_INVALIDARG;
    // A texture that makes its own levels is asked for with 0 levels: all of them.
    const HRESULT hr =
        pDevice->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), bReducedLevels ? 0 : 1,
                               D3DUSAGE_DYNAMIC | (bReducedLevels ? D3DUSAGE_AUTOGENMIPMAP : 0),
                               D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, ppTexture, nullptr);
    if (FAILED(hr)) {
        ReleaseSlot(*ppTexture);
        return hr;
    }
    return S_OK;
}

bool HasReducedLevels(IDirect3DTexture9* pTexture)
{
    D3DSURFACE_DESC desc{};
    return pTexture != nullptr && SUCCEEDED(pTexture->GetLevelDesc(0, &desc)) &&
           (desc.Usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
}

HRESULT UploadFrame(IDirect3DTexture9* pTexture, const BYTE* pixels, int width, int height)
{
    if (pTexture == nullptr || pixels == nullptr) return E_POINTER;
    D3DSURFACE_DESC desc{};
    HRESULT hr = pTexture->GetLevelDesc(0, &desc);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT locked{};
    hr = pTexture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;

    // The frame and the texture agree in size unless the input was reconnected at another size
    // after the texture was made; then only the part they share is copied.
    const std::size_t srcStride = static_cast<std::size_t>(std::max(width, 0)) * 4;
    const UINT rows = std::min(desc.Height, static_cast<UINT>(std::max(height, 0)));
    const std::size_t rowBytes = std::min<std::size_t>(static_cast<std::size_t>(desc.Width) * 4, srcStride);
    auto* dst = static_cast<BYTE*>(locked.pBits);
    for (UINT r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * locked.Pitch, pixels + r * srcStride, rowBytes);

    (void)pTexture->UnlockRect(0);
    return S_OK;
}

HRESULT CreateQuadBuffer(IDirect3DDevice9* pDevice, IDirect3DVertexBuffer9** ppBuffer)
{
    if (pDevice == nullptr || ppBuffer == nullptr) return E_POINTER;
    ReleaseSlot(*ppBuffer);
    const HRESULT hr = pDevice->CreateVertexBuffer(kQuadBufferBytes, D3DUSAGE_DYNAMIC, kQuadVertexFvf,
                                                   D3DPOOL_DEFAULT, ppBuffer, nullptr);
    if (FAILED(hr)) {
        ReleaseSlot(*ppBuffer);
        return hr;
    }
    return S_OK;
}

HRESULT FillQuad(IDirect3DVertexBuffer9* pBuffer, const QuadVertex* vertices)
{
    if (pBuffer == nullptr || vertices == nullptr) return E_POINTER;
    void* data = nullptr;
    const HRESULT hr = pBuffer->Lock(0, kQuadBytes, &data, 0);
    if (FAILED(hr)) return hr;
    std::memcpy(data, vertices, kQuadBytes);
    return pBuffer->Unlock();
}

HRESULT ReadBackFrame(RenderContext& render, D3DLOCKED_RECT* pOut, void (*pfnRow)(void*, int, const BYTE*),
                      void* pContext)
{
    if (render.m_pDevice == nullptr || render.m_pReadback == nullptr || pOut == nullptr) return E_POINTER;

    IDirect3DSurface9* pBackBuffer = nullptr;
    HRESULT hr = render.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer);
    if (SUCCEEDED(hr))
        hr = GetRenderTargetDataByRows(render.m_pDevice, pBackBuffer, render.m_pReadback, pfnRow, pContext);
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(hr)) hr = render.m_pReadback->GetDesc(&desc);
    if (SUCCEEDED(hr)) hr = render.m_pReadback->LockRect(pOut, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK);
    ReleaseSlot(pBackBuffer);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SetWorld(RenderContext& render, const D3DMATRIX* pMatrix)
{
    if (render.m_pDevice == nullptr || pMatrix == nullptr) return E_POINTER;
    return render.m_pDevice->SetTransform(D3DTS_WORLD, pMatrix);
}

HRESULT SetDepthEnable(RenderContext& render, BOOL enable)
{
    if (render.m_pDevice == nullptr) return E_POINTER;
    const HRESULT hr = render.m_pDevice->SetRenderState(D3DRS_ZENABLE, static_cast<DWORD>(enable));
    return FAILED(hr) ? hr : S_OK;
}

HRESULT DrawQuad(RenderContext& render)
{
    if (render.m_pDevice == nullptr) return E_POINTER;
    return render.m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}
