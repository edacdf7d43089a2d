#include "platform/media/source.h"

#include <algorithm>
#include <limits>
#include <system_error>

// ---------------------------------------------------------------------------------------------
// CSource

CSource::CSource(LPCTSTR pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_cStateLock, clsid, phr)
{
}

CSource::~CSource()
{
    // Each stream's destructor unregisters it; copy first.
    std::vector<CSourceStream*> streams;
    {
        CAutoLock lock(&m_cStateLock);
        streams = m_paStreams;
    }
    for (CSourceStream* p : streams) delete p;
}

int CSource::GetPinCount()
{
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n)
{
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[static_cast<std::size_t>(n)];
}

HRESULT CSource::GetState(DWORD dwMSecs, FILTER_STATE* State)
{
    const HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
    if (hr != S_OK || *State != State_Paused) return hr;
    CAutoLock lock(&m_cStateLock);
    for (const CSourceStream* pStream : m_paStreams)
        if (pStream->PacedByClock()) return VFW_S_CANT_CUE;
    return S_OK;
}

HRESULT CSource::AddPin(CSourceStream* pStream)
{
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pStream);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream)
{
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CSourceStream

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pSource(pms)
{
    (void)m_pSource->AddPin(this);
}

CSourceStream::~CSourceStream()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_csThread);
            m_bStop = true;
        }
        m_cvThread.notify_all();
        if (m_pAllocator != nullptr) (void)m_pAllocator->Decommit();
        m_thread.join();
    }
    (void)m_pSource->RemovePin(this);
}

HRESULT CSourceStream::GetMediaType(CMediaType* /*pmt*/)
{
    return E_UNEXPECTED;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pmt);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    CMediaType offered;
    const HRESULT hr = GetMediaType(&offered);
    if (FAILED(hr)) return hr;
    return offered == *pmt ? S_OK : E_INVALIDARG;
}

HRESULT CSourceStream::Notify(IBaseFilter* /*pSelf*/, Quality /*q*/)
{
    return S_OK;
}

HRESULT CSourceStream::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (m_thread.joinable()) return S_OK;
    IReferenceClock* pClock = nullptr;
    (void)m_pFilter->GetSyncSource(&pClock);
    {
        std::lock_guard<std::mutex> lock(m_csThread);
        m_bStop = false;
        m_bRunning = false;
        m_pClock = ComPtr<IReferenceClock>::Adopt(pClock);
    }
    m_nDelivered = 0;
    if (m_pScheduler) {
        m_pScheduler->Rejoin(m_nSchedulerStream);
        m_delivery.Attach(m_pScheduler, m_nSchedulerStream, GetConnected());
    }
    // A thread that cannot be started fails the activation (no exception leaves the pin).
    hr = StartThread();
    if (FAILED(hr)) {
        m_delivery.Detach();
        (void)CBaseOutputPin::Inactive();
        return hr;
    }
    return S_OK;
}

HRESULT CSourceStream::StartThread()
{
    const HRESULT hr = m_hrThreadFailure.load();
    if (FAILED(hr)) return hr;
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSourceStream::StopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_csThread);
        m_bStop = true;
    }
    m_cvThread.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

HRESULT CSourceStream::Reposition(LONGLONG nFirstFrame)
{
    CAutoLock lock(m_pLock);
    const LONGLONG n = std::max<LONGLONG>(nFirstFrame, 0);
    REFERENCE_TIME rtSegmentStart = 0;
    if (__builtin_mul_overflow(n, m_rtFrameLength, &rtSegmentStart)) return E_INVALIDARG;
    if (!m_thread.joinable()) {
        m_nFirstFrame = n;
        m_rtFirstNotBefore = rtSegmentStart;
        m_rtSegmentStart = rtSegmentStart;
        m_bNewSegment = true;
        return S_OK;
    }
    // The flush releases a delivery that downstream holds (a paused renderer) and returns the
    // buffers it keeps, so that the thread, woken from any wait, can end.
    HRESULT hr = DeliverBeginFlush();
    if (FAILED(hr)) return hr;
    if (m_pScheduler) m_pScheduler->Withdraw(m_nSchedulerStream);
    StopThread();
    hr = DeliverEndFlush();
    m_nFirstFrame = n;
    m_rtFirstNotBefore = rtSegmentStart;
    m_rtSegmentStart = rtSegmentStart;
    m_bNewSegment = true;
    m_nDelivered = 0;
    {
        std::lock_guard<std::mutex> lockThread(m_csThread);
        m_bStop = false;
    }
    if (m_pScheduler) m_pScheduler->Rejoin(m_nSchedulerStream);
    const HRESULT hrStart = StartThread();
    return FAILED(hr) ? hr : hrStart;
}

HRESULT CSourceStream::Run(REFERENCE_TIME tStart)
{
    {
        std::lock_guard<std::mutex> lock(m_csThread);
        m_bRunning = true;
        m_tRunStart = tStart;
        m_runWallStart = std::chrono::steady_clock::now();
    }
    m_cvThread.notify_all();
    return CBaseOutputPin::Run(tStart);
}

HRESULT CSourceStream::Inactive()
{
    {
        std::lock_guard<std::mutex> lock(m_csThread);
        m_bStop = true;
        m_bRunning = false;
    }
    m_cvThread.notify_all();
    if (m_pScheduler) m_pScheduler->Withdraw(m_nSchedulerStream);
    // Decommitting wakes a thread waiting for a buffer; then it sees the request and ends.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) m_thread.join();
    m_delivery.Detach();
    {
        std::lock_guard<std::mutex> lock(m_csThread);
        m_pClock = nullptr;
    }
    return hr;
}

bool CSourceStream::StopRequested()
{
    std::lock_guard<std::mutex> lock(m_csThread);
    return m_bStop;
}

bool CSourceStream::WaitUntilDue(REFERENCE_TIME rtStream)
{
    std::unique_lock<std::mutex> lock(m_csThread);
    for (;;) {
        if (m_bStop) return false;
        // The state itself, not a derived filter's answer about it (which may take the filter
        // lock, and Inactive joins this thread under that lock).
        FILTER_STATE state = State_Stopped;
        (void)m_pFilter->CBaseFilter::GetState(0, &state);
        if (m_bRunning && state == State_Running) {
            REFERENCE_TIME remaining = 0;
            if (m_pClock) {
                REFERENCE_TIME now = 0;
                (void)m_pClock->GetTime(&now);
                remaining = rtStream - (now - m_tRunStart);  // no sum near the end of the time line
            } else {
                const auto elapsed = std::chrono::steady_clock::now() - m_runWallStart;
                remaining =
                    rtStream - std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
            }
            if (remaining <= 0) return true;
            // Sleep in slices so that a changed start time or a pause is noticed.
            const auto slice =
                std::chrono::nanoseconds(std::min<REFERENCE_TIME>(remaining, UNITS / 20) * 100);
            m_cvThread.wait_for(lock, slice);
        } else {
            m_cvThread.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
}

void CSourceStream::ThreadProc()
{
    HRESULT hr = OnThreadCreate();
    if (SUCCEEDED(hr)) hr = OnThreadStartPlay();
    // A repositioned stream tells downstream where its stream time 0 lies in the media.
    if (SUCCEEDED(hr) && m_bNewSegment) {
        REFERENCE_TIME rtStop = 0;
        const LONGLONG nLimit = m_nFrameLimit.load();
        if (nLimit <= 0 || __builtin_mul_overflow(nLimit, m_rtFrameLength, &rtStop))
            rtStop = std::numeric_limits<REFERENCE_TIME>::max();
        (void)DeliverNewSegment(m_rtSegmentStart, rtStop, 1.0);
    }
    if (SUCCEEDED(hr)) (void)(m_pScheduler ? ScheduledLoop() : DoBufferProcessingLoop());
    // However the loop ended, the other streams of a scheduler no longer wait for this one.
    if (m_pScheduler) m_pScheduler->Finish(m_nSchedulerStream);
    (void)OnThreadDestroy();
}

HRESULT CSourceStream::DoBufferProcessingLoop()
{
    for (LONGLONG n = m_nFirstFrame;; ++n) {
        if (StopRequested()) return S_OK;
        if (const LONGLONG nLimit = m_nFrameLimit.load(); nLimit > 0 && n >= nLimit) {
            (void)DeliverEndOfStream();
            return S_OK;
        }
        REFERENCE_TIME tStart = 0, tStop = 0;
        if (__builtin_mul_overflow(n, m_rtFrameLength, &tStart) ||
            __builtin_add_overflow(tStart, m_rtFrameLength, &tStop)) {
            // The stream has reached the end of the time line.
            (void)DeliverEndOfStream();
            return S_OK;
        }
        if (n == m_nFirstFrame) tStart = std::max(tStart, std::min(m_rtFirstNotBefore, tStop - 1));
        tStart -= m_rtSegmentStart;
        tStop -= m_rtSegmentStart;
        if (m_bLive && !WaitUntilDue(tStart)) return S_OK;

        IMediaSample* pSample = nullptr;
        HRESULT hr = m_hrBufferFailure.load();
        if (SUCCEEDED(hr)) hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            if (StopRequested()) return S_OK;  // decommitted by Inactive
            (void)m_pFilter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
            return hr;
        }
        (void)pSample->SetTime(&tStart, &tStop);
        (void)pSample->SetSyncPoint(TRUE);
        (void)pSample->SetDiscontinuity(n == m_nFirstFrame ? TRUE : FALSE);

        hr = FillBuffer(pSample);
        if (hr == S_FALSE) {
            pSample->Release();
            (void)DeliverEndOfStream();
            return S_OK;
        }
        if (FAILED(hr)) {
            pSample->Release();
            (void)DeliverEndOfStream();
            (void)m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        hr = Deliver(pSample);
        pSample->Release();
        if (hr == S_OK) ++m_nDelivered;
        if (FAILED(hr)) {
            // Refusals that come from downstream stopping first are the normal end of a run.
            if (StopRequested() || hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED) return S_OK;
            (void)m_pFilter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
            return hr;
        }
        // S_FALSE: downstream is flushing and drops the sample; a live source goes on.
    }
}

HRESULT CSourceStream::ScheduledLoop()
{
    CSampleScheduler& scheduler = *m_pScheduler;
    const int id = m_nSchedulerStream;
    for (LONGLONG n = m_nFirstFrame;; ++n) {
        if (StopRequested()) return S_OK;
        REFERENCE_TIME tStart = n * m_rtFrameLength;
        REFERENCE_TIME tStop = tStart + m_rtFrameLength;
        if (n == m_nFirstFrame) tStart = std::max(tStart, std::min(m_rtFirstNotBefore, tStop - 1));
        tStart -= m_rtSegmentStart;
        tStop -= m_rtSegmentStart;
        if (const LONGLONG nLimit = m_nFrameLimit.load(); nLimit > 0 && n >= nLimit) {
            if (scheduler.WaitEndTurn(id, tStart)) (void)DeliverEndOfStream();
            return S_OK;
        }
        scheduler.Announce(id, tStart);

        IMediaSample* pSample = nullptr;
        HRESULT hr = m_hrBufferFailure.load();
        if (SUCCEEDED(hr)) hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            if (StopRequested()) return S_OK;
            (void)m_pFilter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
            return hr;
        }
        ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::Adopt(pSample);
        (void)sample->SetTime(&tStart, &tStop);
        (void)sample->SetSyncPoint(TRUE);
        (void)sample->SetDiscontinuity(n == m_nFirstFrame ? TRUE : FALSE);
        hr = FillBuffer(sample.Get());
        if (hr == S_FALSE) {
            if (scheduler.WaitEndTurn(id, tStart)) (void)DeliverEndOfStream();
            return S_OK;
        }
        if (FAILED(hr)) {
            (void)DeliverEndOfStream();
            (void)m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        // In the sample's turn; a pin that waits for the turn itself gets the sample at once.
        hr = m_delivery.Deliver(this, sample.Get());
        if (hr == S_OK) ++m_nDelivered;
        if (FAILED(hr)) {
            if (StopRequested() || hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED) return S_OK;
            (void)m_pFilter->NotifyEvent(EC_STREAM_ERROR_STOPPED, hr, 0);
            return hr;
        }
    }
}
