#include "platform/media/source_seeking.h"

#include <algorithm>

CSeekingSourceStream::CSeekingSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CSourceStream(pObjectName, phr, pms, pName)
{
}

HRESULT CSeekingSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

void CSeekingSourceStream::SetFrameCount(LONGLONG nFrames)
{
    std::lock_guard<std::mutex> lock(m_csPositions);
    m_nFrames = std::max<LONGLONG>(nFrames, 0);
    m_rtStop = -1;
    SetFrameLimit(m_nFrames);
}

LONGLONG CSeekingSourceStream::DurationLocked() const
{
    LONGLONG duration = 0;
    if (m_nFrames <= 0 || __builtin_mul_overflow(m_nFrames, FrameLength(), &duration)) return -1;
    return duration;
}

HRESULT CSeekingSourceStream::GetCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr) return E_POINTER;
    *pCapabilities = kCapabilities;
    return S_OK;
}

HRESULT CSeekingSourceStream::CheckCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr) return E_POINTER;
    const DWORD asked = *pCapabilities;
    *pCapabilities = asked & kCapabilities;
    if (*pCapabilities == asked) return S_OK;
    return *pCapabilities != 0 ? S_FALSE : E_FAIL;
}

HRESULT CSeekingSourceStream::IsFormatSupported(const GUID* pFormat)
{
    if (pFormat == nullptr) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSeekingSourceStream::QueryPreferredFormat(GUID* pFormat)
{
    if (pFormat == nullptr) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CSeekingSourceStream::GetTimeFormat(GUID* pFormat)
{
    return QueryPreferredFormat(pFormat);
}

HRESULT CSeekingSourceStream::IsUsingTimeFormat(const GUID* pFormat)
{
    return IsFormatSupported(pFormat);
}

HRESULT CSeekingSourceStream::SetTimeFormat(const GUID* pFormat)
{
    if (pFormat == nullptr) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSeekingSourceStream::GetDuration(LONGLONG* pDuration)
{
    if (pDuration == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csPositions);
    const LONGLONG duration = DurationLocked();
    if (duration < 0) return E_NOTIMPL;
    *pDuration = duration;
    return S_OK;
}

HRESULT CSeekingSourceStream::GetStopPosition(LONGLONG* pStop)
{
    if (pStop == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csPositions);
    const LONGLONG duration = DurationLocked();
    if (duration < 0) return E_NOTIMPL;
    *pStop = m_rtStop < 0 ? duration : m_rtStop;
    return S_OK;
}

HRESULT CSeekingSourceStream::GetCurrentPosition(LONGLONG* pCurrent)
{
    if (pCurrent == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csPositions);
    const LONGLONG duration = DurationLocked();
    if (duration < 0) return E_NOTIMPL;
    const LONGLONG stop = m_rtStop < 0 ? duration : m_rtStop;
    const LONGLONG advanced = FramesDelivered() * FrameLength();
    *pCurrent = std::min(stop, m_rtStart + advanced);
    return S_OK;
}

HRESULT CSeekingSourceStream::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                const GUID* pSourceFormat)
{
    if (pTarget == nullptr) return E_POINTER;
    // A null format stands for the one in use.
    const bool bTarget = pTargetFormat == nullptr || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
    const bool bSource = pSourceFormat == nullptr || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
    if (!bTarget || !bSource) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

namespace {

// The position that flags make of value, from the current position and (for incremental
// positioning, the stop only) from the new start; false for flags that name no positioning.
bool ResolvePosition(DWORD flags, LONGLONG value, LONGLONG current, LONGLONG newStart, bool bStop,
                     LONGLONG* pResult)
{
    switch (flags & AM_SEEKING_PositioningBitsMask) {
        case AM_SEEKING_NoPositioning:
            *pResult = current;
            return true;
        case AM_SEEKING_AbsolutePositioning:
            *pResult = value;
            return true;
        case AM_SEEKING_RelativePositioning:
            return !__builtin_add_overflow(current, value, pResult);
        case AM_SEEKING_IncrementalPositioning:
            return bStop && !__builtin_add_overflow(newStart, value, pResult);
        default:
            return false;
    }
}

}  // namespace

HRESULT CSeekingSourceStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags)
{
    const bool bStart = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
    const bool bStopSet = (dwStopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
    if ((bStart && pCurrent == nullptr) || (bStopSet && pStop == nullptr)) return E_POINTER;

    std::lock_guard<std::mutex> lockSeek(m_csSeek);
    LONGLONG start = 0, stop = 0, duration = 0;
    {
        std::lock_guard<std::mutex> lock(m_csPositions);
        duration = DurationLocked();
        if (duration < 0) return E_NOTIMPL;
        const LONGLONG oldStop = m_rtStop < 0 ? duration : m_rtStop;
        if (!ResolvePosition(dwCurrentFlags, bStart ? *pCurrent : 0, m_rtStart, 0, false, &start))
            return E_INVALIDARG;
        if (!ResolvePosition(dwStopFlags, bStopSet ? *pStop : 0, oldStop, start, true, &stop))
            return E_INVALIDARG;
    }
    if (start < 0 || start > duration || stop < 0 || stop > duration) return E_INVALIDARG;
    // On the frame grid: the start down to its frame's start, the stop up to its frame's end.
    const REFERENCE_TIME length = FrameLength();
    const LONGLONG nFirst = start / length;
    const LONGLONG nEnd = (stop + length - 1) / length;
    start = nFirst * length;
    if (stop < start) return E_INVALIDARG;

    // A new stop alone ends the stream at it from the frame it is at, without a flush; a new
    // start restarts it there (Reposition ends the streaming thread first).
    if (bStart || bStopSet) SetFrameLimit(nEnd);
    if (bStart) {
        const HRESULT hr = Reposition(nFirst);
        if (FAILED(hr)) return hr;
    }
    {
        std::lock_guard<std::mutex> lock(m_csPositions);
        if (bStart) m_rtStart = start;
        if (bStopSet) m_rtStop = stop == duration ? -1 : stop;
    }
    if (bStart && (dwCurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = start;
    if (bStopSet && (dwStopFlags & AM_SEEKING_ReturnTime)) *pStop = stop;
    return S_OK;
}

HRESULT CSeekingSourceStream::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    if (pCurrent != nullptr) {
        const HRESULT hr = GetCurrentPosition(pCurrent);
        if (FAILED(hr)) return hr;
    }
    if (pStop != nullptr) return GetStopPosition(pStop);
    return S_OK;
}

HRESULT CSeekingSourceStream::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    std::lock_guard<std::mutex> lock(m_csPositions);
    const LONGLONG duration = DurationLocked();
    if (duration < 0) return E_NOTIMPL;
    if (pEarliest != nullptr) *pEarliest = 0;
    if (pLatest != nullptr) *pLatest = duration;
    return S_OK;
}

HRESULT CSeekingSourceStream::SetRate(double dRate)
{
    return dRate == 1.0 ? S_OK : E_INVALIDARG;
}

HRESULT CSeekingSourceStream::GetRate(double* pdRate)
{
    if (pdRate == nullptr) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}

HRESULT CSeekingSourceStream::GetPreroll(LONGLONG* pllPreroll)
{
    if (pllPreroll == nullptr) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}
