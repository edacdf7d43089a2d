#include "platform/media/tee.h"

#include <string>

// ---------------------------------------------------------------------------------------------
// CTeeInputPin

CTeeInputPin::CTeeInputPin(CTeeFilter* pTee, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"tee input", pTee, pLock, phr, L"Input"), m_pTee(pTee)
{
}

HRESULT CTeeInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    return IsEqualGUID(*pmt->Type(), GUID_NULL) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

HRESULT CTeeInputPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    HRESULT hrFirstFailure = S_OK;
    int nTook = 0, nConnected = 0;
    for (const auto& pOut : m_pTee->m_outputs) {
        if (!pOut->IsConnected()) continue;
        ++nConnected;
        const HRESULT hrOut = pOut->Deliver(pSample);
        if (hrOut == S_OK) ++nTook;
        if (FAILED(hrOut) && SUCCEEDED(hrFirstFailure)) hrFirstFailure = hrOut;
    }
    if (FAILED(hrFirstFailure)) return hrFirstFailure;
    return nConnected > 0 && nTook == 0 ? S_FALSE : S_OK;
}

HRESULT CTeeInputPin::EndOfStream()
{
    for (const auto& pOut : m_pTee->m_outputs)
        if (pOut->IsConnected()) (void)pOut->DeliverEndOfStream();
    return S_OK;
}

HRESULT CTeeInputPin::BeginFlush()
{
    const HRESULT hr = CBaseInputPin::BeginFlush();
    for (const auto& pOut : m_pTee->m_outputs)
        if (pOut->IsConnected()) (void)pOut->DeliverBeginFlush();
    return hr;
}

HRESULT CTeeInputPin::EndFlush()
{
    for (const auto& pOut : m_pTee->m_outputs)
        if (pOut->IsConnected()) (void)pOut->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    (void)CBaseInputPin::NewSegment(tStart, tStop, dRate);
    for (const auto& pOut : m_pTee->m_outputs)
        if (pOut->IsConnected()) (void)pOut->DeliverNewSegment(tStart, tStop, dRate);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CTeeOutputPin

CTeeOutputPin::CTeeOutputPin(CTeeFilter* pTee, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(L"tee output", pTee, pLock, phr, pName), m_pTee(pTee)
{
}

HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    CTeeInputPin& input = m_pTee->m_input;
    if (!input.IsConnected()) return VFW_E_NOT_CONNECTED;
    return *pmt == input.CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0) return E_INVALIDARG;
    CTeeInputPin& input = m_pTee->m_input;
    if (!input.IsConnected()) return VFW_E_NOT_CONNECTED;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = input.CurrentMediaType();
    return S_OK;
}

HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
    *ppAlloc = nullptr;
    IMemAllocator* pShared = m_pTee->m_input.Allocator();
    if (pShared == nullptr) return VFW_E_NO_ALLOCATOR;
    const HRESULT hr = pPin->NotifyAllocator(pShared, TRUE);
    if (FAILED(hr)) return hr;
    pShared->AddRef();
    *ppAlloc = pShared;
    return S_OK;
}

HRESULT CTeeOutputPin::DecideBufferSize(IMemAllocator* /*pAlloc*/, ALLOCATOR_PROPERTIES* /*pRequest*/)
{
    return S_OK;  // the upstream sized the shared allocator
}

// ---------------------------------------------------------------------------------------------
// CTeeFilter

ComPtr<CTeeFilter> CTeeFilter::Create(int nOutputs)
{
    HRESULT hr = S_OK;
    ComPtr<CTeeFilter> tee(new CTeeFilter(nOutputs < 1 ? 1 : nOutputs, &hr));
    return SUCCEEDED(hr) ? tee : ComPtr<CTeeFilter>();
}

CTeeFilter::CTeeFilter(int nOutputs, HRESULT* phr)
    : CBaseFilter(L"tee", nullptr, &m_csFilter, CLSID_OrvalenTee), m_input(this, &m_csFilter, phr)
{
    for (int i = 0; i < nOutputs; ++i) {
        const std::wstring name = L"Output " + std::to_wstring(i + 1);
        m_outputs.push_back(std::make_unique<CTeeOutputPin>(this, &m_csFilter, phr, name.c_str()));
    }
}

CTeeFilter::~CTeeFilter() = default;

CBasePin* CTeeFilter::GetPin(int n)
{
    if (n == 0) return &m_input;
    return OutputPin(n - 1);
}
