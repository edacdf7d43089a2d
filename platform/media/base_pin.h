// CBasePin, CBaseInputPin and CBaseOutputPin: the pin base classes, and the enumerators of pins
// and media types.
//
// Connection handshake (under the pin's lock m_pLock, only while the filter is stopped):
//   output Connect -> AgreeMediaType: a fully specified type is tried alone; otherwise the
//   peer's types are tried first, then this pin's own (m_bTryMyTypesFirst swaps the order).
//   For each candidate, AttemptConnection calls CheckConnect, CheckMediaType, sets m_Connected,
//   calls SetMediaType, the peer's ReceiveConnection and then CompleteConnect. A failure at any
//   step after CheckConnect succeeded disconnects the peer if it had been told, clears m_Connected
//   and calls BreakConnect. ReceiveConnection on the input runs the same steps on its side.
//   Disconnect calls BreakConnect and forgets the peer.
//
// References: by default a pin counts its references on its filter (NonDelegatingAddRef and
// NonDelegatingRelease go to the filter), so a pin lives as long as the filter; a derived pin may
// override both to keep a count of its own. m_Connected holds a reference on the peer.
//
// Threads: connection and state changes come from the graph's thread with the filter lock held;
// Receive, EndOfStream and NewSegment come from the upstream's streaming thread without it;
// BeginFlush and EndFlush from the graph's or an application's thread. The flags the streaming
// thread reads without the lock (m_bFlushing, m_bRunTimeError) are atomic.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/unknown.h"
#include "platform/media/allocator.h"
#include "platform/media/base_filter.h"
#include "platform/media/crit_sec.h"
#include "platform/media/interfaces.h"
#include "platform/media/mtype.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // pObjectName: diagnostics only (may be null). pFilter: the owning filter (not referenced).
    // pLock: the lock guarding the pin's connection state, usually the filter's lock. *phr is left
    // as it is on success (the base cannot fail).
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
    // Copies the connection type under the lock, or sets *pmt to the empty type and fails with
    // VFW_E_NOT_CONNECTED.
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
    // CheckMediaType's verdict: S_OK when it accepts the type, S_FALSE otherwise.
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    // Types from GetMediaType at positions 0, 1, ... until it stops returning S_OK.
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    // Records start, stop and rate under the lock.
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl (Notify stays for the derived class)
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) override;

    // State
    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    virtual BOOL IsFlushing() { return FALSE; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    LPWSTR Name() { return m_pName.data(); }
    CBaseFilter* Filter() const { return m_pFilter; }
    PIN_DIRECTION Direction() const { return m_dir; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // Called by the filter with its lock held: Active when it leaves the stopped state, Inactive
    // when it stops, Run when it runs. Called for connected pins only.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME tStart);

    // Connection steps for derived classes.
    [[nodiscard]] virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores the connection type (E_OUTOFMEMORY when its format block cannot be copied).
    [[nodiscard]] virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Refuses a peer of the same direction with VFW_E_INVALID_DIRECTION.
    [[nodiscard]] virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    [[nodiscard]] virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The type at iPosition: S_OK, VFW_S_NO_MORE_ITEMS past the end, or a failure. None by default.
    [[nodiscard]] virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // Enumerators compare this against the value they started with.
    LONG GetMediaTypeVersion() const { return m_TypeVersion.load(std::memory_order_acquire); }
    void IncrementTypeVersion() { m_TypeVersion.fetch_add(1, std::memory_order_acq_rel); }

protected:
    // Handshake pieces (see the header comment).
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    // Breaks the connection without the stopped-state check; S_FALSE when not connected.
    HRESULT DisconnectInternal();

    std::wstring m_pName;
    IPin* m_Connected = nullptr;  // one reference; guarded by m_pLock
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    std::atomic<BOOL> m_bRunTimeError{FALSE};
    BOOL m_bCanReconnectWhenActive = FALSE;
    BOOL m_bTryMyTypesFirst = FALSE;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;  // weak
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;    // connection type; guarded by m_pLock
    CRefTime m_tStart;  // last NewSegment; guarded by m_pLock
    CRefTime m_tStop{0x7FFFFFFFFFFFFFFF};
    double m_dRate = 1.0;
};

// Enumerates the pins of a filter. Holds a reference on the filter. Fails with
// VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version has changed, until Reset.
class CEnumPins : public CUnknown, public IEnumPins {
public:
    ORVALEN_DECLARE_IUNKNOWN
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override;

protected:
    ~CEnumPins() override;

private:
    bool AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

    int m_Position = 0;
    int m_PinCount = 0;
    CBaseFilter* m_pFilter;  // one reference
    LONG m_Version;
    CCritSec m_cs;
};

// Enumerates a pin's media types through its GetMediaType. Holds a reference on the pin.
class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    ORVALEN_DECLARE_IUNKNOWN
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) override;

protected:
    ~CEnumMediaTypes() override;

private:
    bool AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

    int m_Position = 0;
    CBasePin* m_pPin;  // one reference
    LONG m_Version;
    CCritSec m_cs;
};

// An input pin that takes samples through IMemInputPin.
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    ORVALEN_DECLARE_IUNKNOWN

    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    // IMemInputPin, then CBasePin's.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // The allocator given by NotifyAllocator, else a new memory allocator (kept).
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    // Under the lock: keeps the new allocator, releases the old one, records bReadOnly.
    // E_POINTER for a null allocator.
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // E_NOTIMPL: no requirements.
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // The acceptance step: E_POINTER for a null sample, then CheckStreaming's verdict; records the
    // sample's properties in m_SampleProps; a sample announcing a type that CheckMediaType refuses
    // raises a runtime error, calls EndOfStream, posts EC_ERRORABORT and gives
    // VFW_E_INVALIDMEDIATYPE. Derived pins call it first and process the sample on S_OK.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    // Receive for each sample in turn, stopping at the first result other than S_OK.
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                              LONG* nSamplesProcessed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    // IPin: flushing refuses samples with S_FALSE until EndFlush; EndFlush also clears the
    // runtime error. Both take the lock.
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // IQualityControl: quality messages are not handled here (E_NOTIMPL).
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) override;

    // Releases the allocator (without decommitting it).
    HRESULT BreakConnect() override;
    // Clears the runtime error and the flushing state and decommits the allocator
    // (VFW_E_NO_ALLOCATOR without one).
    HRESULT Inactive() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() override { return m_bFlushing; }
    // VFW_E_WRONG_STATE while stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a runtime
    // error, VFW_E_NOT_CONNECTED while unconnected, else S_OK.
    virtual HRESULT CheckStreaming();

    // The properties of the last sample accepted by Receive (streaming thread only).
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    IMemAllocator* m_pAllocator = nullptr;  // one reference; guarded by m_pLock
    BOOL m_bReadOnly = FALSE;               // guarded by m_pLock
    std::atomic<BOOL> m_bFlushing{FALSE};   // written under m_pLock
    AM_SAMPLE2_PROPERTIES m_SampleProps{};  // written by Receive on the streaming thread
};

// An output pin that delivers samples to an IMemInputPin.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Negotiates the allocator (DecideAllocator).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // CBasePin's checks, then the peer must offer IMemInputPin (E_NOINTERFACE otherwise).
    HRESULT CheckConnect(IPin* pPin) override;
    // Decommits and releases the allocator, releases the peer's IMemInputPin.
    HRESULT BreakConnect() override;

    // Asks the input for its requirements and its allocator and sizes it (DecideBufferSize); if
    // that fails, makes a memory allocator of its own (InitAllocator) and sizes that. The chosen
    // allocator is given to the input with NotifyAllocator(FALSE).
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // Sets the allocator's properties; fails when what is granted does not do.
    [[nodiscard]] virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                                                   ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    // A sample from the allocator (E_NOINTERFACE without one).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // The downstream pin's Receive (VFW_E_NOT_CONNECTED while unconnected).
    virtual HRESULT Deliver(IMediaSample* pSample);
    // The downstream pin's stream control (VFW_E_NOT_CONNECTED while unconnected).
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Commits (Active) and decommits (Inactive) the allocator; VFW_E_NO_ALLOCATOR without one.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // An output pin receives no stream control: E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // Quality messages from downstream are not handled here (E_NOTIMPL).
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) override;

    // Makes the next `count` calls of Deliver fail with hr without reaching the downstream pin
    // (count < 0: every call).
    void SetDeliverFailureForTesting(HRESULT hr, int count = -1);

protected:
    IMemAllocator* m_pAllocator = nullptr;  // one reference; guarded by m_pLock
    IMemInputPin* m_pInputPin = nullptr;    // the peer's IMemInputPin, one reference; guarded by m_pLock

private:
    std::atomic<HRESULT> m_hrDeliverFailure{S_OK};
    std::atomic<int> m_nDeliverFailures{0};
};
