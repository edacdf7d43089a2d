// The media-graph interfaces: filters, pins, samples, allocators, clocks, seeking and events,
// with the structures and flags they exchange and their published identifiers.
//
// Every interface is an abstract class reached through IUnknown; objects are destroyed through
// Release only. Pointers returned through out-parameters carry one reference for the caller
// unless a method says otherwise. Structures holding strings or types allocated by a callee
// (PIN_INFO, FILTER_INFO, media types) are freed by the caller with the helpers named beside them.
#pragma once

#include <cstddef>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/media/media_types.h"

#ifdef _WIN32
// The system's media-graph interfaces, events and identifiers; this header adds our own.
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
// clang-format on
#endif

class IBaseFilter;
class IEnumFilters;
class IEnumMediaTypes;
class IEnumPins;
class IFilterGraph;
class IMediaSample;
class IMemAllocator;
class IPin;
class IReferenceClock;

// ---------------------------------------------------------------------------------------------
// Identifiers (published values).

#ifndef _WIN32  // the system's (strmiids, uuid)
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPin{0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins{
    0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumFilters{
    0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter{
    0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IReferenceClock{
    0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaFilter{
    0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample{
    0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator{
    0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin{
    0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph{
    0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventSink{
    0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IQualityControl{
    0x56A868A5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMediaPosition{
    0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes{
    0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IMediaSeeking{
    0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_ISeekingPassThru{
    0x36B73883, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IMediaSample2{
    0x36B73884, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IAMovieSetup{
    0xA3D8CEC0, 0x7E5A, 0x11CF, {0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20}};
inline constexpr IID IID_ISpecifyPropertyPages{
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
#endif

// Ordered hand-over across streams (values of this project's own).
inline constexpr IID IID_ISampleTurn{
    0xF47953C9, 0x9DEB, 0x4782, {0x82, 0x99, 0x46, 0xB9, 0xAD, 0xDC, 0x7A, 0x3E}};
inline constexpr IID IID_ISampleTurnReceiver{
    0x39166701, 0x008C, 0x423D, {0xA8, 0x45, 0xBD, 0x8F, 0x73, 0x9C, 0x4A, 0x96}};

#ifndef _WIN32  // the system's (strmif.h, evcode.h, uuids.h)
inline constexpr CLSID CLSID_SeekingPassThru{
    0x060AF76C, 0x68DD, 0x11D0, {0x8F, 0xC1, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
inline constexpr CLSID CLSID_MemoryAllocator{
    0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
inline constexpr CLSID CLSID_FilterGraph{
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_SystemClock{
    0xE436EBB1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Time formats of IMediaSeeking.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME{
    0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE{
    0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME{
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// ---------------------------------------------------------------------------------------------
// Events posted to the graph through IMediaEventSink::Notify (published codes).

inline constexpr LONG EC_COMPLETE = 0x01;    // a renderer has had end of stream (param2: filter)
inline constexpr LONG EC_USERABORT = 0x02;   // the user ended playback
inline constexpr LONG EC_ERRORABORT = 0x03;  // an error stopped the graph (param1: HRESULT)
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED =
    0x06;  // a stream stopped because of an error (param1: HRESULT)
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;

// ---------------------------------------------------------------------------------------------
// Structures and flags.

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// pFilter carries a reference that the caller releases.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// pGraph carries a reference (when not null) that the caller releases.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// AM_SAMPLE2_PROPERTIES::dwSampleFlags.
inline constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x1;
inline constexpr DWORD AM_SAMPLE_PREROLL = 0x2;
inline constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x4;
inline constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x8;
inline constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
inline constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
inline constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
inline constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
inline constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;

inline constexpr DWORD AM_STREAM_MEDIA = 0;
inline constexpr DWORD AM_STREAM_CONTROL = 1;

// IMemAllocator::GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// The properties of a sample in one block. Partial reads and writes (IMediaSample2) cover a
// prefix of the structure: cbData names how many bytes the caller's block holds.
// pMediaType and pbBuffer point into the sample and are valid only while the sample is held.
struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32);

enum QualityMessageType { Famine = 0, Flood = 1 };

struct Quality {
    QualityMessageType Type;
    LONG Proportion;  // 1000 = keep up exactly
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// An array of class identifiers allocated with CoTaskMemAlloc; the caller frees pElems.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// IMediaSeeking capabilities and positioning flags.
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
inline constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
inline constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
inline constexpr DWORD AM_SEEKING_Source = 0x100;

inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
inline constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
inline constexpr DWORD AM_SEEKING_Segment = 0x10;
inline constexpr DWORD AM_SEEKING_NoFlush = 0x20;
#endif

// Registration records a filter can describe itself with (GetSetupData).
struct AMOVIESETUP_MEDIATYPE {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

#ifndef _WIN32  // the system's (strmif.h)
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// Handles that clocks signal: the addresses of a CAMEvent and a CAMSemaphore (am_event.h).
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
#endif

// ---------------------------------------------------------------------------------------------
// Interfaces.

#ifndef _WIN32  // the system's (strmif.h, control.h, oaidl.h)
class IPersist : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;

protected:
    ~IPersist() = default;
};

class IReferenceClock : public IUnknown {
public:
    // The clock's time in 100 ns units; S_FALSE when the same time as the last call is returned.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime,
                                                               REFERENCE_TIME streamTime, HEVENT hEvent,
                                                               DWORD_PTR* pdwAdviseCookie) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime,
                                                                   REFERENCE_TIME periodTime,
                                                                   HSEMAPHORE hSemaphore,
                                                                   DWORD_PTR* pdwAdviseCookie) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;

protected:
    ~IReferenceClock() = default;
};

class IMediaFilter : public IPersist {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // tStart: the reference-clock time that stream time 0 corresponds to.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                                             FILTER_STATE* State) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;

protected:
    ~IMediaFilter() = default;
};

class IBaseFilter : public IMediaFilter {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    // The graph is held without a reference (it holds the filter). pName may be null.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;

protected:
    ~IBaseFilter() = default;
};

class IEnumPins : public IUnknown {
public:
    // S_OK when cPins pins were returned, S_FALSE when fewer; VFW_E_ENUM_OUT_OF_SYNC when the
    // filter's pins changed since the enumerator was made or last reset.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;

protected:
    ~IEnumPins() = default;
};

class IEnumMediaTypes : public IUnknown {
public:
    // Each type returned is allocated with CoTaskMemAlloc; the caller frees it with DeleteMediaType.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                                         ULONG* pcFetched) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

class IEnumFilters : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter,
                                                         ULONG* pcFetched) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;

protected:
    ~IEnumFilters() = default;
};

class IPin : public IUnknown {
public:
    // Called on an output pin by the graph: agrees a type with pReceivePin (pmt may be null or
    // partly specified) and connects both pins.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    // Called on an input pin by the connecting output pin, with a fully specified type.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                                      const AM_MEDIA_TYPE* pmt) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
    // Copies the connection type (the caller frees it with FreeMediaType).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    // The pin's name, allocated with CoTaskMemAlloc.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) = 0;
    // S_OK when the pin would accept the type now, S_FALSE otherwise.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                               double dRate) = 0;

protected:
    ~IPin() = default;
};

class IMediaSample : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
    virtual LONG STDMETHODCALLTYPE GetSize() = 0;
    // S_OK with both times; VFW_S_NO_STOP_TIME with the start only (the end is start + 1);
    // VFW_E_SAMPLE_TIME_NOT_SET without times.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart,
                                                            REFERENCE_TIME* pTimeEnd) = 0;
    // A null start clears both times; a null end sets the start only.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart,
                                                            REFERENCE_TIME* pTimeEnd) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
    virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG lLen) = 0;
    // S_OK with a copy of the new type (the caller frees it with DeleteMediaType), S_FALSE when the
    // type has not changed.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart,
                                                                 LONGLONG* pTimeEnd) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart,
                                                                 LONGLONG* pTimeEnd) = 0;

protected:
    ~IMediaSample() = default;
};

class IMediaSample2 : public IMediaSample {
public:
    // Reads or writes the first cbProperties bytes of an AM_SAMPLE2_PROPERTIES.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties,
                                                                  const BYTE* pbProperties) = 0;

protected:
    ~IMediaSample2() = default;
};

class IMemAllocator : public IUnknown {
public:
    // Asks for buffers; pActual gets what was granted, which may be less than asked.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                                  ALLOCATOR_PROPERTIES* pActual) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Makes GetBuffer fail from now on (waiting callers included); memory goes once every
    // sample has come back.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    // Waits for a free buffer unless dwFlags has AM_GBF_NOWAIT. The sample carries one reference.
    // The times and the other flags are hints that an allocator may use to schedule buffers.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer,
                                                              REFERENCE_TIME* pStartTime,
                                                              REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;

protected:
    ~IMemAllocator() = default;
};

class IMemInputPin : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator,
                                                                    BOOL bReadOnly) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE
    GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                                    LONG* nSamplesProcessed) = 0;
    // S_OK when Receive may block, S_FALSE when it never does.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

class IQualityControl : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) = 0;

protected:
    ~IQualityControl() = default;
};

class IMediaEventSink : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1,
                                                           LONG_PTR EventParam2) = 0;

protected:
    ~IMediaEventSink() = default;
};

class IFilterGraph : public IUnknown {
public:
    // The graph holds a reference on each filter it contains. pName may be null (a name is made).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName,
                                                                     IBaseFilter** ppFilter) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                                                  const AM_MEDIA_TYPE* pmt) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

class IAMovieSetup : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Register() = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;

protected:
    ~IAMovieSetup() = default;
};

class ISpecifyPropertyPages : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

class IMediaSeeking : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget,
                                                                      const GUID* pTargetFormat,
                                                                      LONGLONG Source,
                                                                      const GUID* pSourceFormat) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                                                 LONGLONG* pStop, DWORD dwStopFlags) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) = 0;

protected:
    ~IMediaSeeking() = default;
};

// Late binding by names and dispatch identifiers, the base of the automation interfaces. The
// type-library types are only named here: no object of this tree carries a type library.
using LCID = DWORD;
using DISPID = LONG;
class ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

class IDispatch : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid,
                                                                ITypeInfo** ppTInfo) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames,
                                                                  UINT cNames, LCID lcid,
                                                                  DISPID* rgDispId) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                                           WORD wFlags, DISPPARAMS* pDispParams,
                                                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                                           UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

// Times of the automation face of positioning, in seconds.
using REFTIME = double;
// Automation truth values.
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

// The automation face of positioning: the IMediaSeeking calls in seconds.
class IMediaPosition : public IDispatch {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* plength) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME llTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* pllTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* pllTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME llTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* pllTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME llTime) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_Rate(double dRate) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Rate(double* pdRate) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* pCanSeekForward) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* pCanSeekBackward) = 0;

protected:
    ~IMediaPosition() = default;
};

class ISeekingPassThru : public IUnknown {
public:
    // pPin: the pin whose connected peer seeking commands go to (held without a reference).
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Init(BOOL bSupportRendering, IPin* pPin) = 0;

protected:
    ~ISeekingPassThru() = default;
};
#endif

// ---------------------------------------------------------------------------------------------
// Ordered hand-over across streams.
//
// A source whose streams are merged in an order of its own (a graph on virtual time, where the
// samples of all inputs reach the graph one at a time, earliest first) normally delivers each
// sample only once its turn has come, so everything the downstream pin does with the sample
// happens in that order. A downstream pin that offers ISampleTurnReceiver can do better: the
// source gives it an ISampleTurn for the connection, delivers without waiting, and the pin does
// the part of its work that depends on no other stream (converting the sample into a buffer of its
// own) at once, side by side with the other streams, and waits on the turn only before the part
// that must go in order (handing the sample on to what the streams share). What the graph makes
// is the same either way; only how much of it runs concurrently changes.

class ISampleTurn : public IUnknown {
public:
    // Called by the receiving pin inside its Receive, on the thread delivering the sample, with no
    // lock held that another stream's delivery or the source's turn work may need (the source may
    // run work of its own for the turn in this call, such as moving a virtual clock or changing
    // the pin's filter's settings). Blocks until the sample being received may be handed on.
    // S_OK: its turn has come; everything the pin does from here until Receive returns is in the
    // order. S_FALSE: the stream was taken out of the order (the source is stopping): the pin
    // hands nothing on and returns from Receive at once. A second call for the same sample
    // returns the first call's answer at once; outside a delivery of the stream, E_UNEXPECTED.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE WaitTurn() = 0;

protected:
    ~ISampleTurn() = default;
};

class ISampleTurnReceiver : public IUnknown {
public:
    // Called by the connected upstream pin on the graph's thread, when it becomes active (pTurn)
    // and when it becomes inactive (null), while its streaming thread does not run. From then on
    // the pin calls pTurn->WaitTurn in every Receive that it accepts, before it hands the sample
    // on; null: it hands samples on at once again. The pin keeps a reference on pTurn until it is
    // replaced, cleared or the pin is disconnected. S_OK.
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE SetSampleTurn(ISampleTurn* pTurn) = 0;

protected:
    ~ISampleTurnReceiver() = default;
};

ORVALEN_DECLARE_INTERFACE_IID(IPersist, IID_IPersist)
ORVALEN_DECLARE_INTERFACE_IID(IReferenceClock, IID_IReferenceClock)
ORVALEN_DECLARE_INTERFACE_IID(IMediaFilter, IID_IMediaFilter)
ORVALEN_DECLARE_INTERFACE_IID(IBaseFilter, IID_IBaseFilter)
ORVALEN_DECLARE_INTERFACE_IID(IEnumPins, IID_IEnumPins)
ORVALEN_DECLARE_INTERFACE_IID(IEnumMediaTypes, IID_IEnumMediaTypes)
ORVALEN_DECLARE_INTERFACE_IID(IEnumFilters, IID_IEnumFilters)
ORVALEN_DECLARE_INTERFACE_IID(IPin, IID_IPin)
ORVALEN_DECLARE_INTERFACE_IID(IMediaSample, IID_IMediaSample)
ORVALEN_DECLARE_INTERFACE_IID(IMediaSample2, IID_IMediaSample2)
ORVALEN_DECLARE_INTERFACE_IID(IMemAllocator, IID_IMemAllocator)
ORVALEN_DECLARE_INTERFACE_IID(IMemInputPin, IID_IMemInputPin)
ORVALEN_DECLARE_INTERFACE_IID(IQualityControl, IID_IQualityControl)
ORVALEN_DECLARE_INTERFACE_IID(IMediaEventSink, IID_IMediaEventSink)
ORVALEN_DECLARE_INTERFACE_IID(IFilterGraph, IID_IFilterGraph)
ORVALEN_DECLARE_INTERFACE_IID(IAMovieSetup, IID_IAMovieSetup)
ORVALEN_DECLARE_INTERFACE_IID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages)
ORVALEN_DECLARE_INTERFACE_IID(IMediaSeeking, IID_IMediaSeeking)
ORVALEN_DECLARE_INTERFACE_IID(IDispatch, IID_IDispatch)
ORVALEN_DECLARE_INTERFACE_IID(IMediaPosition, IID_IMediaPosition)
ORVALEN_DECLARE_INTERFACE_IID(ISeekingPassThru, IID_ISeekingPassThru)
ORVALEN_DECLARE_INTERFACE_IID(ISampleTurn, IID_ISampleTurn)
ORVALEN_DECLARE_INTERFACE_IID(ISampleTurnReceiver, IID_ISampleTurnReceiver)
