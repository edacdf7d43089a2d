#include "tests/filter/compose_harness.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "formats/pixel_formats.h"
#include "platform/win/win.h"

namespace compose_test {

namespace {

constexpr CLSID kSourceClsid{0x5B1E7A10, 0x2C4D, 0x4E8F, {0x9A, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
constexpr CLSID kSinkClsid{0x5B1E7A11, 0x2C4D, 0x4E8F, {0x9A, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67}};

// A sample that offers IMediaSample only, forwarding to a sample of the framework's allocator;
// it holds that sample until its own last release.
class CPlainSample final : public IMediaSample {
public:
    explicit CPlainSample(IMediaSample* pInner) : m_pInner(pInner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long n = --m_cRef;
        if (n == 0) {
            m_pInner->Release();
            delete this;
        }
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** pp) override { return m_pInner->GetPointer(pp); }
    LONG STDMETHODCALLTYPE GetSize() override { return m_pInner->GetSize(); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override
    {
        return m_pInner->GetTime(a, b);
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override
    {
        return m_pInner->SetTime(a, b);
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return m_pInner->IsSyncPoint(); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL b) override { return m_pInner->SetSyncPoint(b); }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return m_pInner->IsPreroll(); }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL b) override { return m_pInner->SetPreroll(b); }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return m_pInner->GetActualDataLength(); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG n) override
    {
        return m_pInner->SetActualDataLength(n);
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** pp) override { return m_pInner->GetMediaType(pp); }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* p) override { return m_pInner->SetMediaType(p); }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return m_pInner->IsDiscontinuity(); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL b) override { return m_pInner->SetDiscontinuity(b); }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* a, LONGLONG* b) override
    {
        return m_pInner->GetMediaTime(a, b);
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* a, LONGLONG* b) override
    {
        return m_pInner->SetMediaTime(a, b);
    }

private:
    ~CPlainSample() = default;
    IMediaSample* m_pInner;
    std::atomic<long> m_cRef{1};
};

}  // namespace

// An allocator over a memory allocator that records what each GetBuffer call asked for, and
// whose samples offer IMediaSample only when plainSamples is set.
class CRecordingAllocator final : public CUnknown, public IMemAllocator {
public:
    ORVALEN_DECLARE_IUNKNOWN
    CRecordingAllocator(IMemAllocator* pInner, bool plainSamples) : m_pInner(pInner), m_bPlain(plainSamples)
    {
    }

    std::vector<BufferRequest> Requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* a, ALLOCATOR_PROPERTIES* b) override
    {
        return m_pInner->SetProperties(a, b);
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* p) override
    {
        return m_pInner->GetProperties(p);
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return m_pInner->Commit(); }
    HRESULT STDMETHODCALLTYPE Decommit() override { return m_pInner->Decommit(); }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** pp, REFERENCE_TIME* a, REFERENCE_TIME* b,
                                        DWORD f) override
    {
        {
            std::lock_guard lock(m_mutex);
            BufferRequest r;
            if (a != nullptr) r.tStart = *a;
            if (b != nullptr) r.tStop = *b;
            r.dwFlags = f;
            m_requests.push_back(r);
        }
        if (pp == nullptr) return E_POINTER;
        IMediaSample* pInner = nullptr;
        const HRESULT hr = m_pInner->GetBuffer(&pInner, a, b, f);
        if (FAILED(hr)) {
            *pp = nullptr;
            return hr;
        }
        if (m_bPlain) {
            *pp = new CPlainSample(pInner);
        } else {
            *pp = pInner;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

private:
    ~CRecordingAllocator() override = default;
    ComPtr<IMemAllocator> m_pInner;
    const bool m_bPlain;
    std::mutex m_mutex;
    std::vector<BufferRequest> m_requests;
};

namespace {

const PixelFormat& FormatOf(const AM_MEDIA_TYPE& mt)
{
    const PixelFormat* pFormat = FindPixelFormat(mt.subtype);
    if (!pFormat) throw std::invalid_argument("unsupported subtype");
    return *pFormat;
}

const VIDEOINFOHEADER& VideoInfoOf(const AM_MEDIA_TYPE& mt)
{
    return *reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

}  // namespace

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    const PixelFormat* pFormat = FindPixelFormat(subtype);
    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    pvi->rcSource = {0, 0, width, height < 0 ? -height : height};
    pvi->rcTarget = pvi->rcSource;
    pvi->AvgTimePerFrame = avgTimePerFrame;
    pvi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pvi->bmiHeader.biWidth = width;
    pvi->bmiHeader.biHeight = height;
    pvi->bmiHeader.biPlanes = 1;
    pvi->bmiHeader.biBitCount = pFormat ? pFormat->nBitsPerPixel : 32;
    pvi->bmiHeader.biCompression = subtype == MEDIASUBTYPE_YUY2 ? 0x32595559 : BI_RGB;
    const std::size_t bytes = pFormat ? pFormat->FrameBytes(width, height < 0 ? -height : height) : 0;
    pvi->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
    mt.SetSampleSize(static_cast<ULONG>(bytes));
    return mt;
}

std::size_t FrameBytes(const AM_MEDIA_TYPE& mt)
{
    const BITMAPINFOHEADER& bih = VideoInfoOf(mt).bmiHeader;
    return FormatOf(mt).FrameBytes(bih.biWidth, bih.biHeight < 0 ? -bih.biHeight : bih.biHeight);
}

std::vector<BYTE> SolidFrame(const AM_MEDIA_TYPE& mt, std::span<const BYTE> pixel)
{
    std::vector<BYTE> frame(FrameBytes(mt));
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = pixel[i % pixel.size()];
    return frame;
}

std::vector<BYTE> WithOpaqueX(std::vector<BYTE> frame)
{
    for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    return frame;
}

std::vector<BYTE> PatternFrame(const AM_MEDIA_TYPE& mt, unsigned seed)
{
    std::vector<BYTE> frame(FrameBytes(mt));
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (BYTE& b : frame) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<BYTE>(state >> 24);
    }
    return frame;
}

// ---- CFrameSource ----

CFrameSourcePin::CFrameSourcePin(CFrameSource* pFilter, CCritSec* pLock, const CMediaType& mt, LONG cbBuffer,
                                 LONG cBuffers)
    : CBaseOutputPin(nullptr, pFilter, pLock, nullptr, L"Out"),
      m_mtOffered(mt),
      m_cbBuffer(cbBuffer),
      m_cBuffers(cBuffers)
{
}

HRESULT CFrameSourcePin::CheckMediaType(const CMediaType* pmt)
{
    return pmt && *pmt == m_mtOffered ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(m_mtOffered);
}

HRESULT CFrameSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties)
{
    pProperties->cBuffers = m_cBuffers;
    pProperties->cbBuffer = m_cbBuffer;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < m_cbBuffer ? E_FAIL : S_OK;
}

HRESULT CFrameSourcePin::Push(std::span<const BYTE> data, const SampleFields& fields)
{
    IMediaSample* pSample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    hr = pSample->GetPointer(&p);
    if (SUCCEEDED(hr)) {
        const std::size_t n = std::min(data.size(), static_cast<std::size_t>(pSample->GetSize()));
        if (n > 0) std::memcpy(p, data.data(), n);
        ComPtr<IMediaSample2> pSample2;
        hr = pSample->QueryInterface(IID_IMediaSample2,
                                     reinterpret_cast<void**>(pSample2.ReleaseAndGetAddressOf()));
        if (SUCCEEDED(hr)) {
            AM_SAMPLE2_PROPERTIES props{};
            hr = pSample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId),
                                         reinterpret_cast<BYTE*>(&props));
            props.dwTypeSpecificFlags = fields.typeSpecificFlags;
            props.dwSampleFlags = fields.flags & ~AM_SAMPLE_TYPECHANGED;
            props.lActual = static_cast<LONG>(n);
            props.tStart = fields.tStart;
            props.tStop = fields.tStop;
            if (SUCCEEDED(hr)) {
                hr = pSample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId),
                                             reinterpret_cast<const BYTE*>(&props));
            }
        }
    }
    if (SUCCEEDED(hr) && fields.mediaTime) {
        LONGLONG a = fields.mediaTime->first;
        LONGLONG b = fields.mediaTime->second;
        hr = pSample->SetMediaTime(&a, &b);
    }
    if (SUCCEEDED(hr) && fields.pNewType)
        hr = pSample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(fields.pNewType));
    if (SUCCEEDED(hr)) hr = Deliver(pSample);
    pSample->Release();
    return hr;
}

CFrameSource::CFrameSource(const CMediaType& mt, LONG cbBuffer, LONG cBuffers)
    : CBaseFilter(nullptr, nullptr, this, kSourceClsid),
      m_mt(mt),
      m_pin(this, this, mt, cbBuffer > 0 ? cbBuffer : static_cast<LONG>(FrameBytes(mt)), cBuffers)
{
}

ComPtr<CFrameSource> CFrameSource::Create(const CMediaType& mt, LONG cbBuffer, LONG cBuffers)
{
    return ComPtr<CFrameSource>(new CFrameSource(mt, cbBuffer, cBuffers));
}

// ---- CFrameSink ----

CFrameSinkPin::CFrameSinkPin(CFrameSink* pFilter, CCritSec* pLock)
    : CBaseInputPin(nullptr, pFilter, pLock, nullptr, L"In"), m_pSink(pFilter)
{
}

CFrameSinkPin::~CFrameSinkPin() = default;

HRESULT CFrameSinkPin::CheckMediaType(const CMediaType* pmt)
{
    if (!pmt) return E_POINTER;
    return *pmt->Type() == MEDIATYPE_Video && *pmt->FormatType() == FORMAT_VideoInfo &&
                   pmt->Format() != nullptr
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameSinkPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = m_pSink->m_pOffered.Get();
    (*ppAllocator)->AddRef();
    return S_OK;
}

HRESULT CFrameSinkPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;

    std::unique_lock lock(m_pSink->m_mutex);
    if (m_pSink->m_bBlock) {
        ++m_pSink->m_nBlocked;
        m_pSink->m_cv.notify_all();
        m_pSink->m_cv.wait(lock, [&] { return !m_pSink->m_bBlock || m_pSink->m_bFlushing; });
        --m_pSink->m_nBlocked;
        if (m_pSink->m_bFlushing) return S_FALSE;
    }

    CapturedSample s;
    BYTE* p = nullptr;
    if (m_pSink->m_bKeepData && SUCCEEDED(pSample->GetPointer(&p))) s.data.assign(p, p + pSample->GetSize());
    s.lActual = pSample->GetActualDataLength();
    s.hrTime = pSample->GetTime(&s.tStart, &s.tStop);
    s.bSyncPoint = pSample->IsSyncPoint() == S_OK;
    s.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
    s.bPreroll = pSample->IsPreroll() == S_OK;
    s.hrMediaTime = pSample->GetMediaTime(&s.mtStart, &s.mtStop);
    ComPtr<IMediaSample2> pSample2;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2,
                                          reinterpret_cast<void**>(pSample2.ReleaseAndGetAddressOf())))) {
        AM_SAMPLE2_PROPERTIES props{};
        if (SUCCEEDED(pSample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId),
                                              reinterpret_cast<BYTE*>(&props)))) {
            s.bHasProps2 = true;
            s.dwSampleFlags = props.dwSampleFlags;
            s.dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        }
    }
    m_pSink->m_samples.push_back(std::move(s));
    return m_pSink->m_hrReceive;
}

HRESULT CFrameSinkPin::EndOfStream()
{
    std::lock_guard lock(m_pSink->m_mutex);
    ++m_pSink->m_nEndOfStream;
    return S_OK;
}

HRESULT CFrameSinkPin::BeginFlush()
{
    {
        std::lock_guard lock(m_pSink->m_mutex);
        ++m_pSink->m_nBeginFlush;
        m_pSink->m_bFlushing = true;
        m_pSink->m_cv.notify_all();
    }
    return CBaseInputPin::BeginFlush();
}

HRESULT CFrameSinkPin::EndFlush()
{
    {
        std::lock_guard lock(m_pSink->m_mutex);
        ++m_pSink->m_nEndFlush;
        m_pSink->m_bFlushing = false;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CFrameSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    {
        std::lock_guard lock(m_pSink->m_mutex);
        m_pSink->m_segments.emplace_back(tStart, tStop, dRate);
    }
    return CBasePin::NewSegment(tStart, tStop, dRate);
}

CFrameSink::CFrameSink(bool plainSamples)
    : CBaseFilter(nullptr, nullptr, this, kSinkClsid), m_pin(this, this), m_pMemAllocator(new CMemAllocator())
{
    m_pRecorder = ComPtr<CRecordingAllocator>(new CRecordingAllocator(m_pMemAllocator.Get(), plainSamples));
    m_pOffered = ComPtr<IMemAllocator>(static_cast<IMemAllocator*>(m_pRecorder.Get()));
}

std::vector<BufferRequest> CFrameSink::BufferRequests()
{
    return m_pRecorder->Requests();
}

ComPtr<CFrameSink> CFrameSink::Create(bool plainSamples)
{
    return ComPtr<CFrameSink>(new CFrameSink(plainSamples));
}

std::vector<CapturedSample> CFrameSink::Samples()
{
    std::lock_guard lock(m_mutex);
    return m_samples;
}

std::size_t CFrameSink::SampleCount()
{
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

int CFrameSink::EndOfStreamCount()
{
    std::lock_guard lock(m_mutex);
    return m_nEndOfStream;
}

int CFrameSink::BeginFlushCount()
{
    std::lock_guard lock(m_mutex);
    return m_nBeginFlush;
}

int CFrameSink::EndFlushCount()
{
    std::lock_guard lock(m_mutex);
    return m_nEndFlush;
}

std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, double>> CFrameSink::Segments()
{
    std::lock_guard lock(m_mutex);
    return m_segments;
}

void CFrameSink::SetReceiveResult(HRESULT hr)
{
    std::lock_guard lock(m_mutex);
    m_hrReceive = hr;
}

void CFrameSink::SetKeepData(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_bKeepData = keep;
}

void CFrameSink::SetBlocking(bool block)
{
    std::lock_guard lock(m_mutex);
    m_bBlock = block;
    m_cv.notify_all();
}

bool CFrameSink::WaitUntilBlocked(int msTimeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(msTimeout), [&] { return m_nBlocked > 0; });
}

// ---- CMixerRig ----

CMixerRig::CMixerRig(bool plainOutputSamples, bool realClock)
    : m_pGraph(CFilterGraph::Create()), m_pSink(CFrameSink::Create(plainOutputSamples))
{
    if (realClock) ResetPerformanceCounterForTesting();
    HRESULT hr = S_OK;
    CUnknown* pUnknown = CFilter::CreateInstance(nullptr, &hr);
    if (!pUnknown || FAILED(hr)) throw std::runtime_error("mixer not created");
    if (FAILED(pUnknown->NonDelegatingQueryInterface(
            IID_IBaseFilter, reinterpret_cast<void**>(m_pMixerFilter.ReleaseAndGetAddressOf())))) {
        throw std::runtime_error("no IBaseFilter");
    }
    m_pMixer = static_cast<CFilter*>(pUnknown);
    if (FAILED(m_pMixerFilter->QueryInterface(
            IID_IOrvalenControl, reinterpret_cast<void**>(m_pControl.ReleaseAndGetAddressOf())))) {
        throw std::runtime_error("no IOrvalenControl");
    }
    if (FAILED(m_pGraph->AddFilter(m_pMixerFilter.Get(), L"Orvalen")) ||
        FAILED(m_pGraph->AddFilter(m_pSink.Get(), L"Sink"))) {
        throw std::runtime_error("filters not added");
    }
}

CMixerRig::~CMixerRig()
{
    (void)m_pGraph->Stop();
    m_pControl = nullptr;
    for (auto& pSource : m_sources) (void)m_pGraph->RemoveFilter(pSource.Get());
    for (auto& pSource : m_spareSources) (void)m_pGraph->RemoveFilter(pSource.Get());
    (void)m_pGraph->RemoveFilter(m_pSink.Get());
    m_pMixer = nullptr;
    (void)m_pGraph->RemoveFilter(m_pMixerFilter.Get());
}

IPin* CMixerRig::InputPin(int k)
{
    return m_pMixer->GetInputPin(k);
}

IPin* CMixerRig::OutputPin()
{
    return m_pMixer->OutputPin();
}

ComPtr<CFrameSource> CMixerRig::MakeSource(const CMediaType& mt)
{
    ComPtr<CFrameSource> pSource = CFrameSource::Create(mt);
    if (FAILED(m_pGraph->AddFilter(pSource.Get(), nullptr))) throw std::runtime_error("source not added");
    m_spareSources.push_back(pSource);
    return pSource;
}

int CMixerRig::AddInput(const CMediaType& mt, LONG cbBuffer, LONG cBuffers)
{
    ComPtr<CFrameSource> pSource = CFrameSource::Create(mt, cbBuffer, cBuffers);
    if (FAILED(m_pGraph->AddFilter(pSource.Get(), nullptr))) throw std::runtime_error("source not added");
    const int index = static_cast<int>(m_sources.size());
    m_sources.push_back(pSource);
    const HRESULT hr = m_pGraph->Connect(pSource->Pin(), InputPin(index), &mt);
    if (FAILED(hr)) throw std::runtime_error("input not connected: " + HResultName(hr));
    return index;
}

HRESULT CMixerRig::ConnectOutput(const AM_MEDIA_TYPE* pmt)
{
    return m_pGraph->Connect(OutputPin(), m_pSink->Pin(), pmt);
}

HRESULT CMixerRig::RunAfterAFrame()
{
    const HRESULT hr = Run();
    {
        CAutoLock lock(m_pMixer->RenderLock());
        (void)m_pMixer->TakeFramePacingRestart();
        LARGE_INTEGER liNow{};
        QueryPerformanceCounter(&liNow);
        m_pMixer->LastFrameRenderLocked() = liNow.QuadPart;
        m_pMixer->LastFrameRemainderRenderLocked() = 0;
        m_pMixer->PaceSeenRenderLocked() = m_pMixer->LastFrameRenderLocked();
    }
    return hr;
}

HRESULT CMixerRig::PushDue(int k, std::span<const BYTE> data, const SampleFields& fields)
{
    m_clock.Advance(kFrameTicks);
    return Push(k, data, fields);
}

HRESULT CMixerRig::Push(int k, std::span<const BYTE> data, const SampleFields& fields)
{
    return Source(k)->Push(data, fields);
}

}  // namespace compose_test
