// CBaseFilter: the filter base class. Supplies IBaseFilter (with IMediaFilter and IPersist) and
// IAMovieSetup over the pins that a derived class reports through GetPinCount and GetPin.
//
// Locking: m_pLock is the filter's object lock, given by the derived class (often the filter
// itself or a member). Stop, Pause, Run, SetSyncSource, JoinFilterGraph and QueryFilterInfo take
// it; they call the pins' Active, Inactive and Run with it held. m_State is atomic because the
// streaming threads read it (IsStopped, IsActive) without the lock. The pin version is atomic
// because pin enumerators read it without the lock.
//
// References: the filter holds a reference on its clock; it holds its graph and the graph's event
// sink without a reference (the graph holds the filter). Pins are owned by the derived class and
// count their references on the filter by default.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/unknown.h"
#include "platform/media/crit_sec.h"
#include "platform/media/interfaces.h"

class CBasePin;

// A REFERENCE_TIME with the conversions the framework's code uses.
class CRefTime {
public:
    CRefTime() = default;
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(REFERENCE_TIME rt)
    {
        m_time = rt;
        return *this;
    }
    CRefTime& operator+=(REFERENCE_TIME rt)
    {
        m_time += rt;
        return *this;
    }
    LONG Millisecs() const { return static_cast<LONG>(m_time / (UNITS / 1000)); }
    REFERENCE_TIME GetUnits() const { return m_time; }

    REFERENCE_TIME m_time = 0;
};

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // pName: an object name for diagnostics (may be null). pUnk: the outer object, or null.
    // pLock: the filter's object lock (not owned; must outlive the filter's use of it).
    CBaseFilter(LPCTSTR pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, then IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;

    // IMediaFilter. Stop calls Inactive on every connected pin (when not already stopped) and
    // ends in the stopped state whatever the pins return; Pause calls Active on every connected
    // pin when leaving the stopped state and fails (staying stopped) with the first failure;
    // Run pauses first when stopped, then calls Run(tStart) on every connected pin.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: writes or removes the record of GetSetupData through the registration
    // handler; S_FALSE when the filter has no setup data or no handler is installed.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    // The pins. GetPin returns the pin without a reference, or null outside 0 .. GetPinCount()-1.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // The registration record; none by default.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Pin enumerators compare this against the value they started with.
    virtual LONG GetPinVersion() { return m_PinVersion.load(std::memory_order_acquire); }
    void IncrementPinVersion() { m_PinVersion.fetch_add(1, std::memory_order_acq_rel); }

    // Stream time: the clock's time less the start time; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(CRefTime& rtStream);

    // Posts an event to the graph's event sink. For EC_COMPLETE the second parameter becomes
    // this filter (as an IBaseFilter*). E_NOTIMPL when the filter is not in a graph.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    // The name given by JoinFilterGraph (empty when not in a graph).
    const std::wstring& FilterName() const { return m_strName; }

    BOOL IsActive() const { return m_State != State_Stopped; }
    BOOL IsStopped() const { return m_State == State_Stopped; }

    // Installed by the module's registration code; called by Register/Unregister.
    using RegistrationHandler = HRESULT (*)(const AMOVIESETUP_FILTER* pSetup, bool bRegister);
    static void SetRegistrationHandler(RegistrationHandler handler);

protected:
    ~CBaseFilter() override;

    std::atomic<FILTER_STATE> m_State{State_Stopped};  // written under m_pLock
    IReferenceClock* m_pClock = nullptr;               // one reference; guarded by m_pLock
    CRefTime m_tStart;                                 // start time of the last Run; guarded by m_pLock
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::wstring m_strName;            // name in the graph; guarded by m_pLock
    IFilterGraph* m_pGraph = nullptr;  // weak; guarded by m_pLock
    // The graph's event sink, held weakly; written by JoinFilterGraph, read by NotifyEvent on any
    // thread without the lock (so that a streaming thread never waits for the filter lock).
    std::atomic<IMediaEventSink*> m_pSink{nullptr};
    std::atomic<LONG> m_PinVersion{1};

private:
    static inline std::atomic<RegistrationHandler> s_registrationHandler{nullptr};
};
