#include "io/file_source_filter.h"

#include <cstring>

#if ORVALEN_HAVE_FFMPEG
#include "io/ffmpeg_io.h"
#endif

void SetInputStopFlag(const std::atomic<bool>* pFlag)
{
#if ORVALEN_HAVE_FFMPEG
    SetProcessStopFlag(pFlag);
#else
    (void)pFlag;
#endif
}

namespace {

constexpr wchar_t kPinName[] = L"Out";

}  // namespace

CFileSourcePin::CFileSourcePin(CFileSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(nullptr, pFilter, pLock, phr, kPinName), m_pSource(pFilter)
{
}

CFileSourcePin::~CFileSourcePin()
{
    StopThread();
}

HRESULT CFileSourcePin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE mt;
    const HRESULT hr = MediaTypeFromVideoFormat(m_pSource->Format(), &mt);
    if (FAILED(hr)) return hr;
    *pmt = mt;
    FreeMediaType(mt);
    return pmt->Format() != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFileSourcePin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    VideoFormat vf;
    if (FAILED(VideoFormatFromMediaType(*pmt, &vf))) return VFW_E_TYPE_NOT_ACCEPTED;
    const VideoFormat& own = m_pSource->Format();
    const bool bSame = vf.format == own.format && vf.nWidth == own.nWidth && vf.nHeight == own.nHeight &&
                       vf.bTopDown == own.bTopDown;
    return bSame ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFileSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    const auto cb = static_cast<LONG>(PackedFrameBytes(m_pSource->Format()));
    pRequest->cBuffers = std::max<LONG>(pRequest->cBuffers, 4);
    pRequest->cbBuffer = std::max<LONG>(pRequest->cbBuffer, cb);
    if (pRequest->cbAlign <= 0) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // Scheduled, the reader decodes frames into the other buffers while one is delivered (four
    // are asked for, see kReadAhead; two will do).
    const LONG nNeeded = m_pSource->m_pScheduler ? 2 : 1;
    return actual.cbBuffer < cb || actual.cBuffers < nNeeded ? E_FAIL : S_OK;
}

HRESULT CFileSourcePin::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    StopThread();
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        m_bStopThread = false;
        m_bRunning = false;
        // Scheduled delivery has no start time to be ready for.
        m_bCued = m_pSource->m_pScheduler != nullptr;
    }
    m_pSource->m_bEnded = false;
    if (m_pSource->m_pScheduler) {
        m_pSource->m_pScheduler->Rejoin(m_pSource->m_nSchedulerStream);
        m_delivery.Attach(m_pSource->m_pScheduler, m_pSource->m_nSchedulerStream, GetConnected());
        {
            std::lock_guard<std::mutex> lock(m_mxThread);
            m_bStopReading = false;
            m_bReadDone = false;
            m_hrReadEnd = S_OK;
        }
        m_nThreads = 2;
        m_reader = std::thread([this] { RunCounted([this] { ReaderThreadMain(); }); });
        m_thread = std::thread([this] {
            RunCounted([this] {
                ScheduledThreadMain(*m_pSource->m_pScheduler, m_pSource->m_nSchedulerStream);
                m_pSource->m_pScheduler->Finish(m_pSource->m_nSchedulerStream);
                // Nothing more will be delivered: the reader need not fill its queue.
                {
                    std::lock_guard<std::mutex> lock(m_mxThread);
                    m_bStopReading = true;
                }
                m_cvThread.notify_all();
            });
        });
        return S_OK;
    }
    m_nThreads = 1;
    m_thread = std::thread([this] { RunCounted([this] { ThreadMain(); }); });
    return S_OK;
}

void CFileSourcePin::RunCounted(const std::function<void()>& body)
{
    body();
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        --m_nThreads;
    }
    m_cvThread.notify_all();
}

HRESULT CFileSourcePin::Run(REFERENCE_TIME tStart)
{
    // The clock is read here, on the graph's thread, so that the streaming thread never needs the
    // filter lock (which Inactive holds while it waits for that thread).
    ComPtr<IReferenceClock> clock;
    if (FAILED(m_pSource->GetSyncSource(clock.ReleaseAndGetAddressOf()))) clock = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        m_rtStart = tStart;
        m_pClock = clock;
        m_runWall = std::chrono::steady_clock::now();
        m_bRunning = true;
    }
    m_cvThread.notify_all();
    return CBaseOutputPin::Run(tStart);
}

HRESULT CFileSourcePin::Inactive()
{
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        m_bStopThread = true;
        m_bStopReading = true;
        m_bRunning = false;
    }
    m_cvThread.notify_all();
    if (m_pSource->m_pScheduler) m_pSource->m_pScheduler->Withdraw(m_pSource->m_nSchedulerStream);
    // Decommitting first releases a streaming thread that waits for a free buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    StopThread();
    m_delivery.Detach();
    return hr;
}

void CFileSourcePin::StopThread()
{
    if (!m_thread.joinable() && !m_reader.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        m_bStopThread = true;
        m_bStopReading = true;
    }
    m_cvThread.notify_all();
    // A thread that does not end at once waits on its file (a stalled pipe): its read is ended.
    bool bEnded = false;
    {
        std::unique_lock<std::mutex> lock(m_mxThread);
        bEnded = m_cvThread.wait_for(lock, kStopGrace, [this] { return m_nThreads == 0; });
    }
    if (!bEnded) m_pSource->m_reader.Interrupt();
    if (m_thread.joinable()) m_thread.join();
    if (m_reader.joinable()) m_reader.join();
    std::deque<ReadAhead> unused;
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        unused.swap(m_readAhead);
    }
}

REFERENCE_TIME CFileSourcePin::StreamTimeNow()
{
    if (m_pClock) {
        REFERENCE_TIME now = 0;
        if (SUCCEEDED(m_pClock->GetTime(&now))) return now - m_rtStart;
    }
    const auto elapsed = std::chrono::steady_clock::now() - m_runWall;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

void CFileSourcePin::MarkCued()
{
    {
        std::lock_guard<std::mutex> lock(m_mxThread);
        m_bCued = true;
    }
    m_cvThread.notify_all();
}

bool CFileSourcePin::WaitCued(DWORD dwMSecs)
{
    std::unique_lock<std::mutex> lock(m_mxThread);
    return m_cvThread.wait_for(lock, std::chrono::milliseconds(dwMSecs), [this] {
        return m_bCued || m_bStopThread;
    }) && m_bCued;
}

bool CFileSourcePin::WaitUntil(REFERENCE_TIME rt)
{
    std::unique_lock<std::mutex> lock(m_mxThread);
    for (;;) {
        if (m_bStopThread) return false;
        if (!m_bRunning) {
            m_cvThread.wait(lock);
            continue;
        }
        const REFERENCE_TIME now = StreamTimeNow();
        if (now >= rt) return true;
        // Waits in steps of at most 50 ms so that a clock that jumps is followed closely.
        const REFERENCE_TIME wait = std::min<REFERENCE_TIME>(rt - now, UNITS / 20);
        m_cvThread.wait_for(lock, std::chrono::microseconds(wait / 10 + 1));
    }
}

HRESULT CFileSourcePin::DeliverFrame(const DecodedFrame& frame, bool bFirst)
{
    IMediaSample* pSample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::Adopt(pSample);
    BYTE* pData = nullptr;
    hr = sample->GetPointer(&pData);
    if (FAILED(hr)) return hr;
    if (sample->GetSize() < static_cast<LONG>(frame.data.size())) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(pData, frame.data.data(), frame.data.size());
    REFERENCE_TIME rtStart = frame.rtStart, rtStop = frame.rtStop;
    (void)sample->SetActualDataLength(static_cast<LONG>(frame.data.size()));
    (void)sample->SetTime(&rtStart, &rtStop);
    (void)sample->SetSyncPoint(TRUE);
    (void)sample->SetDiscontinuity(bFirst ? TRUE : FALSE);
    return Deliver(sample.Get());
}

void CFileSourcePin::ThreadMain()
{
    CVideoFileReader& reader = m_pSource->m_reader;
    bool bFirst = true;
    std::int64_t nInPass = 0;       // frames read since the file last started
    REFERENCE_TIME rtLastStop = 0;  // end of the last frame read
    for (;;) {
        DecodedFrame frame;
        HRESULT hr = reader.ReadFrame(&frame);
        if (bFirst) MarkCued();
        if (hr == S_FALSE && m_pSource->m_bLoop && nInPass > 0) {
            nInPass = 0;
            hr = reader.Rewind();
            if (SUCCEEDED(hr)) continue;
        }
        if (hr == S_FALSE && bFirst && nInPass == 0) {
            // Not one frame could be decoded (a cut file, a stream of nothing): that is an
            // error, not an empty success.
            hr = VFW_E_INVALID_FILE_FORMAT;
            m_pSource->SetStreamError("no frame of the file could be decoded");
        } else if (FAILED(hr)) {
            m_pSource->SetStreamError(reader.LastError());
        }
        if (FAILED(hr)) {
            m_pSource->m_hrStream = hr;
            m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        if (hr != S_OK) {
            // The end of the file: tell downstream, once the stream time has reached it.
            if (WaitUntil(rtLastStop)) (void)DeliverEndOfStream();
            m_pSource->m_rtEnd = rtLastStop;
            m_pSource->m_bEnded = true;
            return;
        }
        ++nInPass;
        rtLastStop = frame.rtStop;
        if (!WaitUntil(frame.rtStart)) return;
        {
            std::lock_guard<std::mutex> lock(m_mxThread);
            if (StreamTimeNow() >= frame.rtStop + (frame.rtStop - frame.rtStart) && !bFirst) {
                m_pSource->m_nDropped.fetch_add(1);
                continue;
            }
        }
        hr = DeliverFrame(frame, bFirst);
        bFirst = false;
        if (hr == S_OK) {
            m_pSource->m_nDelivered.fetch_add(1);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mxThread);
            if (m_bStopThread) return;  // a failure caused by stopping is no failure
        }
        if (FAILED(hr)) {
            m_pSource->m_hrStream = hr;
            m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
        }
        return;  // S_FALSE: downstream wants no more
    }
}

HRESULT CFileSourcePin::ReadNext(ReadAhead* pNext, std::int64_t* pnInPass, bool bFirstRead)
{
    IMediaSample* pSample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;  // decommitted: the pin is stopping
    pNext->sample = ComPtr<IMediaSample>::Adopt(pSample);
    BYTE* pData = nullptr;
    hr = pNext->sample->GetPointer(&pData);
    if (FAILED(hr)) return hr;
    const auto cb = static_cast<std::size_t>(std::max<LONG>(pNext->sample->GetSize(), 0));
    CVideoFileReader& reader = m_pSource->m_reader;
    hr = reader.ReadFrameInto(pData, cb, &pNext->rtStart, &pNext->rtStop);
    if (hr == S_FALSE && m_pSource->m_bLoop && *pnInPass > 0) {
        *pnInPass = 0;
        hr = reader.Rewind();
        if (SUCCEEDED(hr)) hr = reader.ReadFrameInto(pData, cb, &pNext->rtStart, &pNext->rtStop);
    }
    if (hr == S_FALSE && bFirstRead) {
        // Not one frame could be decoded: an error, not an empty success.
        hr = VFW_E_INVALID_FILE_FORMAT;
        m_pSource->SetStreamError("no frame of the file could be decoded");
    } else if (FAILED(hr)) {
        m_pSource->SetStreamError(reader.LastError());
    }
    if (FAILED(hr)) {
        m_pSource->m_hrStream = hr;
        m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    if (hr != S_OK) {
        pNext->sample = nullptr;
        return hr;
    }
    ++*pnInPass;
    (void)pNext->sample->SetActualDataLength(static_cast<LONG>(PackedFrameBytes(m_pSource->Format())));
    (void)pNext->sample->SetTime(&pNext->rtStart, &pNext->rtStop);
    (void)pNext->sample->SetSyncPoint(TRUE);
    return S_OK;
}

void CFileSourcePin::ReaderThreadMain()
{
    std::int64_t nInPass = 0;
    for (bool bFirst = true;; bFirst = false) {
        {
            std::unique_lock<std::mutex> lock(m_mxThread);
            m_cvThread.wait(lock, [this] { return m_bStopReading || m_readAhead.size() < kReadAhead; });
            if (m_bStopReading) return;
        }
        ReadAhead next;
        const HRESULT hr = ReadNext(&next, &nInPass, bFirst);
        {
            std::lock_guard<std::mutex> lock(m_mxThread);
            if (hr == S_OK) {
                m_readAhead.push_back(std::move(next));
            } else {
                m_hrReadEnd = hr;
                m_bReadDone = true;
            }
        }
        m_cvThread.notify_all();
        if (hr != S_OK) return;
    }
}

HRESULT CFileSourcePin::TakeReadAhead(ReadAhead* pFrame)
{
    std::unique_lock<std::mutex> lock(m_mxThread);
    m_cvThread.wait(lock, [this] { return m_bStopThread || m_bReadDone || !m_readAhead.empty(); });
    if (m_bStopThread) return VFW_E_WRONG_STATE;
    if (m_readAhead.empty()) return m_hrReadEnd;
    *pFrame = std::move(m_readAhead.front());
    m_readAhead.pop_front();
    lock.unlock();
    m_cvThread.notify_all();  // the reader has room for the next frame
    return S_OK;
}

void CFileSourcePin::ScheduledThreadMain(CSampleScheduler& scheduler, int nStream)
{
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(m_mxThread);
        return m_bStopThread;
    };
    ReadAhead frame;
    HRESULT hr = TakeReadAhead(&frame);
    REFERENCE_TIME rtEnd = 0;
    for (bool bFirst = true; hr == S_OK; bFirst = false) {
        scheduler.Announce(nStream, frame.rtStart);
        rtEnd = frame.rtStop;
        (void)frame.sample->SetDiscontinuity(bFirst ? TRUE : FALSE);
        // In the frame's turn; a pin that waits for the turn itself gets the frame at once (a
        // mixer input converts it first, side by side with the other streams). Meanwhile the
        // reader decodes the next frame.
        const HRESULT hrDeliver = m_delivery.Deliver(this, frame.sample.Get());
        frame.sample = nullptr;
        if (hrDeliver != S_OK) {
            // S_FALSE from a withdrawn stream, or a failure caused by stopping: no failure.
            if (stopping()) return;
            if (FAILED(hrDeliver)) {
                m_pSource->m_hrStream = hrDeliver;
                m_pSource->NotifyEvent(EC_ERRORABORT, hrDeliver, 0);
            }
            return;
        }
        m_pSource->m_nDelivered.fetch_add(1);
        hr = TakeReadAhead(&frame);
    }
    if (hr == S_FALSE && scheduler.WaitEndTurn(nStream, rtEnd)) {
        (void)DeliverEndOfStream();
        m_pSource->m_rtEnd = rtEnd;
        m_pSource->m_bEnded = true;
    } else if (FAILED(hr) && !stopping()) {
        m_pSource->m_bEnded = true;  // a reading failure, recorded and posted by the reader
    }
}

void CFileSourceFilter::SetStreamError(std::string text)
{
    const std::lock_guard<std::mutex> lock(m_mxError);
    m_strStreamError = std::move(text);
}

std::string CFileSourceFilter::StreamError() const
{
    const std::lock_guard<std::mutex> lock(m_mxError);
    return m_strStreamError;
}

ComPtr<CFileSourceFilter> CFileSourceFilter::Create(const std::string& path,
                                                    std::optional<PixelLayout> format, bool bLoop,
                                                    HRESULT* phr, std::string* pError, int nDecoderThreads)
{
    ComPtr<CFileSourceFilter> filter(new CFileSourceFilter(bLoop));
    const HRESULT hr = filter->m_reader.Open(path, format, nDecoderThreads);
    if (phr != nullptr) *phr = hr;
    if (FAILED(hr)) {
        if (pError != nullptr) *pError = filter->m_reader.LastError();
        return nullptr;
    }
    return filter;
}

CFileSourceFilter::CFileSourceFilter(bool bLoop)
    : CBaseFilter(nullptr, nullptr, &m_csFilter, CLSID_OrvalenFileSource),
      m_pin(this, &m_csFilter, nullptr),
      m_bLoop(bLoop)
{
}

// The streaming thread reads m_reader, which is destroyed before the pin: end it first.
HRESULT CFileSourceFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Running) {
        std::lock_guard<std::mutex> thread(m_pin.m_mxThread);
        m_pin.m_bRunning = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CFileSourceFilter::GetState(DWORD dwMSecs, FILTER_STATE* State)
{
    HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
    if (FAILED(hr) || *State != State_Paused) return hr;
    // Waits without the filter lock, which a state change holds while it stops the thread.
    return m_pin.WaitCued(dwMSecs) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

CFileSourceFilter::~CFileSourceFilter()
{
    m_pin.StopThread();
}

HRESULT CFileSourceFilter::SeekTo(REFERENCE_TIME rt, std::string* pError)
{
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return VFW_E_WRONG_STATE;
    const HRESULT hr = m_reader.SeekTo(rt);
    if (FAILED(hr) && pError != nullptr) *pError = m_reader.LastError();
    return hr;
}
