// The Direct3D object, the device and its resources, backed by the software rasteriser.
//
// Reference counting: every object starts with one public reference. A resource holds one
// reference on its device while it has public references of its own, so GetDevice always works
// and the device lives as long as anything made with it. The device's own hold on a resource
// (bindings, the back buffer it owns) is an internal count that keeps the resource's memory but
// not the device, so there is no cycle: a resource is deleted when both counts are zero.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_hooks.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/mip_levels.h"
#include "platform/d3d9/rasterizer.h"
#include "platform/win/page_block.h"

namespace orvalen::d3d9 {
namespace {

constexpr UINT kMaxTextureSize = D3D9_MAX_TEXTURE_SIZE;
constexpr UINT kMaxSurfaceSize = 16384;
constexpr DWORD kKnownLockFlags =
    D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NOOVERWRITE | D3DLOCK_DISCARD | D3DLOCK_DONOTWAIT;
constexpr DWORD kPresentFlagDiscardDepthStencil = 0x00000002;

class CDevice;

// Counts a Direct3D object for LiveD3D9ObjectCountForTesting.
struct CLiveObject {
    CLiveObject() { ++LiveObjectCounter(); }
    ~CLiveObject() { --LiveObjectCounter(); }
    CLiveObject(const CLiveObject&) = delete;
    CLiveObject& operator=(const CLiveObject&) = delete;
};

// 32-bit pixels with a row pitch, the memory of textures and surfaces: zeros at first, on pages
// of their own (win::CPageBlock), as video memory is not the process's heap, on huge pages where
// the system gives them. Their pages fault in where they are first touched (drawn, cleared,
// uploaded into) rather than all at once as they are made: a mixer makes two frame-sized
// textures an input as streaming starts, and faulting them in there held up the whole start.
struct Image {
    win::CPageBlock bytes;
    UINT nWidth = 0;
    UINT nHeight = 0;
    INT nPitch = 0;

    // Allocates width x height pixels with the test padding; false when memory runs out.
    bool Allocate(UINT width, UINT height)
    {
        nWidth = width;
        nHeight = height;
        nPitch = static_cast<INT>(width * 4 + PitchPadding());
        return bytes.AllocateOnHugePages(static_cast<std::size_t>(nPitch) * height);
    }

    // The locked rectangle: the whole image, or pRect when it lies inside it.
    HRESULT Lock(D3DLOCKED_RECT* pLocked, const RECT* pRect)
    {
        LONG left = 0, top = 0;
        if (pRect) {
            if (pRect->left < 0 || pRect->top < 0 || pRect->left >= pRect->right ||
                pRect->top >= pRect->bottom || pRect->right > static_cast<LONG>(nWidth) ||
                pRect->bottom > static_cast<LONG>(nHeight))
                return D3DERR_INVALIDCALL;
            left = pRect->left;
            top = pRect->top;
        }
        pLocked->Pitch = nPitch;
        pLocked->pBits =
            bytes.Data() + static_cast<std::size_t>(top) * nPitch + static_cast<std::size_t>(left) * 4;
        return D3D_OK;
    }
};

// Public and internal counts of a resource (see the top of the file).
template <typename Interface>
class CResource : public Interface, private CLiveObject {
public:
    CResource(CDevice* pDevice, bool bPublic);

    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;

    void InternalAddRef() { ++m_cInternal; }
    void InternalRelease()
    {
        if (--m_cInternal == 0 && m_cPublic.load() == 0) delete this;
    }
    CDevice* Device() const { return m_pDevice; }

protected:
    virtual ~CResource() = default;

    // QueryInterface for IUnknown, IDirect3DResource9 and the given interfaces.
    HRESULT QueryFor(REFIID riid, void** ppv, std::initializer_list<const IID*> iids)
    {
        if (!ppv) return E_POINTER;
        bool known = riid == IID_IUnknown || riid == IID_IDirect3DResource9;
        for (const IID* iid : iids) known = known || riid == *iid;
        if (!known) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<long> m_cPublic;
    std::atomic<long> m_cInternal{0};
    CDevice* const m_pDevice;
};

// An image as the level reduction sees it.
MipLevel LevelOf(const Image& image)
{
    return MipLevel{image.bytes.Data(), image.nPitch, image.nWidth, image.nHeight};
}

// The number of levels of a full chain down to 1 x 1.
UINT FullChainLevels(UINT width, UINT height)
{
    UINT n = 1;
    while ((width | height) >> n) ++n;
    return n;
}

class CTexture final : public CResource<IDirect3DTexture9> {
public:
    CTexture(CDevice* pDevice, D3DFORMAT format, DWORD usage, UINT levels)
        : CResource(pDevice, true), m_format(format), m_dwUsage(usage), m_levels(levels)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryFor(riid, ppv, {&IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
    }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override
    {
        return AutoGen() ? 1 : static_cast<DWORD>(m_levels.size());
    }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override
    {
        if (!AutoGen() || m_bLocked) return;
        BeforeWrite();
        for (std::size_t n = 1; n < m_levels.size(); ++n)
            ReduceLevel(LevelOf(m_levels[n - 1]), LevelOf(m_levels[n]));
        m_bSubLevelsStale = false;
    }

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override
    {
        if (Level >= GetLevelCount() || !pDesc) return D3DERR_INVALIDCALL;
        const Image& img = m_levels[Level];
        *pDesc = D3DSURFACE_DESC{m_format, D3DRTYPE_SURFACE, m_dwUsage,  D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE,
                                 0,        img.nWidth,       img.nHeight};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                       DWORD Flags) override
    {
        if (Level >= GetLevelCount() || !pLockedRect || m_bLocked || (Flags & ~kKnownLockFlags))
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::TextureLockRect); FAILED(hr)) return hr;
        if (!(Flags & D3DLOCK_READONLY)) BeforeWrite();
        D3DLOCKED_RECT locked;
        const HRESULT hr = m_levels[Level].Lock(&locked, pRect);
        if (FAILED(hr)) return hr;
        *pLockedRect = locked;
        m_bLocked = true;
        m_nLockedLevel = Level;
        m_bLockWrites = !(Flags & D3DLOCK_READONLY);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override
    {
        if (!m_bLocked || Level != m_nLockedLevel) return D3DERR_INVALIDCALL;
        m_bLocked = false;
        if (m_bLockWrites && AutoGen()) m_bSubLevelsStale = true;
        return D3D_OK;
    }

    // Allocates every level; false when memory runs out.
    bool Allocate(UINT width, UINT height)
    {
        for (std::size_t n = 0; n < m_levels.size(); ++n)
            if (!m_levels[n].Allocate(std::max(1u, width >> n), std::max(1u, height >> n))) return false;
        return true;
    }
    // Before a draw samples the texture's smaller levels: the levels a texture makes itself are
    // made (a draw without mipmaps samples level 0 alone and leaves them to later), on the
    // device's workers (see ReduceLevelOnWorkers below).
    void PrepareForDraw(bool samplesSubLevels);
    bool AutoGen() const { return (m_dwUsage & D3DUSAGE_AUTOGENMIPMAP) != 0; }
    bool HasAlpha() const { return m_format == D3DFMT_A8R8G8B8; }

    const D3DFORMAT m_format;
    const DWORD m_dwUsage;
    std::vector<Image> m_levels;  // level 0 first
    bool m_bLocked = false;

private:
    // Queued draws that read this texture are drawn before its pixels may change.
    void BeforeWrite();

    UINT m_nLockedLevel = 0;
    bool m_bLockWrites = false;
    bool m_bSubLevelsStale = false;  // level 0 was written since the smaller levels were made
};

class CSurface final : public CResource<IDirect3DSurface9> {
public:
    CSurface(CDevice* pDevice, bool bPublic, D3DPOOL pool, DWORD usage)
        : CResource(pDevice, bPublic), m_pool(pool), m_dwUsage(usage)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryFor(riid, ppv, {&IID_IDirect3DSurface9});
    }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }

    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override
    {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = D3DSURFACE_DESC{D3DFMT_X8R8G8B8, D3DRTYPE_SURFACE, m_dwUsage, m_pool, D3DMULTISAMPLE_NONE, 0,
                                 m_image.nWidth,  m_image.nHeight};
        return D3D_OK;
    }
    // Only system-memory surfaces lock: the back buffer is not lockable.
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override
    {
        if (!pLockedRect || m_bLocked || m_pool != D3DPOOL_SYSTEMMEM || (Flags & ~kKnownLockFlags))
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::SurfaceLockRect); FAILED(hr)) return hr;
        if (!(Flags & D3DLOCK_READONLY)) BeforeWrite();
        D3DLOCKED_RECT locked;
        const HRESULT hr = m_image.Lock(&locked, pRect);
        if (FAILED(hr)) return hr;
        *pLockedRect = locked;
        m_bLocked = true;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect() override
    {
        if (!m_bLocked) return D3DERR_INVALIDCALL;
        m_bLocked = false;
        return D3D_OK;
    }

    const D3DPOOL m_pool;
    const DWORD m_dwUsage;
    Image m_image;
    bool m_bLocked = false;

private:
    // Rows of the back buffer that live in this surface go home before its pixels may change.
    void BeforeWrite();
};

class CVertexBuffer final : public CResource<IDirect3DVertexBuffer9> {
public:
    CVertexBuffer(CDevice* pDevice, DWORD usage, DWORD fvf)
        : CResource(pDevice, true), m_dwUsage(usage), m_dwFVF(fvf)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryFor(riid, ppv, {&IID_IDirect3DVertexBuffer9});
    }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }

    HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override
    {
        const std::size_t size = m_bytes.size();
        if (!ppbData || m_bLocked || (Flags & ~kKnownLockFlags) || OffsetToLock > size ||
            (SizeToLock != 0 && SizeToLock > size - OffsetToLock))
            return D3DERR_INVALIDCALL;
        if (OffsetToLock == size && !(OffsetToLock == 0 && SizeToLock == 0)) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::VertexBufferLock); FAILED(hr)) return hr;
        *ppbData = m_bytes.data() + OffsetToLock;
        m_bLocked = true;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        if (!m_bLocked) return D3DERR_INVALIDCALL;
        m_bLocked = false;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override
    {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA,
                                      D3DRTYPE_VERTEXBUFFER,
                                      m_dwUsage,
                                      D3DPOOL_DEFAULT,
                                      static_cast<UINT>(m_bytes.size()),
                                      m_dwFVF};
        return D3D_OK;
    }

    const DWORD m_dwUsage;
    const DWORD m_dwFVF;
    std::vector<std::uint8_t> m_bytes;
    bool m_bLocked = false;
};

// A binding of the device: holds an internal reference on a resource.
template <typename T>
class Binding {
public:
    Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() { Reset(nullptr); }
    void Reset(T* p)
    {
        if (p) p->InternalAddRef();
        if (T* old = std::exchange(m_p, p)) old->InternalRelease();
    }
    T* Get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// Layout of a vertex of a flexible vertex format: byte offsets of the parts we read.
struct VertexLayout {
    UINT cbSize = 0;
    int nDiffuse = -1;
    int nTexCoord = -1;
};

bool DescribeFVF(DWORD fvf, VertexLayout* pLayout)
{
    constexpr DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                            D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
    // Positions XYZ only (no pre-transformed or blended vertices), two-component coordinates.
    if ((fvf & ~known) || (fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ) return false;
    const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > 8) return false;
    VertexLayout layout;
    layout.cbSize = 12;
    if (fvf & D3DFVF_NORMAL) layout.cbSize += 12;
    if (fvf & D3DFVF_PSIZE) layout.cbSize += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        layout.nDiffuse = static_cast<int>(layout.cbSize);
        layout.cbSize += 4;
    }
    if (fvf & D3DFVF_SPECULAR) layout.cbSize += 4;
    if (texCount > 0) layout.nTexCoord = static_cast<int>(layout.cbSize);
    layout.cbSize += 8 * texCount;
    *pLayout = layout;
    return true;
}

struct DMatrix {
    double m[4][4];
};

DMatrix ToDouble(const D3DMATRIX& a)
{
    DMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][j];
    return r;
}

DMatrix Multiply(const DMatrix& a, const DMatrix& b)
{
    DMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

D3DMATRIX Identity()
{
    D3DMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// QueryInterface of an object that offers IUnknown and one interface of its own.
template <typename Interface>
HRESULT QueryOwnInterface(Interface* pSelf, REFIID riid, REFIID iidOwn, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != iidOwn) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = pSelf;
    pSelf->AddRef();
    return S_OK;
}

class CDirect3D9;

class CDevice final : public IDirect3DDevice9, private CLiveObject {
public:
    // Takes a reference on pD3D for its lifetime. The back buffer and depth buffer are made by
    // Initialize.
    CDevice(IDirect3D9* pD3D, HWND hWnd, const D3DPRESENT_PARAMETERS& params, DWORD dwBehaviorFlags)
        : m_pD3D(pD3D), m_hWnd(hWnd), m_params(params), m_dwBehaviorFlags(dwBehaviorFlags)
    {
        m_pD3D->AddRef();
    }

    HRESULT Initialize()
    {
        try {
            m_pWorkers = std::make_unique<win::CWorkerPool>(win::WorkerThreadCount());
        } catch (const std::system_error&) {
            return E_OUTOFMEMORY;  // no thread left over: the pool has stopped what it started
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        CSurface* pBack = new CSurface(this, false, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
        m_backBuffer.Reset(pBack);
        if (!pBack->m_image.Allocate(m_params.BackBufferWidth, m_params.BackBufferHeight))
            return D3DERR_OUTOFVIDEOMEMORY;
        try {
            m_pendingClear.assign(m_params.BackBufferHeight, 0);
            m_rowInSurface.assign(m_params.BackBufferHeight, 0);
        } catch (const std::bad_alloc&) {
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        if (m_params.EnableAutoDepthStencil && !m_depth.Allocate(static_cast<int>(m_params.BackBufferWidth),
                                                                 static_cast<int>(m_params.BackBufferHeight)))
            return D3DERR_OUTOFVIDEOMEMORY;
        SetInitialState();
        return D3D_OK;
    }

    void Lose() { m_bLost.store(true); }

    // See SetTextureClampRect in d3d9.h.
    HRESULT SetClampRect(const RECT* pRect)
    {
        if (pRect &&
            (pRect->left < 0 || pRect->top < 0 || pRect->right <= pRect->left || pRect->bottom <= pRect->top))
            return D3DERR_INVALIDCALL;
        m_bClampRect = pRect != nullptr;
        if (pRect) m_rcClamp = *pRect;
        return D3D_OK;
    }
    int Threads() const { return m_pWorkers ? m_pWorkers->Threads() : 0; }
    void RunOnWorkers(int nTasks, win::CWorkerPool::PfnTask pfnTask, void* pContext)
    {
        m_pWorkers->Run(nTasks, pfnTask, pContext);
    }
    DWORD BehaviorFlags() const { return m_dwBehaviorFlags; }
    D3DCOLOR LastClearColor() const { return m_crLastClear.load(); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOwnInterface<IDirect3DDevice9>(this, riid, IID_IDirect3DDevice9, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long n = --m_cRef;
        if (n == 0) {
            m_cRef = 1;  // stabilised: the bindings' releases below must not delete it twice
            delete this;
        }
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override
    {
        return m_bLost.load() ? D3DERR_DEVICELOST : D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override
    {
        if (!ppTexture || pSharedHandle || Width == 0 || Height == 0 || Width > kMaxTextureSize ||
            Height > kMaxTextureSize || (Usage & ~D3DUSAGE_AUTOGENMIPMAP) != D3DUSAGE_DYNAMIC ||
            (Format != D3DFMT_X8R8G8B8 && Format != D3DFMT_A8R8G8B8) || Pool != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        const UINT full = FullChainLevels(Width, Height);
        const bool autoGen = (Usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
        if (Levels > full || (autoGen && Levels > 1)) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::CreateTexture); FAILED(hr)) return hr;
        CTexture* p = new CTexture(this, Format, Usage, Levels == 0 || autoGen ? full : Levels);
        if (!p->Allocate(Width, Height)) {
            p->Release();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *ppTexture = p;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override
    {
        VertexLayout layout;
        if (!ppVertexBuffer || pSharedHandle || Length == 0 || Pool != D3DPOOL_DEFAULT ||
            !(Usage & D3DUSAGE_DYNAMIC) || (Usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY)))
            return D3DERR_INVALIDCALL;
        if (FVF != 0 && (!DescribeFVF(FVF, &layout) || Length < layout.cbSize)) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::CreateVertexBuffer); FAILED(hr)) return hr;
        CVertexBuffer* p = new CVertexBuffer(this, Usage, FVF);
        try {
            p->m_bytes.assign(Length, 0);
        } catch (const std::bad_alloc&) {
            p->Release();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *ppVertexBuffer = p;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                          D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override
    {
        if (!ppSurface || pSharedHandle || Width == 0 || Height == 0 || Width > kMaxSurfaceSize ||
            Height > kMaxSurfaceSize || Format != D3DFMT_X8R8G8B8 || Pool != D3DPOOL_SYSTEMMEM)
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::CreateOffscreenPlainSurface); FAILED(hr)) return hr;
        CSurface* p = new CSurface(this, true, D3DPOOL_SYSTEMMEM, 0);
        if (!p->m_image.Allocate(Width, Height)) {
            p->Release();
            return E_OUTOFMEMORY;
        }
        *ppSurface = p;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override
    {
        if (iSwapChain != 0 || iBackBuffer != 0 || Type != D3DBACKBUFFER_TYPE_MONO || !ppBackBuffer)
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::GetBackBuffer); FAILED(hr)) return hr;
        m_backBuffer.Get()->AddRef();
        *ppBackBuffer = m_backBuffer.Get();
        return D3D_OK;
    }

    // Copies the back buffer into a system-memory surface of the same size, row by row at each
    // surface's own pitch. Queued draws are drawn straight into the surface, and the rows they
    // drew stay there: the back buffer's rows then live in the surface (see m_pRowsIn) until
    // something needs them back, so a frame that is drawn and read back is written once.
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override
    {
        return ReadBack(pRenderTarget, pDestSurface, nullptr, nullptr);
    }

    // GetRenderTargetData, and pfnRow(pContext, y, row) for each row once the surface holds it
    // (see GetRenderTargetDataByRows in d3d9.h).
    HRESULT ReadBack(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface,
                     void (*pfnRow)(void*, int, const BYTE*), void* pContext)
    {
        auto* pDest = dynamic_cast<CSurface*>(pDestSurface);
        const Image& src = m_backBuffer.Get()->m_image;
        if (!pRenderTarget || pRenderTarget != m_backBuffer.Get() || !pDest || pDest->Device() != this ||
            pDest->m_pool != D3DPOOL_SYSTEMMEM || pDest->m_bLocked || pDest->m_image.nWidth != src.nWidth ||
            pDest->m_image.nHeight != src.nHeight)
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::GetRenderTargetData); FAILED(hr)) return hr;
        if (m_bLost.load()) return D3DERR_DEVICELOST;
        if (m_pRowsIn && m_pRowsIn != pDest) BringRowsBack();
        Image& dst = pDest->m_image;
        RasterTarget target = BackBufferTarget();
        target.pBits = dst.bytes.Data();
        target.cbPitch = dst.nPitch;
        // Every row is copied, drawn and finished (and handed to pfnRow) by the thread of its
        // band, while it is in that thread's cache.
        ReadBackRows rows{this, &src, &dst, pfnRow, pContext};
        const DrawQueue::RowHooks hooks{&ReadBackRows::Before, &ReadBackRows::After, &rows};
        m_drawQueue.Flush(target, m_pWorkers.get(), &hooks);
        ReleaseQueuedTextures();
        const bool any = std::find(m_rowInSurface.begin(), m_rowInSurface.end(), 1) != m_rowInSurface.end();
        if (any && m_pRowsIn != pDest) {
            pDest->InternalAddRef();
            m_pRowsIn = pDest;
        } else if (!any) {
            ForgetRowsIn();
        }
        return D3D_OK;
    }

    // The back buffer's frame drawn into caller memory, then the back buffer discarded (see
    // GetRenderTargetDataIntoAndDiscard in d3d9.h).
    HRESULT ReadBackIntoAndDiscard(IDirect3DSurface9* pRenderTarget, std::uint8_t* pBits, std::int64_t pitch)
    {
        if (!pRenderTarget || pRenderTarget != m_backBuffer.Get() || !pBits ||
            pitch < static_cast<std::int64_t>(RowBytes()))
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::GetRenderTargetData); FAILED(hr)) return hr;
        if (m_bLost.load()) return D3DERR_DEVICELOST;
        BringRowsBack();
        RasterTarget target = BackBufferTarget();
        target.pBits = pBits;
        target.cbPitch = pitch;
        IntoRows rows{this, &m_backBuffer.Get()->m_image, pBits, pitch};
        const DrawQueue::RowHooks hooks{&IntoRows::Before, &IntoRows::After, &rows};
        m_drawQueue.Flush(target, m_pWorkers.get(), &hooks);
        ReleaseQueuedTextures();
        SpoilBackBuffer();
        return D3D_OK;
    }

    // The per-row work of drawing into caller memory: the memory starts each row as the back
    // buffer holds it, and a row nothing drew on takes its pending clear.
    struct IntoRows {
        CDevice* pDevice;
        const Image* pSrc;
        std::uint8_t* pBits;
        std::int64_t nPitch;
        std::uint8_t* Row(int y) const { return pBits + nPitch * y; }
        static void Before(void* p, int y)
        {
            const auto& r = *static_cast<const IntoRows*>(p);
            if (r.pDevice->m_pendingClear[y] == 0)
                std::memcpy(r.Row(y), CDevice::Row(*r.pSrc, static_cast<UINT>(y)), r.pDevice->RowBytes());
        }
        static void After(void* p, int y)
        {
            const auto& r = *static_cast<const IntoRows*>(p);
            if (const std::uint32_t pending = r.pDevice->m_pendingClear[y]; pending != 0)
                FillPixels(reinterpret_cast<std::uint32_t*>(r.Row(y)), r.pSrc->nWidth, pending);
        }
    };

    // The per-row work of a read-back, around the drawing of each row.
    struct ReadBackRows {
        CDevice* pDevice;
        const Image* pSrc;
        Image* pDst;
        void (*pfnRow)(void*, int, const BYTE*);  // the caller's, or null
        void* pContext;
        // What the draws go over: a row that only the back buffer holds is copied first.
        static void Before(void* p, int y)
        {
            const auto& r = *static_cast<const ReadBackRows*>(p);
            if (r.pDevice->m_pendingClear[y] == 0 && !r.pDevice->m_rowInSurface[y])
                std::memcpy(Row(*r.pDst, y), Row(*r.pSrc, y), r.pDevice->RowBytes());
        }
        // A row still cleared and not drawn keeps its pending clear; any other now lives in dst.
        static void After(void* p, int y)
        {
            const auto& r = *static_cast<const ReadBackRows*>(p);
            if (const std::uint32_t pending = r.pDevice->m_pendingClear[y]; pending != 0) {
                FillPixels(reinterpret_cast<std::uint32_t*>(Row(*r.pDst, y)), r.pSrc->nWidth, pending);
                r.pDevice->m_rowInSurface[y] = 0;
            } else {
                r.pDevice->m_rowInSurface[y] = 1;
            }
            if (r.pfnRow) r.pfnRow(r.pContext, y, Row(*r.pDst, static_cast<UINT>(y)));
        }
    };

    // Gives the back buffer back every row that lives in m_pRowsIn: before anything draws on the
    // back buffer, clears part of a row, or writes into that surface.
    void BringRowsBack()
    {
        if (!m_pRowsIn) return;
        Image& src = m_pRowsIn->m_image;
        Image& back = m_backBuffer.Get()->m_image;
        for (UINT y = 0; y < back.nHeight; ++y)
            if (m_rowInSurface[y]) std::memcpy(Row(back, y), Row(src, y), RowBytes());
        ForgetRowsIn();
    }

    // No row lives in a surface any more (it was brought back, or overwritten as a whole).
    void ForgetRowsIn()
    {
        std::fill(m_rowInSurface.begin(), m_rowInSurface.end(), 0);
        if (CSurface* p = std::exchange(m_pRowsIn, nullptr)) p->InternalRelease();
    }

    // A system-memory surface is about to be written by its owner.
    void BeforeSurfaceWrite(const CSurface* pSurface)
    {
        if (pSurface == m_pRowsIn) BringRowsBack();
    }

    static std::uint8_t* Row(Image& img, UINT y)
    {
        return img.bytes.Data() + static_cast<std::size_t>(y) * img.nPitch;
    }
    static const std::uint8_t* Row(const Image& img, UINT y)
    {
        return img.bytes.Data() + static_cast<std::size_t>(y) * img.nPitch;
    }
    std::size_t RowBytes() const { return std::size_t{m_backBuffer.Get()->m_image.nWidth} * 4; }

    // Draws what is queued now, before anything reads the target or changes what a queued
    // draw reads. A lost device draws nothing.
    void FlushDraws()
    {
        if (m_drawQueue.Empty()) return;
        if (m_bLost.load()) {
            m_drawQueue.Discard();
        } else {
            BringRowsBack();
            m_drawQueue.Flush(BackBufferTarget(), m_pWorkers.get());
        }
        ReleaseQueuedTextures();
    }

    // Whether a queued draw reads the texture.
    bool IsQueued(const CTexture* pTexture) const
    {
        return std::find(m_queuedTextures.begin(), m_queuedTextures.end(), pTexture) !=
               m_queuedTextures.end();
    }

    HRESULT STDMETHODCALLTYPE BeginScene() override
    {
        if (m_bInScene) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::BeginScene); FAILED(hr)) return hr;
        m_bInScene = true;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE EndScene() override
    {
        if (!m_bInScene) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::EndScene); FAILED(hr)) return hr;
        m_bInScene = false;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                    DWORD /*Stencil*/) override
    {
        if ((Count != 0) != (pRects != nullptr) || Flags == 0 ||
            (Flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ||
            (Flags & D3DCLEAR_STENCIL) ||
            ((Flags & D3DCLEAR_ZBUFFER) && (m_depth.Empty() || !(Z >= 0.0f && Z <= 1.0f))))
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::Clear); FAILED(hr)) return hr;
        m_crLastClear.store(Color);
        if (m_bLost.load()) return D3D_OK;  // a lost device ignores drawing
        if (ClearsEverything(Count, pRects, Flags))
            DiscardDraws();
        else
            FlushDraws();
        const D3DRECT whole{static_cast<LONG>(m_viewport.X), static_cast<LONG>(m_viewport.Y),
                            static_cast<LONG>(m_viewport.X + m_viewport.Width),
                            static_cast<LONG>(m_viewport.Y + m_viewport.Height)};
        const std::uint32_t pixel = Color | 0xFF000000u;  // the X byte of the target
        const auto depth = static_cast<std::uint16_t>(static_cast<int>(Z * 65535.0f + 0.5f));
        for (DWORD n = 0; n < std::max<DWORD>(Count, 1); ++n) {
            const D3DRECT& r = Count ? pRects[n] : whole;
            const LONG x0 = std::max(r.x1, whole.x1), x1 = std::min(r.x2, whole.x2);
            const LONG y0 = std::max(r.y1, whole.y1), y1 = std::min(r.y2, whole.y2);
            if (x0 >= x1 || y0 >= y1) continue;
            Image& img = m_backBuffer.Get()->m_image;
            if (x0 == 0 && x1 == static_cast<LONG>(img.nWidth)) {
                ClearWholeRows(static_cast<int>(y0), static_cast<int>(y1), Flags, pixel, depth);
                continue;
            }
            if (Flags & D3DCLEAR_TARGET) BringRowsBack();
            for (LONG y = y0; y < y1; ++y) {
                if (Flags & D3DCLEAR_TARGET) {
                    ResolvePendingClear(BackBufferTarget(), static_cast<int>(y));
                    auto* row = reinterpret_cast<std::uint32_t*>(img.bytes.Data() +
                                                                 static_cast<std::size_t>(y) * img.nPitch);
                    FillPixels(row + x0, static_cast<std::size_t>(x1 - x0), pixel);
                }
                if (Flags & D3DCLEAR_ZBUFFER)
                    m_depth.Fill(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), depth);
            }
        }
        return D3D_OK;
    }

    // Whether a clear overwrites every pixel and depth a queued draw can have written: the whole
    // target and, when there is a depth buffer, all of it.
    bool ClearsEverything(DWORD count, const D3DRECT* pRects, DWORD flags) const
    {
        const Image& img = m_backBuffer.Get()->m_image;
        if (!(flags & D3DCLEAR_TARGET) || (!m_depth.Empty() && !(flags & D3DCLEAR_ZBUFFER))) return false;
        const D3DRECT r = count ? pRects[0]
                                : D3DRECT{static_cast<LONG>(m_viewport.X), static_cast<LONG>(m_viewport.Y),
                                          static_cast<LONG>(m_viewport.X + m_viewport.Width),
                                          static_cast<LONG>(m_viewport.Y + m_viewport.Height)};
        const bool wholeViewport = m_viewport.X == 0 && m_viewport.Y == 0 && m_viewport.Width == img.nWidth &&
                                   m_viewport.Height == img.nHeight;
        return count <= 1 && wholeViewport && r.x1 <= 0 && r.y1 <= 0 &&
               r.x2 >= static_cast<LONG>(img.nWidth) && r.y2 >= static_cast<LONG>(img.nHeight);
    }

    void DiscardDraws()
    {
        m_drawQueue.Discard();
        ReleaseQueuedTextures();
    }

    void ReleaseQueuedTextures()
    {
        for (CTexture* p : m_queuedTextures) p->InternalRelease();
        m_queuedTextures.clear();
    }

    // The back buffer as the rasteriser sees it.
    RasterTarget BackBufferTarget()
    {
        Image& img = m_backBuffer.Get()->m_image;
        return RasterTarget{img.bytes.Data(),
                            img.nPitch,
                            static_cast<int>(img.nWidth),
                            static_cast<int>(img.nHeight),
                            m_depth.Empty() ? nullptr : &m_depth,
                            m_pendingClear.data()};
    }

    // Rows y0..y1 whole, as the loop over rows in Clear sets them: their colour is only noted (see
    // m_pendingClear) and their depth tiles all become uniform.
    void ClearWholeRows(int y0, int y1, DWORD flags, std::uint32_t pixel, std::uint16_t depth)
    {
        if (flags & D3DCLEAR_TARGET) {
            std::fill(m_pendingClear.begin() + y0, m_pendingClear.begin() + y1, pixel);
            std::fill(m_rowInSurface.begin() + y0, m_rowInSurface.begin() + y1, 0);
            if (std::find(m_rowInSurface.begin(), m_rowInSurface.end(), 1) == m_rowInSurface.end())
                ForgetRowsIn();
        }
        if (flags & D3DCLEAR_ZBUFFER) m_depth.FillRows(y0, y1, depth);
    }

    // The window is never shown. As on a real device, only D3DSWAPEFFECT_COPY keeps the frame in
    // the back buffer: after a discarding or flipping present it holds other pixels (here a
    // pattern of bands no frame has), so a frame must be read back before it is presented.
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                      HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override
    {
        if (m_bInScene || pSourceRect || pDestRect || pDirtyRegion ||
            (hDestWindowOverride && !IsWindow(hDestWindowOverride)))
            return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::Present); FAILED(hr)) return hr;
        if (m_bLost.load()) return D3DERR_DEVICELOST;
        if (m_params.SwapEffect != D3DSWAPEFFECT_COPY) SpoilBackBuffer();
        return D3D_OK;
    }

    // What a presented back buffer holds when it is not kept: bands of 8 rows, magenta and green
    // in turn. Queued draws are dropped; the depth buffer stays.
    void SpoilBackBuffer()
    {
        DiscardDraws();
        constexpr int kBand = 8;
        const auto height = static_cast<int>(m_backBuffer.Get()->m_image.nHeight);
        // Every row takes a pending clear, as ClearWholeRows notes one, so none lives in a
        // surface any more: that is settled once rather than looked up for every band.
        for (int y = 0; y < height; ++y) m_pendingClear[y] = (y / kBand) % 2 == 0 ? 0xFFFF00FFu : 0xFF00FF00u;
        ForgetRowsIn();
    }

    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override
    {
        D3DMATRIX* slot = TransformSlot(State);
        if (!slot || !pMatrix) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::SetTransform); FAILED(hr)) return hr;
        *slot = *pMatrix;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override
    {
        D3DMATRIX* slot = TransformSlot(State);
        if (!slot || !pMatrix) return D3DERR_INVALIDCALL;
        *pMatrix = *slot;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override
    {
        const Image& img = m_backBuffer.Get()->m_image;
        if (!pViewport || pViewport->Width == 0 || pViewport->Height == 0 ||
            std::uint64_t{pViewport->X} + pViewport->Width > img.nWidth ||
            std::uint64_t{pViewport->Y} + pViewport->Height > img.nHeight || !(pViewport->MinZ >= 0.0f) ||
            !(pViewport->MaxZ <= 1.0f) || !(pViewport->MinZ <= pViewport->MaxZ))
            return D3DERR_INVALIDCALL;
        m_viewport = *pViewport;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override
    {
        if (!pViewport) return D3DERR_INVALIDCALL;
        *pViewport = m_viewport;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override
    {
        if (State >= kD3DRenderStateCount) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::SetRenderState); FAILED(hr)) return hr;
        m_renderStates[State] = Value;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override
    {
        if (State >= kD3DRenderStateCount || !pValue) return D3DERR_INVALIDCALL;
        *pValue = m_renderStates[State];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD Value) override
    {
        if (Stage >= kD3DTextureStageCount || Type >= kD3DTextureStageStateCount) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::SetTextureStageState); FAILED(hr)) return hr;
        m_stageStates[Stage][Type] = Value;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD* pValue) override
    {
        if (Stage >= kD3DTextureStageCount || Type >= kD3DTextureStageStateCount || !pValue)
            return D3DERR_INVALIDCALL;
        *pValue = m_stageStates[Stage][Type];
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override
    {
        if (Sampler >= kD3DSamplerCount || Type == 0 || Type >= kD3DSamplerStateCount)
            return D3DERR_INVALIDCALL;
        m_samplerStates[Sampler][Type] = Value;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override
    {
        if (Sampler >= kD3DSamplerCount || Type == 0 || Type >= kD3DSamplerStateCount || !pValue)
            return D3DERR_INVALIDCALL;
        *pValue = m_samplerStates[Sampler][Type];
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override
    {
        if (Stage >= kD3DTextureStageCount) return D3DERR_INVALIDCALL;
        auto* p = dynamic_cast<CTexture*>(pTexture);
        if (pTexture && (!p || p->Device() != this)) return D3DERR_INVALIDCALL;
        if (const HRESULT hr = InjectedFault(D3D9Call::SetTexture); FAILED(hr)) return hr;
        m_textures[Stage].Reset(p);
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                              UINT OffsetInBytes, UINT Stride) override
    {
        auto* p = dynamic_cast<CVertexBuffer*>(pStreamData);
        if (StreamNumber != 0 || (pStreamData && (!p || p->Device() != this))) return D3DERR_INVALIDCALL;
        m_stream.Reset(p);
        m_cbStreamOffset = OffsetInBytes;
        m_cbStreamStride = Stride;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override
    {
        VertexLayout layout;
        if (!DescribeFVF(FVF, &layout)) return D3DERR_INVALIDCALL;
        m_dwFVF = FVF;
        m_layout = layout;
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                            UINT PrimitiveCount) override;

private:
    ~CDevice()
    {
        DiscardDraws();
        ForgetRowsIn();
        for (auto& t : m_textures) t.Reset(nullptr);
        m_stream.Reset(nullptr);
        m_backBuffer.Reset(nullptr);
        m_pD3D->Release();
    }

    D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE state)
    {
        switch (state) {
            case D3DTS_WORLD:
                return &m_matWorld;
            case D3DTS_VIEW:
                return &m_matView;
            case D3DTS_PROJECTION:
                return &m_matProjection;
            default:
                if (state >= D3DTS_TEXTURE0 && state < D3DTS_TEXTURE0 + 8)
                    return &m_matTexture[state - D3DTS_TEXTURE0];
                return nullptr;
        }
    }

    // The published initial state of a device.
    void SetInitialState()
    {
        m_renderStates.fill(0);
        auto rs = [this](D3DRENDERSTATETYPE s, DWORD v) { m_renderStates[s] = v; };
        rs(D3DRS_ZENABLE, m_params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE);
        rs(D3DRS_FILLMODE, D3DFILL_SOLID);
        rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        rs(D3DRS_ZWRITEENABLE, TRUE);
        rs(D3DRS_LASTPIXEL, TRUE);
        rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
        rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        rs(D3DRS_CULLMODE, D3DCULL_CCW);
        rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        rs(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
        rs(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        rs(D3DRS_CLIPPING, TRUE);
        rs(D3DRS_LIGHTING, TRUE);
        rs(D3DRS_COLORVERTEX, TRUE);
        rs(D3DRS_DIFFUSEMATERIALSOURCE, 1);  // D3DMCS_COLOR1
        rs(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        for (DWORD s = 0; s < kD3DTextureStageCount; ++s) {
            m_stageStates[s].fill(0);
            m_stageStates[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            m_stageStates[s][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            m_stageStates[s][D3DTSS_COLORARG2] = D3DTA_CURRENT;
            m_stageStates[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            m_stageStates[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            m_stageStates[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            m_stageStates[s][D3DTSS_TEXCOORDINDEX] = s;
        }
        for (auto& sampler : m_samplerStates) {
            sampler.fill(0);
            sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] =
                D3DTADDRESS_WRAP;
            sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
            sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
            sampler[D3DSAMP_MAXANISOTROPY] = 1;
        }
        m_matWorld = m_matView = m_matProjection = Identity();
        for (auto& m : m_matTexture) m = Identity();
        m_viewport = D3DVIEWPORT9{0, 0, m_params.BackBufferWidth, m_params.BackBufferHeight, 0.0f, 1.0f};
    }

    bool BuildRasterState(RasterState* pState) const;

    std::atomic<long> m_cRef{1};
    IDirect3D9* const m_pD3D;            // one reference, released in the destructor
    [[maybe_unused]] const HWND m_hWnd;  // the focus window the device was made for; drawing never needs it
    const D3DPRESENT_PARAMETERS m_params;
    const DWORD m_dwBehaviorFlags;           // as CreateDevice was given them
    std::atomic<bool> m_bLost{false};        // set from any thread by LoseDeviceForTesting
    std::atomic<D3DCOLOR> m_crLastClear{0};  // the colour of the last accepted Clear, for tests

    // Everything below is used by one thread at a time (the caller serialises device use); while
    // a flush draws, the workers touch the rows of their bands and nothing else.
    // The threads that draw beside the calling one; started by Initialize, stopped and joined
    // when the device is destroyed.
    std::unique_ptr<win::CWorkerPool> m_pWorkers;
    Binding<CSurface> m_backBuffer;
    DepthBuffer m_depth;  // back-buffer size; empty: none
    // Per back-buffer row: 0, or the colour a clear of the whole row set it to, not yet written.
    // The row is written just before it is first drawn on (then it is in the cache anyway) or
    // cleared in part; a read-back takes the colour from here. Cleared colours are never 0 (the
    // X byte is set), so 0 can mean "none".
    std::vector<std::uint32_t> m_pendingClear;
    // Kept from one draw to the next, so that a draw allocates nothing once they have grown.
    std::vector<ClipVertex> m_clipVertices;
    // Draws not yet drawn: a scene is drawn when its pixels are needed (read-back, a clear, a
    // texture lock), a row at a time for all its draws. Each texture a queued draw reads is held
    // by an internal reference in m_queuedTextures (once per draw), so its memory stays.
    DrawQueue m_drawQueue;
    std::vector<CTexture*> m_queuedTextures;
    // Rows of the back buffer whose pixels are those of the same row of m_pRowsIn (the surface
    // the last read-back drew into) and not in the back buffer's own memory, which is stale for
    // them; BringRowsBack copies them home. m_pRowsIn holds an internal reference, or is null
    // when no row lives elsewhere.
    std::vector<std::uint8_t> m_rowInSurface;
    CSurface* m_pRowsIn = nullptr;
    bool m_bInScene = false;
    bool m_bClampRect = false;  // SetTextureClampRect: m_rcClamp holds the rectangle
    RECT m_rcClamp{};
    std::array<DWORD, kD3DRenderStateCount> m_renderStates{};
    std::array<std::array<DWORD, kD3DTextureStageStateCount>, kD3DTextureStageCount> m_stageStates{};
    std::array<std::array<DWORD, kD3DSamplerStateCount>, kD3DSamplerCount> m_samplerStates{};
    D3DMATRIX m_matWorld{}, m_matView{}, m_matProjection{};
    D3DMATRIX m_matTexture[8]{};
    D3DVIEWPORT9 m_viewport{};
    std::array<Binding<CTexture>, kD3DTextureStageCount> m_textures;
    Binding<CVertexBuffer> m_stream;
    UINT m_cbStreamOffset = 0;
    UINT m_cbStreamStride = 0;
    DWORD m_dwFVF = 0;
    VertexLayout m_layout;
};

// ReduceLevel with the rows of `to` shared out in bands among the device's workers. The draws of a
// frame come one after the other on the thread that presents it, and a layer drawn with mipmaps
// has its levels made again each time its picture changes: level 1 of a 1080p frame reads the
// whole frame, so sixty-four such layers, made on that one thread, held every frame for tens of
// milliseconds while the other cores waited. Each band reads the rows of `from` from twice its
// first row to the end, so its rows clamp at the last one just as the whole level's do: the same
// bytes on any number of workers.
void ReduceLevelOnWorkers(CDevice& device, const MipLevel& from, const MipLevel& to)
{
    // Only a large level is shared out: each batch handed to the workers costs their wake-up and
    // their spin after it, which the smaller levels (a quarter of the work, together) do not repay.
    constexpr UINT kMinSharedRows = 256, kMinBandRows = 64;
    const int nBands = to.nHeight < kMinSharedRows
                           ? 1
                           : std::min(device.Threads(), static_cast<int>(to.nHeight / kMinBandRows));
    if (nBands <= 1 || from.nHeight < 2 * to.nHeight) {
        ReduceLevel(from, to);
        return;
    }
    struct Bands {
        const MipLevel& from;
        const MipLevel& to;
        int nBands;
    } bands{from, to, nBands};
    device.RunOnWorkers(
        nBands,
        [](void* pContext, int nTask, int) {
            const Bands& b = *static_cast<const Bands*>(pContext);
            const auto first = static_cast<UINT>(static_cast<std::uint64_t>(b.to.nHeight) * nTask / b.nBands);
            const auto end =
                static_cast<UINT>(static_cast<std::uint64_t>(b.to.nHeight) * (nTask + 1) / b.nBands);
            const MipLevel fromRows{b.from.pBits + static_cast<std::size_t>(2 * first) * b.from.nPitch,
                                    b.from.nPitch, b.from.nWidth, b.from.nHeight - 2 * first};
            const MipLevel toRows{b.to.pBits + static_cast<std::size_t>(first) * b.to.nPitch, b.to.nPitch,
                                  b.to.nWidth, end - first};
            ReduceLevel(fromRows, toRows);
        },
        &bands);
}

void CTexture::PrepareForDraw(bool samplesSubLevels)
{
    if (!m_bSubLevelsStale || !samplesSubLevels || !AutoGen() || m_bLocked) return;
    BeforeWrite();
    for (std::size_t n = 1; n < m_levels.size(); ++n)
        ReduceLevelOnWorkers(*Device(), LevelOf(m_levels[n - 1]), LevelOf(m_levels[n]));
    m_bSubLevelsStale = false;
}

template <typename Interface>
CResource<Interface>::CResource(CDevice* pDevice, bool bPublic)
    : m_cPublic(bPublic ? 1 : 0), m_pDevice(pDevice)
{
    if (bPublic) m_pDevice->AddRef();
}

template <typename Interface>
ULONG CResource<Interface>::AddRef()
{
    const long n = ++m_cPublic;
    if (n == 1) m_pDevice->AddRef();  // a device-owned resource handed out again
    return static_cast<ULONG>(n);
}

template <typename Interface>
ULONG CResource<Interface>::Release()
{
    const long n = --m_cPublic;
    if (n == 0) {
        CDevice* pDevice = m_pDevice;
        if (m_cInternal.load() == 0) delete this;
        pDevice->Release();  // may end the device, which drops its internal references
    }
    return static_cast<ULONG>(n);
}

template <typename Interface>
HRESULT CResource<Interface>::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice) return D3DERR_INVALIDCALL;
    m_pDevice->AddRef();
    *ppDevice = m_pDevice;
    return D3D_OK;
}

bool IsArg(DWORD arg)
{
    return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT || arg == D3DTA_TEXTURE || arg == D3DTA_TFACTOR;
}
bool IsOp(DWORD op)
{
    return op >= D3DTOP_DISABLE && op <= D3DTOP_MODULATE;
}

// The state drawing reads; false when a state asks for something this device does not draw
// (then DrawPrimitive refuses the call rather than draw a wrong picture).
bool CDevice::BuildRasterState(RasterState* pState) const
{
    const auto rs = [this](D3DRENDERSTATETYPE s) { return m_renderStates[s]; };
    const auto& stage0 = m_stageStates[0];
    if (rs(D3DRS_FILLMODE) != D3DFILL_SOLID || rs(D3DRS_SHADEMODE) != D3DSHADE_GOURAUD ||
        rs(D3DRS_ALPHATESTENABLE) || rs(D3DRS_STENCILENABLE) || rs(D3DRS_FOGENABLE) ||
        rs(D3DRS_SCISSORTESTENABLE) || rs(D3DRS_ZFUNC) < D3DCMP_NEVER || rs(D3DRS_ZFUNC) > D3DCMP_ALWAYS ||
        rs(D3DRS_CULLMODE) < D3DCULL_NONE || rs(D3DRS_CULLMODE) > D3DCULL_CCW)
        return false;
    if (rs(D3DRS_ALPHABLENDENABLE) &&
        (rs(D3DRS_SRCBLEND) < D3DBLEND_ZERO || rs(D3DRS_SRCBLEND) > D3DBLEND_INVDESTCOLOR ||
         rs(D3DRS_DESTBLEND) < D3DBLEND_ZERO || rs(D3DRS_DESTBLEND) > D3DBLEND_INVDESTCOLOR ||
         rs(D3DRS_BLENDOP) < D3DBLENDOP_ADD || rs(D3DRS_BLENDOP) > D3DBLENDOP_MAX))
        return false;
    const auto& sampler0 = m_samplerStates[0];
    const auto isFilter = [](DWORD f) { return f == D3DTEXF_POINT || f == D3DTEXF_LINEAR; };
    const auto isAddress = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
    if (!isFilter(sampler0[D3DSAMP_MAGFILTER]) || !isFilter(sampler0[D3DSAMP_MINFILTER]) ||
        (sampler0[D3DSAMP_MIPFILTER] != D3DTEXF_NONE && sampler0[D3DSAMP_MIPFILTER] != D3DTEXF_POINT) ||
        !isAddress(sampler0[D3DSAMP_ADDRESSU]) || !isAddress(sampler0[D3DSAMP_ADDRESSV]) ||
        sampler0[D3DSAMP_MIPMAPLODBIAS] != 0 || sampler0[D3DSAMP_MAXMIPLEVEL] != 0)
        return false;
    if (!IsOp(stage0[D3DTSS_COLOROP]) || !IsOp(stage0[D3DTSS_ALPHAOP]) || !IsArg(stage0[D3DTSS_COLORARG1]) ||
        !IsArg(stage0[D3DTSS_COLORARG2]) || !IsArg(stage0[D3DTSS_ALPHAARG1]) ||
        !IsArg(stage0[D3DTSS_ALPHAARG2]) || stage0[D3DTSS_TEXCOORDINDEX] != 0 ||
        stage0[D3DTSS_TEXTURETRANSFORMFLAGS] != 0 || m_stageStates[1][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        return false;

    RasterState st;
    st.viewport = m_viewport;
    // Any other value than D3DZB_FALSE tests depth (a BOOL passed as stored, say); D3DZB_USEW
    // tests the z buffer too, as W-buffering is not modelled.
    st.bDepthTest = rs(D3DRS_ZENABLE) != D3DZB_FALSE && !m_depth.Empty();
    st.bDepthWrite = rs(D3DRS_ZWRITEENABLE) != FALSE;
    st.dwDepthFunc = rs(D3DRS_ZFUNC);
    st.bBlend = rs(D3DRS_ALPHABLENDENABLE) != FALSE;
    st.dwSrcBlend = rs(D3DRS_SRCBLEND);
    st.dwDestBlend = rs(D3DRS_DESTBLEND);
    st.dwBlendOp = rs(D3DRS_BLENDOP);
    st.dwCullMode = rs(D3DRS_CULLMODE);
    st.dwColorOp = stage0[D3DTSS_COLOROP];
    st.dwColorArg1 = stage0[D3DTSS_COLORARG1];
    st.dwColorArg2 = stage0[D3DTSS_COLORARG2];
    st.dwAlphaOp = stage0[D3DTSS_ALPHAOP];
    st.dwAlphaArg1 = stage0[D3DTSS_ALPHAARG1];
    st.dwAlphaArg2 = stage0[D3DTSS_ALPHAARG2];
    st.crTextureFactor = rs(D3DRS_TEXTUREFACTOR);
    st.dwMagFilter = sampler0[D3DSAMP_MAGFILTER];
    st.dwMinFilter = sampler0[D3DSAMP_MINFILTER];
    st.dwMipFilter = sampler0[D3DSAMP_MIPFILTER];
    st.dwAddressU = sampler0[D3DSAMP_ADDRESSU];
    st.dwAddressV = sampler0[D3DSAMP_ADDRESSV];
    st.bClampRect = m_bClampRect;
    st.rcClamp = m_rcClamp;
    *pState = st;
    return true;
}

HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount)
{
    if (!m_bInScene || !m_stream.Get() || m_dwFVF == 0 || m_cbStreamStride < m_layout.cbSize)
        return D3DERR_INVALIDCALL;
    std::uint64_t vertexCount = 0;
    switch (PrimitiveType) {
        case D3DPT_TRIANGLELIST:
            vertexCount = std::uint64_t{PrimitiveCount} * 3;
            break;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            vertexCount = PrimitiveCount ? std::uint64_t{PrimitiveCount} + 2 : 0;
            break;
        default:
            return D3DERR_INVALIDCALL;
    }
    const CVertexBuffer& vb = *m_stream.Get();
    CTexture* pTexture = m_textures[0].Get();
    if (vb.m_bLocked || (pTexture && pTexture->m_bLocked)) return D3DERR_INVALIDCALL;
    // Every vertex read must lie inside the buffer.
    if (vertexCount > 0 && m_cbStreamOffset +
                                   (std::uint64_t{StartVertex} + vertexCount - 1) * m_cbStreamStride +
                                   m_layout.cbSize >
                               vb.m_bytes.size())
        return D3DERR_INVALIDCALL;
    RasterState st;
    if (!BuildRasterState(&st)) return D3DERR_INVALIDCALL;
    if (const HRESULT hr = InjectedFault(D3D9Call::DrawPrimitive); FAILED(hr)) return hr;
    if (m_bLost.load() || vertexCount == 0) return D3D_OK;

    // Row vectors: clip = position x world x view x projection.
    const DMatrix m =
        Multiply(Multiply(ToDouble(m_matWorld), ToDouble(m_matView)), ToDouble(m_matProjection));
    const bool lighting = m_renderStates[D3DRS_LIGHTING] != FALSE;
    std::vector<ClipVertex>& verts = m_clipVertices;
    verts.resize(static_cast<std::size_t>(vertexCount));
    for (std::size_t n = 0; n < verts.size(); ++n) {
        const std::uint8_t* p = vb.m_bytes.data() + m_cbStreamOffset + (StartVertex + n) * m_cbStreamStride;
        float pos[3];
        std::memcpy(pos, p, sizeof pos);
        ClipVertex& cv = verts[n];
        double out[4];
        for (int j = 0; j < 4; ++j)
            out[j] = pos[0] * m.m[0][j] + pos[1] * m.m[1][j] + pos[2] * m.m[2][j] + m.m[3][j];
        cv.x = out[0];
        cv.y = out[1];
        cv.z = out[2];
        cv.w = out[3];
        D3DCOLOR diffuse = 0xFFFFFFFF;
        if (m_layout.nDiffuse >= 0) std::memcpy(&diffuse, p + m_layout.nDiffuse, 4);
        // With lighting on and no lights the lit colour is black; the alpha is the vertex's.
        for (int k = 0; k < 4; ++k) cv.c[k] = (k < 3 && lighting) ? 0.0 : double((diffuse >> (8 * k)) & 0xFF);
        float uv[2] = {0, 0};
        if (m_layout.nTexCoord >= 0) std::memcpy(uv, p + m_layout.nTexCoord, sizeof uv);
        cv.u = uv[0];
        cv.v = uv[1];
    }

    const RasterTarget target = BackBufferTarget();
    RasterTextureLevels texture;
    if (pTexture) {
        pTexture->PrepareForDraw(st.dwMipFilter != D3DTEXF_NONE);
        texture.nLevels = static_cast<int>(pTexture->m_levels.size());
        for (std::size_t n = 0; n < pTexture->m_levels.size(); ++n) {
            const Image& t = pTexture->m_levels[n];
            texture.levels[n] = RasterTexture{t.bytes.Data(), t.nPitch, static_cast<int>(t.nWidth),
                                              static_cast<int>(t.nHeight), pTexture->HasAlpha()};
        }
    }
    try {
        m_queuedTextures.reserve(m_queuedTextures.size() + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (pTexture) {
        pTexture->InternalAddRef();
        m_queuedTextures.push_back(pTexture);
    }
    m_drawQueue.BeginDraw(st, target, texture);
    for (UINT k = 0; k < PrimitiveCount; ++k) {
        switch (PrimitiveType) {
            case D3DPT_TRIANGLELIST:
                m_drawQueue.Add(verts[3 * k], verts[3 * k + 1], verts[3 * k + 2]);
                break;
            case D3DPT_TRIANGLESTRIP:
                // Odd triangles of a strip swap their first two vertices to keep the winding.
                if (k % 2 == 0)
                    m_drawQueue.Add(verts[k], verts[k + 1], verts[k + 2]);
                else
                    m_drawQueue.Add(verts[k + 1], verts[k], verts[k + 2]);
                break;
            default:
                m_drawQueue.Add(verts[0], verts[k + 1], verts[k + 2]);
                break;
        }
    }
    // A device that draws for ever without reading anything back holds a bounded queue.
    if (m_drawQueue.Full()) FlushDraws();
    return D3D_OK;
}

void CTexture::BeforeWrite()
{
    if (Device()->IsQueued(this)) Device()->FlushDraws();
}

void CSurface::BeforeWrite()
{
    Device()->BeforeSurfaceWrite(this);
}

class CDirect3D9 final : public IDirect3D9, private CLiveObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOwnInterface<IDirect3D9>(this, riid, IID_IDirect3D9, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long n = --m_cRef;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                           DWORD BehaviorFlags,
                                           D3DPRESENT_PARAMETERS* pPresentationParameters,
                                           IDirect3DDevice9** ppReturnedDeviceInterface) override
    {
        if (!pPresentationParameters || !ppReturnedDeviceInterface || Adapter != D3DADAPTER_DEFAULT)
            return D3DERR_INVALIDCALL;
        if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        constexpr DWORD vpModes = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                  D3DCREATE_MIXED_VERTEXPROCESSING;
        constexpr DWORD known =
            vpModes | D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_PUREDEVICE;
        const DWORD mode = BehaviorFlags & vpModes;
        if ((BehaviorFlags & ~known) || (mode & (mode - 1)) || mode == 0) return D3DERR_INVALIDCALL;

        D3DPRESENT_PARAMETERS pp = *pPresentationParameters;
        const HWND hWnd = pp.hDeviceWindow ? pp.hDeviceWindow : hFocusWindow;
        RECT client{};
        if (!pp.Windowed || !hWnd || !GetClientRect(hWnd, &client) ||
            (pp.BackBufferFormat != D3DFMT_UNKNOWN && pp.BackBufferFormat != D3DFMT_X8R8G8B8) ||
            pp.BackBufferCount > 1 || pp.MultiSampleType != D3DMULTISAMPLE_NONE ||
            pp.MultiSampleQuality != 0 || pp.SwapEffect < D3DSWAPEFFECT_DISCARD ||
            pp.SwapEffect > D3DSWAPEFFECT_COPY || (pp.Flags & ~kPresentFlagDiscardDepthStencil) ||
            pp.FullScreen_RefreshRateInHz != 0 ||
            (pp.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
             pp.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
             pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) ||
            (pp.EnableAutoDepthStencil && pp.AutoDepthStencilFormat != D3DFMT_D16))
            return D3DERR_INVALIDCALL;
        if (pp.BackBufferWidth == 0) pp.BackBufferWidth = static_cast<UINT>(client.right - client.left);
        if (pp.BackBufferHeight == 0) pp.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
        if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0 || pp.BackBufferWidth > kMaxSurfaceSize ||
            pp.BackBufferHeight > kMaxSurfaceSize)
            return D3DERR_INVALIDCALL;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        if (const HRESULT hr = CreateDeviceFault(mode); FAILED(hr)) return hr;

        CDevice* pDevice = new CDevice(this, hWnd, pp, BehaviorFlags);
        if (const HRESULT hr = pDevice->Initialize(); FAILED(hr)) {
            pDevice->Release();
            return hr;
        }
        *pPresentationParameters = pp;
        *ppReturnedDeviceInterface = pDevice;
        return D3D_OK;
    }

private:
    ~CDirect3D9() = default;
    std::atomic<long> m_cRef{1};
};

}  // namespace
}  // namespace orvalen::d3d9

IDirect3D9* Direct3DCreate9(UINT SDKVersion)
{
    if (SDKVersion != D3D_SDK_VERSION || orvalen::d3d9::Direct3DCreate9Fails()) return nullptr;
    return new (std::nothrow) orvalen::d3d9::CDirect3D9();
}

void LoseDeviceForTesting(IDirect3DDevice9* pDevice)
{
    if (auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice)) p->Lose();
}

void RunOnDeviceThreads(IDirect3DDevice9* pDevice, int nTasks, void (*pfnTask)(void*, int, int),
                        void* pContext)
{
    auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice);
    if (p) {
        p->RunOnWorkers(nTasks, pfnTask, pContext);
    } else {
        for (int n = 0; n < nTasks; ++n) pfnTask(pContext, n, 0);
    }
}

HRESULT SetTextureClampRect(IDirect3DDevice9* pDevice, const RECT* pRect)
{
    if (!pDevice) return E_POINTER;
    if (auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice)) return p->SetClampRect(pRect);
    return E_NOTIMPL;
}

HRESULT GetRenderTargetDataByRows(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                  IDirect3DSurface9* pDestSurface, void (*pfnRow)(void*, int, const BYTE*),
                                  void* pContext)
{
    if (!pDevice) return E_POINTER;
    if (auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice))
        return p->ReadBack(pRenderTarget, pDestSurface, pfnRow, pContext);
    return GetRenderTargetDataThenRows(pDevice, pRenderTarget, pDestSurface, pfnRow, pContext);
}

HRESULT GetRenderTargetDataIntoAndDiscard(IDirect3DDevice9* pDevice, IDirect3DSurface9* pRenderTarget,
                                          IDirect3DSurface9* pDestSurface, BYTE* pBits, std::int64_t pitch)
{
    if (!pDevice) return E_POINTER;
    if (auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice))
        return p->ReadBackIntoAndDiscard(pRenderTarget, pBits, pitch);
    return GetRenderTargetDataCopyAndDiscard(pDevice, pRenderTarget, pDestSurface, pBits, pitch);
}

int DeviceThreadCount(IDirect3DDevice9* pDevice)
{
    auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice);
    return p && p->Threads() > 0 ? p->Threads() : 1;
}

int DeviceThreadsForTesting(IDirect3DDevice9* pDevice)
{
    auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice);
    return p ? p->Threads() : 0;
}

void FlushDrawsForTesting(IDirect3DDevice9* pDevice)
{
    if (auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice)) p->FlushDraws();
}

DWORD BehaviorFlagsForTesting(IDirect3DDevice9* pDevice)
{
    auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice);
    return p ? p->BehaviorFlags() : 0;
}

D3DCOLOR LastClearColorForTesting(IDirect3DDevice9* pDevice)
{
    auto* p = dynamic_cast<orvalen::d3d9::CDevice*>(pDevice);
    return p ? p->LastClearColor() : 0;
}
