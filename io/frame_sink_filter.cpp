#include "io/frame_sink_filter.h"

#include <cmath>

namespace {

constexpr wchar_t kPinName[] = L"In";

}  // namespace

CFrameSinkInputPin::CFrameSinkInputPin(CFrameSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(nullptr, pFilter, pLock, phr, kPinName), m_pSink(pFilter)
{
}

HRESULT CFrameSinkInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    VideoFormat vf;
    const HRESULT hr = VideoFormatFromMediaType(*pmt, &vf);
    return SUCCEEDED(hr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFrameSinkInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    VideoFormat vf;
    hr = VideoFormatFromMediaType(*pmt, &vf);
    if (FAILED(hr)) return hr;
    m_vf = vf;
    return S_OK;
}

HRESULT CFrameSinkInputPin::Active()
{
    const HRESULT hr = m_pSink->OpenWriter();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::Active();
}

HRESULT CFrameSinkInputPin::Inactive()
{
    m_pSink->ReleaseWriter(true);
    return CBaseInputPin::Inactive();
}

HRESULT CFrameSinkInputPin::BeginFlush()
{
    const HRESULT hr = CBaseInputPin::BeginFlush();
    CAutoLock lock(m_pLock);
    m_pSink->ReleaseWriter(true);
    return hr;
}

HRESULT CFrameSinkInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    if (m_pSink->IsActive()) m_pSink->ReleaseWriter(false);
    return CBaseInputPin::EndFlush();
}

HRESULT CFrameSinkInputPin::Receive(IMediaSample* pSample)
{
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pSink->OnSample(pSample);
}

HRESULT CFrameSinkInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pSink->OnEndOfStream();
}

ComPtr<CFrameSinkFilter> CFrameSinkFilter::Create(const std::string& output,
                                                  std::optional<std::int64_t> nFrameLimit,
                                                  std::optional<double> secondsLimit,
                                                  const std::optional<std::string>& audioPath)
{
    return CreateWithFactory(
        [output, audioPath](const VideoFormat& vf, std::unique_ptr<CFrameWriter>* ppWriter,
                            std::string* pError) {
            return OpenFrameWriter(output, vf, ppWriter, pError, audioPath);
        },
        nFrameLimit, secondsLimit);
}

ComPtr<CFrameSinkFilter> CFrameSinkFilter::CreateWithFactory(WriterFactory factory,
                                                             std::optional<std::int64_t> nFrameLimit,
                                                             std::optional<double> secondsLimit)
{
    return ComPtr<CFrameSinkFilter>(new CFrameSinkFilter(std::move(factory), nFrameLimit, secondsLimit));
}

CFrameSinkFilter::CFrameSinkFilter(WriterFactory factory, std::optional<std::int64_t> nFrameLimit,
                                   std::optional<double> secondsLimit)
    : CBaseFilter(nullptr, nullptr, &m_csFilter, CLSID_OrvalenFrameSink),
      m_pin(this, &m_csFilter, nullptr),
      m_factory(std::move(factory)),
      m_nFrameLimit(nFrameLimit),
      m_secondsLimit(secondsLimit)
{
}

CFrameSinkFilter::~CFrameSinkFilter()
{
    (void)Finish();
}

HRESULT CFrameSinkFilter::OpenWriter()
{
    CAutoLock lock(&m_csReceive);
    if (m_pWriter) {
        // Paused again after a stop: the same file goes on.
        m_pWriter->SetReleased(false);
        return S_OK;
    }
    if (m_bFinished) return E_UNEXPECTED;
    const VideoFormat vf = m_pin.Format();
    std::unique_ptr<CFrameWriter> writer;
    std::string error;
    const HRESULT hr = m_factory(vf, &writer, &error);
    if (FAILED(hr) || !writer) {
        m_strError = error.empty() ? "cannot open the output" : error;
        m_hrWrite = FAILED(hr) ? hr : E_FAIL;
        return m_hrWrite;
    }
    if (m_nFirstFrame > 0) {
        const HRESULT hrStart = writer->StartAtFrame(m_nFirstFrame);
        if (FAILED(hrStart)) {
            m_strError = writer->LastError().empty() ? "the output cannot start at a later frame"
                                                     : writer->LastError();
            m_hrWrite = hrStart;
            return m_hrWrite;
        }
    }
    std::optional<std::int64_t> limit = m_nFrameLimit;
    if (m_secondsLimit) {
        const FrameRate rate = RateFromFrameTime(vf.rtFrame);
        const double frames = *m_secondsLimit * static_cast<double>(rate.num) / static_cast<double>(rate.den);
        // A time too long to count in frames is no limit at all (NaN included).
        if (frames < 9.0e18)
            limit = std::max<std::int64_t>(1, std::llround(frames));
        else
            limit.reset();
    }
    const std::size_t nDepth = CQueuedFrameWriter::DepthFor(PackedFrameBytes(vf));
    m_pWriter = std::make_unique<CQueuedFrameWriter>(
        std::move(writer), nDepth,
        m_bLiveQueue ? CQueuedFrameWriter::WhenFull::RepeatLast : CQueuedFrameWriter::WhenFull::Wait);
    m_pGrid = std::make_unique<CFrameGrid>(m_pWriter.get(), vf, limit);
    m_pGrid->SetStatedLength(m_nStatedLength);
    m_pGrid->SetFirstSlot(m_nFirstFrame);
    m_pGrid->SetLive(m_bLiveQueue);
    m_nLimit = limit.value_or(-1);
    return S_OK;
}

void CFrameSinkFilter::ReleaseWriter(bool bReleased)
{
    if (m_pWriter) m_pWriter->SetReleased(bReleased);
}

HRESULT CFrameSinkFilter::FailWriting(HRESULT hr)
{
    if (SUCCEEDED(m_hrWrite.load())) {
        m_hrWrite = hr;
        m_strError =
            m_pWriter && !m_pWriter->LastError().empty() ? m_pWriter->LastError() : "cannot write the output";
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

void CFrameSinkFilter::Complete()
{
    if (!m_bCompleted.exchange(true)) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CFrameSinkFilter::OnSample(IMediaSample* pSample)
{
    CAutoLock lock(&m_csReceive);
    if (FAILED(m_hrWrite.load())) return m_hrWrite.load();
    if (!m_pGrid || m_bFinished || m_pGrid->Done()) return S_FALSE;
    BYTE* pData = nullptr;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr)) return hr;
    const std::size_t cb = PackedFrameBytes(m_pin.Format());
    if (pData == nullptr || pSample->GetSize() < 0 || static_cast<std::size_t>(pSample->GetSize()) < cb)
        return VFW_E_BUFFER_OVERFLOW;
    REFERENCE_TIME rtStart = 0, rtStop = 0;
    std::optional<REFERENCE_TIME> start;
    if (SUCCEEDED(pSample->GetTime(&rtStart, &rtStop))) {
        start = rtStart;
        m_rtLastSample = rtStart;
    }
    hr = m_pGrid->Add(pData, cb, start);
    m_nFramesWritten = m_pGrid->SlotsWritten();
    m_nLateRepeats = m_pGrid->LateRepeats();
    if (FAILED(hr)) return FailWriting(hr);
    if (m_pGrid->Done()) {
        Complete();
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CFrameSinkFilter::OnEndOfStream()
{
    {
        CAutoLock lock(&m_csReceive);
        if (m_pGrid && SUCCEEDED(m_hrWrite.load())) {
            const HRESULT hr = m_pGrid->Flush(/*bToLimit=*/true);
            m_nFramesWritten = m_pGrid->SlotsWritten();
            if (FAILED(hr)) return FailWriting(hr);
        }
    }
    Complete();
    return S_OK;
}

HRESULT CFrameSinkFilter::Finish()
{
    return FinishFor(nullptr);
}

HRESULT CFrameSinkFilter::FinishWithin(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    return FinishFor([end] { return std::chrono::steady_clock::now() < end; });
}

HRESULT CFrameSinkFilter::FinishWhile(const std::function<bool()>& keepWaiting)
{
    return FinishFor(keepWaiting);
}

std::int64_t CFrameSinkFilter::RepeatedWhenWriterFull()
{
    CAutoLock lock(&m_csReceive);
    return m_pWriter ? m_pWriter->RepeatedWhenFull() : 0;
}

HRESULT CFrameSinkFilter::FinishFor(const std::function<bool()>& keepWaiting)
{
    CAutoLock lock(&m_csReceive);
    if (m_bFinished) return m_hrFinish;
    m_bFinished = true;
    HRESULT hr = m_hrWrite.load();
    if (m_pGrid && SUCCEEDED(hr)) {
        hr = m_pGrid->Flush();
        m_nFramesWritten = m_pGrid->SlotsWritten();
        if (FAILED(hr)) m_strError = m_pWriter->LastError();
    }
    if (m_pWriter) {
        // Finalised even after a failure, so that what was written stays playable.
        const HRESULT hrClose = keepWaiting ? m_pWriter->CloseWhile(keepWaiting) : m_pWriter->Close();
        m_nFramesWritten = m_pWriter->FramesWrittenByInner();
        if (SUCCEEDED(hr) && FAILED(hrClose)) {
            // Also a frame that failed on the writer's thread after the last one was queued.
            hr = hrClose;
            m_strError = m_pWriter->LastError();
        } else if (FAILED(hr) && FAILED(hrClose) && hrClose != E_ABORT) {
            // The closing sentence also says what became of the file.
            m_strError = m_pWriter->LastError();
        }
    }
    m_hrFinish = hr;
    return hr;
}

std::optional<std::int64_t> CFrameSinkFilter::FrameLimit() const
{
    const std::int64_t n = m_nLimit.load();
    if (n >= 0) return n;
    return std::nullopt;
}

void CFrameSinkFilter::SetStatedLength(std::int64_t nFrames)
{
    CAutoLock lock(&m_csReceive);
    m_nStatedLength = nFrames;
    if (m_pGrid) m_pGrid->SetStatedLength(nFrames);
}

std::int64_t CFrameSinkFilter::FramesRepeatedLateBefore(REFERENCE_TIME rt)
{
    CAutoLock lock(&m_csReceive);
    return m_pGrid ? m_pGrid->LateRepeatsBefore(m_pGrid->SlotOf(rt)) : 0;
}

void CFrameSinkFilter::EndAt(REFERENCE_TIME rt)
{
    bool bDone = false;
    {
        CAutoLock lock(&m_csReceive);
        if (!m_pGrid) return;
        m_pGrid->LowerLimit(m_pGrid->SlotOf(rt));
        m_nLimit = m_pGrid->Limit().value_or(-1);
        if (SUCCEEDED(m_hrWrite.load()) && !m_bFinished) {
            // A held frame that lies before the end fills the file up to it now.
            const HRESULT hr = m_pGrid->Flush(/*bToLimit=*/true);
            m_nFramesWritten = m_pGrid->SlotsWritten();
            if (FAILED(hr)) (void)FailWriting(hr);
        }
        bDone = m_pGrid->Done() || m_pGrid->SlotsWritten() >= m_pGrid->Limit().value_or(0);
    }
    if (bDone) Complete();
}

std::string CFrameSinkFilter::LastError()
{
    CAutoLock lock(&m_csReceive);
    return m_strError;
}

std::string CFrameSinkFilter::WriterDescription()
{
    CAutoLock lock(&m_csReceive);
    return m_pWriter ? m_pWriter->Describe() : std::string();
}
