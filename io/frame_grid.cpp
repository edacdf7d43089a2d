#include "io/frame_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CFrameGrid::CFrameGrid(CFrameWriter* pWriter, const VideoFormat& vf, std::optional<std::int64_t> nLimit)
    : m_pWriter(pWriter), m_vf(vf), m_rate(RateFromFrameTime(vf.rtFrame)), m_nLimit(nLimit)
{
    if (m_nLimit && *m_nLimit <= 0) m_bDone = true;
    // The mixer makes at most 30 frames a second: at a higher rate some slots always repeat.
    const double slotsPerFrame =
        static_cast<double>(m_rate.num) / (static_cast<double>(m_rate.den) * 30.0) - 1e-3;
    m_nExpectedGap = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(slotsPerFrame)));
}

void CFrameGrid::LowerLimit(std::int64_t nLimit)
{
    if (m_nLimit && *m_nLimit <= nLimit) return;
    m_nLimit = std::max<std::int64_t>(nLimit, 0);
    if (m_nWritten >= *m_nLimit) m_bDone = true;
}

namespace {
__extension__ using Int128 = __int128;
}  // namespace

std::int64_t CFrameGrid::SlotOf(REFERENCE_TIME rt) const
{
    if (rt <= 0) return -m_nFirstSlot;
    // slot = floor(rt x num / (den x UNITS) + 1/16), in 128-bit integers so hours of stream time
    // at any rate stay exact.
    const Int128 scaled = static_cast<Int128>(rt) * m_rate.num * 16 + static_cast<Int128>(m_rate.den) * UNITS;
    return static_cast<std::int64_t>(scaled / (static_cast<Int128>(m_rate.den) * UNITS * 16)) - m_nFirstSlot;
}

void CFrameGrid::AddLateRepeats(std::int64_t nFirst, std::int64_t nCount)
{
    if (nCount <= 0) return;
    m_nLateRepeats += nCount;
    m_lateRuns.push_back({nFirst, nCount});
}

std::int64_t CFrameGrid::LateRepeatsBefore(std::int64_t nSlot) const
{
    std::int64_t n = 0;
    for (const LateRun& run : m_lateRuns) n += std::clamp<std::int64_t>(nSlot - run.nFirst, 0, run.nCount);
    return n;
}

HRESULT CFrameGrid::WritePendingUntil(std::int64_t nSlotEnd)
{
    if (m_nLimit) nSlotEnd = std::min(nSlotEnd, *m_nLimit);
    while (m_nWritten < nSlotEnd) {
        const HRESULT hr = m_pWriter->WriteFrame(m_pending.data(), m_pending.size());
        if (FAILED(hr)) return hr;
        ++m_nWritten;
    }
    if (m_nLimit && m_nWritten >= *m_nLimit) m_bDone = true;
    return S_OK;
}

HRESULT CFrameGrid::Add(const BYTE* pFrame, std::size_t cb, std::optional<REFERENCE_TIME> rtStart)
{
    if (m_bDone) return S_FALSE;
    if (pFrame == nullptr) return E_POINTER;
    if (cb != PackedFrameBytes(m_vf)) return E_INVALIDARG;
    std::int64_t slot = rtStart ? SlotOf(*rtStart) : std::max(m_nWritten, m_nPendingSlot + 1);
    if (m_bLive && rtStart && m_rtPendingStart && *rtStart == *m_rtPendingStart && slot == m_nPendingSlot)
        slot = m_nPendingSlot + 1;
    m_rtPendingStart = rtStart;
    // A slot already written cannot take another picture: the frame goes into the next free one.
    slot = std::max(slot, m_nWritten);
    if (m_nPendingSlot >= 0 && slot > m_nPendingSlot) {
        const std::int64_t nGapEnd = m_nLimit ? std::min(slot, *m_nLimit) : slot;
        AddLateRepeats(m_nPendingSlot + m_nExpectedGap, nGapEnd - m_nPendingSlot - m_nExpectedGap);
        // The held frame fills its own slot and every empty one up to the new frame's.
        const HRESULT hr = WritePendingUntil(slot);
        if (FAILED(hr)) return hr;
        if (m_bDone) return S_FALSE;
    }
    if (m_nPendingSlot < 0 && slot > m_nWritten) {
        // The first frame arrives late: it also stands in for the slots before it, so the file
        // starts at time 0.
        AddLateRepeats(m_nWritten, (m_nLimit ? std::min(slot, *m_nLimit) : slot) - m_nWritten);
        m_pending.assign(pFrame, pFrame + cb);
        m_nPendingSlot = slot;
        const HRESULT hr = WritePendingUntil(slot);
        if (FAILED(hr)) return hr;
        if (m_bDone) return S_FALSE;
        return S_OK;
    }
    m_pending.assign(pFrame, pFrame + cb);
    m_nPendingSlot = slot;
    if (m_nLimit && slot >= *m_nLimit) {
        m_bDone = true;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CFrameGrid::Flush(bool bToLimit)
{
    if (m_nPendingSlot < 0 || m_nWritten > m_nPendingSlot) return S_OK;
    const std::int64_t nPadTo = m_nLimit ? *m_nLimit : m_nStatedLength - m_nFirstSlot;
    const std::int64_t nEnd = bToLimit ? std::max(nPadTo, m_nPendingSlot + 1) : m_nPendingSlot + 1;
    const HRESULT hr = WritePendingUntil(nEnd);
    m_nPendingSlot = -1;
    return hr;
}
