// CBaseRenderer: the base of filters that end a stream, with one input pin ("In").
//
// The input pin runs the framework's acceptance step and then hands each sample to the
// renderer's Receive, which calls DoRenderSample at once (samples are not held back to the
// clock: the sinks of this project write or keep what they get). Samples after end of stream
// are refused with VFW_E_SAMPLE_REJECTED_EOS until the stream restarts or is flushed.
//
// End of stream: EC_COMPLETE is posted when end of stream arrives while running, or at the next
// Run when it arrived while paused. Leaving the stopped state and flushing clear it.
//
// Locks: m_InterfaceLock is the filter lock (state changes, connection); m_RendererLock guards
// the end-of-stream state and is taken by the streaming thread; it is never held while waiting
// for the filter lock.
#pragma once

#include <memory>

#include "platform/media/base_filter.h"
#include "platform/media/base_pin.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName);

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    const CMediaType& CurrentMediaType() const { return m_mt; }

private:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, LPCTSTR pName, IUnknown* pUnk, HRESULT* phr);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // For derived renderers.
    [[nodiscard]] virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Renders one accepted sample on the streaming thread; its result goes back upstream.
    [[nodiscard]] virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
    // The types the input offers; none by default.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pmt);
    virtual HRESULT SetMediaType(const CMediaType* /*pmt*/) { return S_OK; }
    virtual HRESULT CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

    // Called by the input pin after its own processing.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME /*tStart*/, REFERENCE_TIME /*tStop*/, double /*dRate*/)
    {
        return S_OK;
    }
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }

    bool IsEndOfStream();
    CRendererInputPin* InputPin() { return m_pInputPin.get(); }

protected:
    friend class CRendererInputPin;
    ~CBaseRenderer() override;

    // Posts EC_COMPLETE once per end of stream. Requires m_RendererLock.
    void SendEndOfStreamLocked();

    CCritSec m_InterfaceLock;  // the filter lock
    CCritSec m_RendererLock;   // end-of-stream state, taken after m_InterfaceLock when both are held
    std::unique_ptr<CRendererInputPin> m_pInputPin;
    bool m_bEOS = false;           // end of stream received; guarded by m_RendererLock
    bool m_bEOSDelivered = false;  // EC_COMPLETE posted for it; guarded by m_RendererLock
};
