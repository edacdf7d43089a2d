#include "platform/media/renderer.h"

// ---------------------------------------------------------------------------------------------
// CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin(nullptr, pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName), m_pRenderer(pRenderer)
{
}

HRESULT CRendererInputPin::Receive(IMediaSample* pSample)
{
    if (m_pRenderer->IsEndOfStream()) return VFW_E_SAMPLE_REJECTED_EOS;
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pRenderer->Receive(pSample);
}

HRESULT CRendererInputPin::EndOfStream()
{
    if (IsFlushing()) return S_FALSE;
    return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush()
{
    (void)CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush()
{
    (void)m_pRenderer->EndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    (void)CBaseInputPin::NewSegment(tStart, tStop, dRate);
    return m_pRenderer->NewSegment(tStart, tStop, dRate);
}

HRESULT CRendererInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    if (pProps == nullptr) return E_POINTER;
    return m_pRenderer->GetAllocatorRequirements(pProps);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    return m_pRenderer->CheckMediaType(pmt);
}

HRESULT CRendererInputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    return m_pRenderer->GetMediaType(iPosition, pmt);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return m_pRenderer->CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect()
{
    (void)m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Active()
{
    HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr)) return hr;
    return m_pRenderer->Active();
}

HRESULT CRendererInputPin::Inactive()
{
    (void)m_pRenderer->Inactive();
    return CBaseInputPin::Inactive();
}

// ---------------------------------------------------------------------------------------------
// CBaseRenderer

CBaseRenderer::CBaseRenderer(REFCLSID clsid, LPCTSTR pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, clsid, phr)
{
    m_pInputPin = std::make_unique<CRendererInputPin>(this, phr, L"In");
}

CBaseRenderer::~CBaseRenderer() = default;

CBasePin* CBaseRenderer::GetPin(int n)
{
    return n == 0 ? m_pInputPin.get() : nullptr;
}

HRESULT CBaseRenderer::GetMediaType(int iPosition, CMediaType* /*pmt*/)
{
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

bool CBaseRenderer::IsEndOfStream()
{
    CAutoLock lock(&m_RendererLock);
    return m_bEOS;
}

HRESULT CBaseRenderer::Stop()
{
    const HRESULT hr = CBaseFilter::Stop();
    CAutoLock lock(&m_RendererLock);
    m_bEOS = false;
    m_bEOSDelivered = false;
    return hr;
}

HRESULT CBaseRenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        CAutoLock eos(&m_RendererLock);
        m_bEOS = false;
        m_bEOSDelivered = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        CAutoLock eos(&m_RendererLock);
        m_bEOS = false;
        m_bEOSDelivered = false;
    }
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    // An end of stream that arrived while paused completes now.
    CAutoLock eos(&m_RendererLock);
    if (m_bEOS) SendEndOfStreamLocked();
    return hr;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample)
{
    return DoRenderSample(pSample);
}

HRESULT CBaseRenderer::EndOfStream()
{
    CAutoLock lock(&m_RendererLock);
    if (IsStopped()) return S_OK;
    m_bEOS = true;
    FILTER_STATE state = State_Stopped;
    (void)GetState(0, &state);
    if (state == State_Running) SendEndOfStreamLocked();
    return S_OK;
}

void CBaseRenderer::SendEndOfStreamLocked()
{
    if (m_bEOSDelivered) return;
    m_bEOSDelivered = true;
    (void)NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::BeginFlush()
{
    CAutoLock lock(&m_RendererLock);
    m_bEOS = false;
    m_bEOSDelivered = false;
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush()
{
    return S_OK;
}
