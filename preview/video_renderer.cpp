#include "preview/video_renderer.h"

#include <algorithm>
#include <chrono>

#include "formats/pixel_formats.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

std::chrono::microseconds ToMicroseconds(REFERENCE_TIME rt)
{
    return std::chrono::microseconds(std::max<REFERENCE_TIME>(rt, 0) / 10);
}

}  // namespace

ComPtr<CVideoRenderer> CVideoRenderer::Create(IFramePresenter* pPresenter)
{
    HRESULT hr = S_OK;
    ComPtr<CVideoRenderer> renderer(new CVideoRenderer(pPresenter, &hr));
    return SUCCEEDED(hr) ? renderer : ComPtr<CVideoRenderer>();
}

CVideoRenderer::CVideoRenderer(IFramePresenter* pPresenter, HRESULT* phr)
    : CBaseRenderer(CLSID_OrvalenVideoRenderer, L"Orvalen preview", nullptr, phr), m_pPresenter(pPresenter)
{
}

CVideoRenderer::~CVideoRenderer()
{
    (void)Inactive();
}

HRESULT CVideoRenderer::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    VideoFormat vf;
    return SUCCEEDED(VideoFormatFromMediaType(*pmt, &vf)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoRenderer::SetMediaType(const CMediaType* pmt)
{
    VideoFormat vf;
    const HRESULT hr = VideoFormatFromMediaType(*pmt, &vf);
    if (FAILED(hr)) return hr;
    CAutoLock lock(&m_InterfaceLock);
    m_vf = vf;
    std::lock_guard<std::mutex> queue(m_csQueue);
    m_rtInterval = vf.rtFrame > 0 ? vf.rtFrame : UNITS / 30;
    return S_OK;
}

VideoFormat CVideoRenderer::Format()
{
    CAutoLock lock(&m_InterfaceLock);
    return m_vf;
}

REFERENCE_TIME CVideoRenderer::FrameInterval() const
{
    return m_rtInterval;
}

std::shared_ptr<PreviewFrame> CVideoRenderer::Convert(IMediaSample* pSample, HRESULT* phr)
{
    const VideoFormat vf = m_vf;
    const PixelFormat* pFormat = FindPixelFormat(SubtypeOf(vf.format));
    BYTE* pData = nullptr;
    *phr = pSample->GetPointer(&pData);
    if (FAILED(*phr)) return nullptr;
    if (pFormat == nullptr) {
        *phr = VFW_E_TYPE_NOT_ACCEPTED;
        return nullptr;
    }
    const std::size_t cbFrame = pFormat->FrameBytes(vf.nWidth, vf.nHeight);
    if (pSample->GetActualDataLength() < static_cast<LONG>(cbFrame)) {
        *phr = E_INVALIDARG;  // a sample shorter than one frame of the connection
        return nullptr;
    }
    auto pFrame = std::make_shared<PreviewFrame>();
    pFrame->nWidth = vf.nWidth;
    pFrame->nHeight = vf.nHeight;
    const std::size_t cbRow = StagingRowBytes(vf.nWidth);
    std::vector<BYTE> staging(cbRow * static_cast<std::size_t>(vf.nHeight));
    pFormat->pfnToStaging(pData, staging.data(), vf.nWidth, vf.nHeight);
    // Staging frames keep an RGB sample's row order and put YUY2 bottom row first; the picture
    // shown is upright, top row first.
    const bool bBottomUp = vf.format == PixelLayout::Yuy2 || !vf.bTopDown;
    if (bBottomUp) {
        pFrame->pixels.resize(staging.size());
        FlipRows(staging.data(), pFrame->pixels.data(), cbRow, vf.nHeight);
    } else {
        pFrame->pixels = std::move(staging);
    }
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    if (SUCCEEDED(pSample->GetTime(&rtStart, &rtStop))) pFrame->rtStart = rtStart;
    *phr = S_OK;
    return pFrame;
}

HRESULT CVideoRenderer::DoRenderSample(IMediaSample* pSample)
{
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    if (SUCCEEDED(pSample->GetTime(&rtStart, &rtStop)) && rtStart >= m_rtEnd.load()) return S_OK;
    HRESULT hr = S_OK;
    std::shared_ptr<PreviewFrame> pFrame = Convert(pSample, &hr);
    if (!pFrame) return hr;
    m_nReceived.fetch_add(1);

    std::unique_lock<std::mutex> lock(m_csQueue);
    if (m_bEndPending) return VFW_E_SAMPLE_REJECTED_EOS;
    if (m_bStopThread) return VFW_E_WRONG_STATE;
    const auto now = SteadyClock::now();
    m_arrivals.push_back(now);
    while (!m_arrivals.empty() && now - m_arrivals.front() > std::chrono::seconds(1)) m_arrivals.pop_front();
    pFrame->nSequence = m_nSequence++;
    // Room for the frame within one frame interval, or the oldest waiting frame goes.
    const auto deadline = now + ToMicroseconds(FrameInterval());
    while (m_queue.size() >= kQueueDepth && !m_bStopThread) {
        if (m_cvQueue.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    if (m_bStopThread) return VFW_E_WRONG_STATE;
    while (m_queue.size() >= kQueueDepth) {
        m_queue.pop_front();
        m_nDropped.fetch_add(1);
    }
    m_queue.push_back(std::move(pFrame));
    m_cvQueue.notify_all();
    return S_OK;
}

void CVideoRenderer::PresentationLoop()
{
    std::unique_lock<std::mutex> lock(m_csQueue);
    for (;;) {
        if (m_bStopThread) return;
        if (m_queue.empty()) {
            if (m_bEndPending && m_bRunning) {
                // Every frame before the end has been shown: now the stream is complete.
                m_bEndPending = false;
                lock.unlock();
                {
                    // Not through CBaseRenderer::EndOfStream: that asks for the filter's state
                    // under the filter lock, which Stop holds while it waits for this thread.
                    CAutoLock eos(&m_RendererLock);
                    m_bEOS = true;
                    SendEndOfStreamLocked();
                }
                m_pPresenter->StreamEnded();
                lock.lock();
                continue;
            }
            m_cvQueue.wait(lock);
            continue;
        }
        if (!m_bRunning) {
            m_cvQueue.wait(lock);
            continue;
        }
        const std::shared_ptr<PreviewFrame>& pFront = m_queue.front();
        REFERENCE_TIME now = 0;
        const bool bTimed =
            m_pPresentClock && pFront->rtStart >= 0 && SUCCEEDED(m_pPresentClock->GetTime(&now));
        if (bTimed) {
            const REFERENCE_TIME due = m_rtRunStart + pFront->rtStart;
            if (due > now) {
                // Early: wait for its time (in slices, so that a new start time or a stop is seen).
                m_cvQueue.wait_for(lock, ToMicroseconds(std::min<REFERENCE_TIME>(due - now, UNITS / 50)));
                continue;
            }
            pFront->bLate = now - due > FrameInterval() / 2;
        }
        std::shared_ptr<PreviewFrame> pFrame = std::move(m_queue.front());
        m_queue.pop_front();
        m_cvQueue.notify_all();  // room for a waiting streaming thread
        if (pFrame->bLate) m_nLate.fetch_add(1);
        m_nShown.fetch_add(1);
        lock.unlock();
        m_pPresenter->PresentFrame(std::move(pFrame));
        lock.lock();
    }
}

HRESULT CVideoRenderer::EndOfStream()
{
    if (IsStopped()) return S_OK;
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_bEndPending = true;
    m_cvQueue.notify_all();
    return S_OK;
}

HRESULT CVideoRenderer::BeginFlush()
{
    {
        std::lock_guard<std::mutex> lock(m_csQueue);
        m_queue.clear();
        m_bEndPending = false;
        m_cvQueue.notify_all();
    }
    return CBaseRenderer::BeginFlush();
}

HRESULT CVideoRenderer::Active()
{
    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_thread.joinable()) return S_OK;
    m_bStopThread = false;
    m_bRunning = false;
    m_bEndPending = false;
    m_nSequence = 0;
    m_queue.clear();
    m_arrivals.clear();
    try {
        m_thread = std::thread([this] { PresentationLoop(); });
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CVideoRenderer::Inactive()
{
    {
        std::lock_guard<std::mutex> lock(m_csQueue);
        m_bStopThread = true;
        m_bRunning = false;
        m_cvQueue.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_queue.clear();
    m_pPresentClock = nullptr;
    return S_OK;
}

HRESULT CVideoRenderer::Run(REFERENCE_TIME tStart)
{
    CAutoLock filter(&m_InterfaceLock);
    const HRESULT hr = CBaseRenderer::Run(tStart);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_pPresentClock = ComPtr<IReferenceClock>(m_pClock);
    m_rtRunStart = tStart;
    m_bRunning = true;
    m_cvQueue.notify_all();
    return hr;
}

HRESULT CVideoRenderer::Pause()
{
    CAutoLock filter(&m_InterfaceLock);
    {
        std::lock_guard<std::mutex> lock(m_csQueue);
        m_bRunning = false;
        m_cvQueue.notify_all();
    }
    return CBaseRenderer::Pause();
}

RendererStats CVideoRenderer::Stats()
{
    RendererStats s;
    s.nReceived = m_nReceived.load();
    s.nShown = m_nShown.load();
    s.nLate = m_nLate.load();
    s.nDropped = m_nDropped.load();
    std::lock_guard<std::mutex> lock(m_csQueue);
    const auto now = SteadyClock::now();
    while (!m_arrivals.empty() && now - m_arrivals.front() > std::chrono::seconds(1)) m_arrivals.pop_front();
    // Intervals between the last second's arrivals: n arrivals span n - 1 of them.
    if (m_arrivals.size() >= 2) {
        const std::chrono::duration<double> span = m_arrivals.back() - m_arrivals.front();
        if (span.count() > 0) s.fReceiveRate = static_cast<double>(m_arrivals.size() - 1) / span.count();
    }
    return s;
}
