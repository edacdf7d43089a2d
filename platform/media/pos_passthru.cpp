#include "platform/media/pos_passthru.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<HRESULT> g_hrCreateFailure{S_OK};
}  // namespace

void SetPosPassThruFailureForTesting(HRESULT hr)
{
    g_hrCreateFailure = hr;
}

CPosPassThru::CPosPassThru(LPCTSTR /*pName*/, IUnknown* pUnk, HRESULT* /*phr*/, IPin* pPin)
    : CUnknown(pUnk), m_pPin(pPin), m_bInitialised(pPin != nullptr)
{
}

CUnknown* CPosPassThru::CreateInstance(IUnknown* pUnk, HRESULT* phr)
{
    const HRESULT hrFail = g_hrCreateFailure.load();
    if (FAILED(hrFail)) {
        if (phr != nullptr) *phr = hrFail;
        return nullptr;
    }
    return new CPosPassThru(nullptr, pUnk, phr, nullptr);
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    if (riid == IID_ISeekingPassThru) return GetInterface(static_cast<ISeekingPassThru*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::Init(BOOL bSupportRendering, IPin* pPin)
{
    if (pPin == nullptr) return E_POINTER;
    CAutoLock lock(&m_cs);
    if (m_bInitialised) return E_FAIL;  // bound once, to one pin
    m_pPin = pPin;
    m_bRenderer = bSupportRendering;
    m_bInitialised = true;
    return S_OK;
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS)
{
    *ppMS = nullptr;
    IPin* pPin = nullptr;
    {
        CAutoLock lock(&m_cs);
        if (!m_bInitialised) return E_UNEXPECTED;
        pPin = m_pPin;
    }
    IPin* pPeer = nullptr;
    HRESULT hr = pPin->ConnectedTo(&pPeer);
    if (FAILED(hr) || pPeer == nullptr) return VFW_E_NOT_CONNECTED;
    hr = pPeer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
    pPeer->Release();
    if (FAILED(hr)) {
        *ppMS = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// Each call: find the peer's IMediaSeeking now, pass the call on, let go of the peer.
#define ORVALEN_PASS_THROUGH(call)     \
    IMediaSeeking* pMS = nullptr;      \
    HRESULT hr = GetPeerSeeking(&pMS); \
    if (FAILED(hr)) return hr;         \
    hr = pMS->call;                    \
    pMS->Release();                    \
    return hr;

HRESULT CPosPassThru::GetCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr) return E_POINTER;
    ORVALEN_PASS_THROUGH(GetCapabilities(pCapabilities))
}
HRESULT CPosPassThru::CheckCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr) return E_POINTER;
    ORVALEN_PASS_THROUGH(CheckCapabilities(pCapabilities))
}
HRESULT CPosPassThru::IsFormatSupported(const GUID* pFormat){ORVALEN_PASS_THROUGH(
    IsFormatSupported(pFormat))} HRESULT CPosPassThru::QueryPreferredFormat(GUID* pFormat){
    ORVALEN_PASS_THROUGH(QueryPreferredFormat(pFormat))} HRESULT CPosPassThru::GetTimeFormat(GUID* pFormat){
    ORVALEN_PASS_THROUGH(GetTimeFormat(pFormat))} HRESULT
    CPosPassThru::IsUsingTimeFormat(const GUID* pFormat){ORVALEN_PASS_THROUGH(
        IsUsingTimeFormat(pFormat))} HRESULT CPosPassThru::SetTimeFormat(const GUID* pFormat){
        ORVALEN_PASS_THROUGH(SetTimeFormat(pFormat))} HRESULT CPosPassThru::GetDuration(LONGLONG* pDuration){
        ORVALEN_PASS_THROUGH(GetDuration(pDuration))} HRESULT CPosPassThru::GetStopPosition(LONGLONG* pStop){
        ORVALEN_PASS_THROUGH(GetStopPosition(pStop))} HRESULT
    CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent){ORVALEN_PASS_THROUGH(GetCurrentPosition(
        pCurrent))} HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                            LONGLONG Source, const GUID* pSourceFormat){
        ORVALEN_PASS_THROUGH(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat))} HRESULT
    CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags){
        ORVALEN_PASS_THROUGH(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags))} HRESULT
    CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop){ORVALEN_PASS_THROUGH(GetPositions(
        pCurrent, pStop))} HRESULT CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest){
        ORVALEN_PASS_THROUGH(GetAvailable(pEarliest, pLatest))} HRESULT CPosPassThru::SetRate(double dRate){
        ORVALEN_PASS_THROUGH(SetRate(dRate))} HRESULT CPosPassThru::GetRate(double* pdRate){
        ORVALEN_PASS_THROUGH(GetRate(pdRate))} HRESULT CPosPassThru::GetPreroll(LONGLONG* pllPreroll){
        ORVALEN_PASS_THROUGH(GetPreroll(pllPreroll))}

#undef ORVALEN_PASS_THROUGH

namespace {
constexpr double kUnitsPerSecond = 10'000'000.0;  // IMediaSeeking's 100-ns units

LONGLONG ToUnits(REFTIME seconds)
{
    return static_cast<LONGLONG>(std::llround(seconds * kUnitsPerSecond));
}
}  // namespace

HRESULT CPosPassThru::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CPosPassThru::GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CPosPassThru::GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/, UINT /*cNames*/, LCID /*lcid*/,
                                    DISPID* /*rgDispId*/)
{
    return E_NOTIMPL;
}

HRESULT CPosPassThru::Invoke(DISPID /*dispIdMember*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*wFlags*/,
                             DISPPARAMS* /*pDispParams*/, VARIANT* /*pVarResult*/, EXCEPINFO* /*pExcepInfo*/,
                             UINT* /*puArgErr*/)
{
    return E_NOTIMPL;
}

HRESULT CPosPassThru::GetSeconds(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*pGet)(LONGLONG*), REFTIME* pTime)
{
    if (pTime == nullptr) return E_POINTER;
    IMediaSeeking* pMS = nullptr;
    HRESULT hr = GetPeerSeeking(&pMS);
    if (FAILED(hr)) return hr;
    LONGLONG units = 0;
    hr = (pMS->*pGet)(&units);
    pMS->Release();
    if (SUCCEEDED(hr)) *pTime = static_cast<double>(units) / kUnitsPerSecond;
    return hr;
}

HRESULT CPosPassThru::HasCapability(DWORD dwCapability, LONG* pAnswer)
{
    if (pAnswer == nullptr) return E_POINTER;
    IMediaSeeking* pMS = nullptr;
    HRESULT hr = GetPeerSeeking(&pMS);
    if (FAILED(hr)) return hr;
    DWORD dwCaps = 0;
    hr = pMS->GetCapabilities(&dwCaps);
    pMS->Release();
    if (SUCCEEDED(hr)) *pAnswer = (dwCaps & dwCapability) != 0 ? OATRUE : OAFALSE;
    return hr;
}

HRESULT CPosPassThru::get_Duration(REFTIME* plength)
{
    return GetSeconds(&IMediaSeeking::GetDuration, plength);
}

HRESULT CPosPassThru::put_CurrentPosition(REFTIME llTime)
{
    LONGLONG current = ToUnits(llTime);
    return SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT CPosPassThru::get_CurrentPosition(REFTIME* pllTime)
{
    return GetSeconds(&IMediaSeeking::GetCurrentPosition, pllTime);
}

HRESULT CPosPassThru::get_StopTime(REFTIME* pllTime)
{
    return GetSeconds(&IMediaSeeking::GetStopPosition, pllTime);
}

HRESULT CPosPassThru::put_StopTime(REFTIME llTime)
{
    LONGLONG stop = ToUnits(llTime);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

HRESULT CPosPassThru::get_PrerollTime(REFTIME* pllTime)
{
    return GetSeconds(&IMediaSeeking::GetPreroll, pllTime);
}

HRESULT CPosPassThru::put_PrerollTime(REFTIME /*llTime*/)
{
    return E_NOTIMPL;
}

HRESULT CPosPassThru::put_Rate(double dRate)
{
    return SetRate(dRate);
}

HRESULT CPosPassThru::get_Rate(double* pdRate)
{
    return GetRate(pdRate);
}

HRESULT CPosPassThru::CanSeekForward(LONG* pCanSeekForward)
{
    return HasCapability(AM_SEEKING_CanSeekForwards, pCanSeekForward);
}

HRESULT CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward)
{
    return HasCapability(AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}

HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru)
{
    if (ppPassThru == nullptr) return E_POINTER;
    *ppPassThru = nullptr;
    if (pPin == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    CUnknown* pObject = CPosPassThru::CreateInstance(pAgg, &hr);
    if (pObject == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;

    // Hold the object by its inner unknown, as the aggregating caller will.
    IUnknown* pInner = pObject->GetInnerUnknown();
    pInner->AddRef();
    ISeekingPassThru* pInit = nullptr;
    hr = pInner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&pInit));
    if (SUCCEEDED(hr)) {
        hr = pInit->Init(bRenderer, pPin);
        // The interface's reference went to the outer object; give it back the same way.
        pInit->Release();
    }
    if (FAILED(hr)) {
        pInner->Release();
        return hr;
    }
    *ppPassThru = pInner;
    return S_OK;
}
