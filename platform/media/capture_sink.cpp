#include "platform/media/capture_sink.h"

#include <chrono>
#include <cstring>

ComPtr<CCaptureSink> CCaptureSink::Create()
{
    return ComPtr<CCaptureSink>(new CCaptureSink(nullptr, nullptr));
}

CCaptureSink::CCaptureSink(IUnknown* pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_CaptureSink, L"capture", pUnk, phr)
{
}

void CCaptureSink::SetAcceptedTypes(std::vector<CMediaType> types)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_accepted = std::move(types);
}

void CCaptureSink::SetRefuseAllTypes(bool bRefuse)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_bRefuseAll = bRefuse;
}

void CCaptureSink::SetOfferedTypes(std::vector<CMediaType> types)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_offered = std::move(types);
}

void CCaptureSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_requirements = props;
    m_bHasRequirements = true;
}

void CCaptureSink::SetReceiveResult(HRESULT hr)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_hrReceive = hr;
}

HRESULT CCaptureSink::CheckMediaType(const CMediaType* pmt)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_bRefuseAll) return VFW_E_TYPE_NOT_ACCEPTED;
    if (IsEqualGUID(pmt->majortype, GUID_NULL)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_accepted.empty()) return S_OK;
    for (const CMediaType& t : m_accepted) {
        if (IsEqualGUID(t.majortype, pmt->majortype) && IsEqualGUID(t.subtype, pmt->subtype) &&
            IsEqualGUID(t.formattype, pmt->formattype))
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCaptureSink::GetMediaType(int iPosition, CMediaType* pmt)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= static_cast<int>(m_offered.size())) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_offered[static_cast<std::size_t>(iPosition)]);
}

HRESULT CCaptureSink::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_bHasRequirements) return E_NOTIMPL;
    *pProps = m_requirements;
    return S_OK;
}

HRESULT CCaptureSink::DoRenderSample(IMediaSample* pSample)
{
    CapturedSample captured;
    const AM_SAMPLE2_PROPERTIES* props = InputPin()->SampleProps();
    captured.dwSampleFlags = props->dwSampleFlags;
    captured.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    captured.tStart = props->tStart;
    captured.tStop = props->tStop;
    captured.cbSize = pSample->GetSize();
    BYTE* p = nullptr;
    const LONG length = pSample->GetActualDataLength();
    if (SUCCEEDED(pSample->GetPointer(&p)) && p != nullptr && length > 0) captured.data.assign(p, p + length);
    captured.bMediaTimeValid = pSample->GetMediaTime(&captured.mtStart, &captured.mtStop) == S_OK;
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
        captured.bHasMediaType = true;
        (void)captured.mediaType.Set(*pmt);
        DeleteMediaType(pmt);
    }

    std::unique_lock<std::mutex> lock(m_cs);
    m_samples.push_back(std::move(captured));
    const HRESULT hrResult = m_hrReceive;
    m_cv.notify_all();
    if (!m_bBlock) return hrResult;

    ++m_nBlocked;
    m_cv.notify_all();
    const unsigned generation = m_nReleaseGeneration;
    m_cv.wait(lock, [&] { return m_nReleaseGeneration != generation || !m_bBlock; });
    --m_nBlocked;
    if (m_nReleaseGeneration != generation) {
        if (m_lastWake == Wake::Flushed) return S_FALSE;
        if (m_lastWake == Wake::Stopped) return VFW_E_WRONG_STATE;
    }
    return hrResult;
}

void CCaptureSink::SetBlocking(bool bBlock)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_bBlock = bBlock;
    m_cv.notify_all();
}

void CCaptureSink::ReleaseBlocked()
{
    std::lock_guard<std::mutex> lock(m_cs);
    ++m_nReleaseGeneration;
    m_lastWake = Wake::Released;
    m_cv.notify_all();
}

bool CCaptureSink::WaitUntilBlocked(int msTimeout)
{
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, std::chrono::milliseconds(msTimeout), [&] { return m_nBlocked > 0; });
}

std::vector<CapturedSample> CCaptureSink::Samples()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_samples;
}

std::size_t CCaptureSink::SampleCount()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_samples.size();
}

void CCaptureSink::ClearSamples()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_samples.clear();
}

bool CCaptureSink::WaitForSamples(std::size_t n, int msTimeout)
{
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, std::chrono::milliseconds(msTimeout), [&] { return m_samples.size() >= n; });
}

bool CCaptureSink::WaitForEndOfStream(int msTimeout)
{
    std::unique_lock<std::mutex> lock(m_cs);
    return m_cv.wait_for(lock, std::chrono::milliseconds(msTimeout), [&] { return m_nEndOfStream > 0; });
}

int CCaptureSink::EndOfStreamCount()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nEndOfStream;
}

int CCaptureSink::BeginFlushCount()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nBeginFlush;
}

int CCaptureSink::EndFlushCount()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nEndFlush;
}

std::vector<CapturedSegment> CCaptureSink::Segments()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_segments;
}

CMediaType CCaptureSink::ConnectionType()
{
    CMediaType mt;
    if (FAILED(InputPin()->ConnectionMediaType(&mt))) mt.InitMediaType();
    return mt;
}

HRESULT CCaptureSink::EndOfStream()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_nEndOfStream;
        m_cv.notify_all();
    }
    return CBaseRenderer::EndOfStream();
}

HRESULT CCaptureSink::BeginFlush()
{
    {
        // A flush frees a delivery blocked here, as it frees a paused renderer.
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_nBeginFlush;
        ++m_nReleaseGeneration;
        m_lastWake = Wake::Flushed;
        m_cv.notify_all();
    }
    return CBaseRenderer::BeginFlush();
}

HRESULT CCaptureSink::EndFlush()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_nEndFlush;
    }
    return CBaseRenderer::EndFlush();
}

HRESULT CCaptureSink::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_segments.push_back(CapturedSegment{tStart, tStop, dRate});
    return S_OK;
}

HRESULT CCaptureSink::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_nReleaseGeneration;
        m_lastWake = Wake::Stopped;
        m_cv.notify_all();
    }
    return CBaseRenderer::Stop();
}

HRESULT CCaptureSink::Pause()
{
    {
        // A new run counts its own end of stream.
        std::lock_guard<std::mutex> lock(m_cs);
        if (IsStopped()) m_nEndOfStream = 0;
    }
    return CBaseRenderer::Pause();
}
