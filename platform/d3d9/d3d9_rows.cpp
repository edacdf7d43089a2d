// The device-independent helpers of d3d9.h, for any device: the system's, or ours for a device
// of another kind.
#include <cstdint>
#include <cstring>

#include "platform/d3d9/d3d9.h"

HRESULT GetRenderTargetDataThenRows(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                    IDirect3DSurface9* pDestSurface, void (*pfnRow)(void*, int, const BYTE*),
                                    void* pContext)
{
    if (!pDevice) return E_POINTER;
    HRESULT hr = pDevice->GetRenderTargetData(pRenderTarget, pDestSurface);
    if (FAILED(hr) || !pfnRow) return hr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    hr = pDestSurface->GetDesc(&desc);
    if (SUCCEEDED(hr)) hr = pDestSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    for (UINT y = 0; y < desc.Height; ++y)
        pfnRow(pContext, static_cast<int>(y),
               static_cast<const BYTE*>(locked.pBits) + std::int64_t{y} * locked.Pitch);
    return pDestSurface->UnlockRect();
}

HRESULT GetRenderTargetDataCopyAndDiscard(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                          IDirect3DSurface9* pDestSurface, BYTE* pBits, std::int64_t pitch)
{
    if (!pDevice || !pDestSurface) return E_POINTER;
    D3DSURFACE_DESC desc{};
    HRESULT hr = pDestSurface->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    const std::int64_t rowBytes = std::int64_t{desc.Width} * 4;
    if (!pBits || pitch < rowBytes) return D3DERR_INVALIDCALL;
    hr = pDevice->GetRenderTargetData(pRenderTarget, pDestSurface);
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(hr)) hr = pDestSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(pBits + std::int64_t{y} * pitch,
                    static_cast<const BYTE*>(locked.pBits) + std::int64_t{y} * locked.Pitch,
                    static_cast<std::size_t>(rowBytes));
    hr = pDestSurface->UnlockRect();
    if (FAILED(hr)) return hr;
    // The frame is the caller's now; what the back buffer holds after a present does not matter.
    (void)pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    return S_OK;
}

#ifdef _WIN32
// The system's devices draw on their own: the work runs on the calling thread, rows in order.
void RunOnDeviceThreads(IDirect3DDevice9* /*pDevice*/, int nTasks, void (*pfnTask)(void*, int, int),
                        void* pContext)
{
    for (int n = 0; n < nTasks; ++n) pfnTask(pContext, n, 0);
}

HRESULT SetTextureClampRect(IDirect3DDevice9* /*pDevice*/, const RECT* /*pRect*/)
{
    return E_NOTIMPL;
}

int DeviceThreadCount(IDirect3DDevice9* /*pDevice*/)
{
    return 1;
}

HRESULT GetRenderTargetDataByRows(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                  IDirect3DSurface9* pDestSurface, void (*pfnRow)(void*, int, const BYTE*),
                                  void* pContext)
{
    return GetRenderTargetDataThenRows(pDevice, pRenderTarget, pDestSurface, pfnRow, pContext);
}

HRESULT GetRenderTargetDataIntoAndDiscard(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                          IDirect3DSurface9* pDestSurface, BYTE* pBits, std::int64_t pitch)
{
    return GetRenderTargetDataCopyAndDiscard(pDevice, pRenderTarget, pDestSurface, pBits, pitch);
}
#endif
