// The seeking pass-through object (CLSID_SeekingPassThru): IMediaSeeking and IMediaPosition for a
// filter that does not seek itself, passing every seeking call to the pin connected to one of
// its input pins.
//
// The object is made aggregated with the pin or filter that exposes it, initialised through
// ISeekingPassThru with the pin to pass through (held without a reference: the pin owns the
// object), and answers queries for IMediaSeeking and IMediaPosition. Each call looks up the
// pin's peer at the time of the call: VFW_E_NOT_CONNECTED while the pin is unconnected,
// E_NOTIMPL when the peer does not seek, E_UNEXPECTED before Init.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"
#include "platform/media/crit_sec.h"
#include "platform/media/interfaces.h"

class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition, public ISeekingPassThru {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // pPin may be null here and given later through Init.
    CPosPassThru(LPCTSTR pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin);
    // For class registries: a new pass-through object, aggregated with pUnk when not null.
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISeekingPassThru
    HRESULT STDMETHODCALLTYPE Init(BOOL bSupportRendering, IPin* pPin) override;

    // IMediaSeeking, each passed to the peer's IMediaSeeking.
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                const GUID* pSourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

    // IDispatch: no type library, so nothing can be called by name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                     UINT* puArgErr) override;

    // IMediaPosition, each passed to the peer's IMediaSeeking in 100-ns units. The preroll
    // cannot be set through IMediaSeeking: put_PrerollTime is E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* plength) override;
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME llTime) override;
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* pllTime) override;
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* pllTime) override;
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME llTime) override;
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* pllTime) override;
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME llTime) override;
    HRESULT STDMETHODCALLTYPE put_Rate(double dRate) override;
    HRESULT STDMETHODCALLTYPE get_Rate(double* pdRate) override;
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* pCanSeekForward) override;
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* pCanSeekBackward) override;

    BOOL IsRendererPassThru() const { return m_bRenderer; }

protected:
    ~CPosPassThru() override = default;

private:
    // The peer's IMediaSeeking (one reference for the caller).
    HRESULT GetPeerSeeking(IMediaSeeking** ppMS);
    // A time read through IMediaSeeking (100-ns units) as seconds.
    HRESULT GetSeconds(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*pGet)(LONGLONG*), REFTIME* pTime);
    // Whether the peer's capabilities include dwCapability, as OATRUE or OAFALSE.
    HRESULT HasCapability(DWORD dwCapability, LONG* pAnswer);

    CCritSec m_cs;
    IPin* m_pPin = nullptr;  // weak; guarded by m_cs
    BOOL m_bRenderer = FALSE;
    bool m_bInitialised = false;
};

// Makes the system's seeking pass-through object aggregated with pAgg, initialises it for pPin
// (bRenderer tells whether the pin is a renderer's) and returns its inner unknown in *ppPassThru
// with one reference. Fails (leaving *ppPassThru null) when creation or Init fails.
HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru);

// Makes creation of the pass-through object fail with hr (S_OK restores it), for tests of callers.
void SetPosPassThruFailureForTesting(HRESULT hr);
