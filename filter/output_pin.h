// COutputPin: the mixer's one output pin, "Output", position 0 of the filter.
//
// It offers exactly one format, derived from input 0 (the head of the filter's input list): a
// copy of input 0's connection type at the configured output size (SetOutputSize) or else at
// input 0's size, with biSizeImage recomputed. It accepts only video of input 0's subtype.
// Setting its type records the output row stride and the vertical flip and builds the render
// device and scene for the output size; it asks its allocator for one buffer of one frame in
// the widest format. Frames are filled and delivered by the compositor, on the streaming thread
// of the input whose sample triggered them (compositor/compose.h).
//
// Ownership: a member of the filter, counting its references on the filter. It owns the render
// device and everything made with it (m_render, the quad buffer, the logo), except the layer
// textures, which the input pins own. Destruction releases, in order, the seeking pass-through,
// the logo texture, the quad buffer, the read-back surface, the device and the Direct3D object,
// and destroys the hidden window.
//
// Locks (see filter.h for the order): GetMediaType, CheckMediaType, SetMediaType, Active and
// Inactive run under the filter lock. QueryAccept takes none of the three locks: it may be called
// from inside a delivery, which holds the render lock. The device objects are used under the
// filter lock while the filter is stopped (set-up) and under the render lock while streaming.
#pragma once

#include <atomic>
#include <mutex>

#include "compositor/render_device.h"
#include "platform/media/base_pin.h"
#include "platform/media/interfaces.h"
#include "platform/media/mtype.h"

class CFilter;

class COutputPin : public CBaseOutputPin {
public:
    COutputPin(CFilter* pOwner, CCritSec* pLock, HRESULT* phr);
    ~COutputPin() override;

    // IMediaSeeking and IMediaPosition through the seeking pass-through (made on first request,
    // passing seeking upstream through input 0), then the framework's pin interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Active() override;    // marks the next delivered frame as a discontinuity and makes it
                                  // due (a new pacing schedule starts); S_OK
    HRESULT Inactive() override;  // decommits the allocator; S_OK
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;

    // IPin: whether the pin would switch to pmt while connected; on S_OK the stride and the flip
    // of the following frames follow pmt (the picture keeps its agreed size).
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;

    // IQualityControl: quality messages are accepted and ignored.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) override;

    // ---- What the control interface uses (filter lock) ----

    // The configured output size; 0 means that input 0's size is used.
    int ConfiguredWidthLocked() const { return m_nOutputWidth; }
    int ConfiguredHeightLocked() const { return m_nOutputHeight; }
    // Only while the pin is unconnected, with width and height above 0.
    void SetConfiguredSizeLocked(int width, int height)
    {
        m_nOutputWidth = width;
        m_nOutputHeight = height;
    }

    // ---- What the compositor uses (render lock, while streaming) ----

    RenderContext& Render() { return m_render; }
    IDirect3DVertexBuffer9*& QuadBuffer() { return m_pQuadBuffer; }
    LogoOverlay& Logo() { return m_logo; }
    // Bytes per output row of the agreed format (changed by QueryAccept). Atomic.
    LONG OutputStride() const { return m_cbOutputStride.load(std::memory_order_acquire); }
    // The allocator and the connection type. Read without the filter lock: they change only
    // while the filter is stopped and no sample flows.
    IMemAllocator* AllocatorUnlocked() const { return m_pAllocator; }
    const CMediaType& ConnectionTypeUnlocked() const { return m_mt; }

private:
    // The proposed type passes the tests of CheckMediaType against input 0's type, and both carry
    // a VIDEOINFOHEADER format block.
    HRESULT CheckAgainstInput0(const AM_MEDIA_TYPE& proposed, const CMediaType& input0) const;
    // m_cbOutputStride and the filter's flip flag from a checked proposed type.
    void ApplyStrideAndFlip(const AM_MEDIA_TYPE& proposed, const CMediaType& input0);
    // The scene's texture slots of the inputs connected now. The filter lock.
    HRESULT SetupSceneLocked(int width, int height);

    // The pin the seeking pass-through is bound to: it stands for whichever input is input 0 at
    // the time of each call, so the binding stays valid when that input is removed. Only
    // ConnectedTo does anything; it takes the filter lock. Its lifetime is the output pin's.
    class CInput0Proxy final : public IPin {
    public:
        explicit CInput0Proxy(CFilter* pOwner) : m_pOwner(pOwner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** ppPin) override;
        HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pDir) override;
        HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EndFlush() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override
        {
            return E_NOTIMPL;
        }

    private:
        CFilter* m_pOwner;
    };

    std::atomic<LONG> m_cbOutputStride{0};
    RenderContext m_render;
    IDirect3DVertexBuffer9* m_pQuadBuffer = nullptr;
    CFilter* m_pOwner;
    std::mutex m_csSeeking;                  // leaf lock: made on demand, from any thread
    IUnknown* m_pSeekingPassThru = nullptr;  // inner unknown, one reference; m_csSeeking
    int m_nOutputWidth = 0;                  // the filter lock
    int m_nOutputHeight = 0;                 // the filter lock
    LogoOverlay m_logo;
    CInput0Proxy m_input0Proxy;
};
