// CSeekingSourceStream: a push stream of a known number of frames that answers IMediaSeeking, so
// that a graph's seeking (through renderers and pass-through pins) reaches it.
//
// Positions are media times (TIME_FORMAT_MEDIA_TIME, the only format) on the stream's frame
// grid: a start position goes down to the start of the frame it falls in, and the stream
// restarts there (CSourceStream::Reposition: a flush downstream while it streams, then a new
// segment with that frame at stream time 0). A stop position ends the stream with the frame it
// falls in (a stop on a frame's start ends before that frame). The duration is the frame limit
// times the frame length; a stream without a frame limit has none (E_NOTIMPL). Only rate 1.0.
//
// Threads and locks: every call may come from any thread, the streaming thread's own included: a
// renderer hearing end of stream asks its upstream seeking for the stop position on that thread,
// while the graph's Stop may hold the filter lock and wait for the thread to end. So the
// positions have a lock of their own (m_csPositions), which is never held while waiting for
// anything, and only SetPositions, never on the streaming thread, takes the filter lock (through
// Reposition); m_csSeek keeps two SetPositions calls from crossing.
#pragma once

#include <mutex>

#include "platform/media/source.h"

class CSeekingSourceStream : public CSourceStream, public IMediaSeeking {
public:
    CSeekingSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return CSourceStream::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return CSourceStream::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return CSourceStream::Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking.
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
    // The segment's start plus the frames delivered since it began.
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                const GUID* pSourceFormat) override;
    // Absolute, relative and (for the stop) incremental positioning; AM_SEEKING_ReturnTime writes
    // the resulting positions back. E_INVALIDARG for a position before 0 or after the duration,
    // or a stop before the start; nothing changes then.
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

    // The whole stream: nFrames frames (set while stopped, in place of SetFrameLimit).
    void SetFrameCount(LONGLONG nFrames);

private:
    static constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                           AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                           AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

    // The duration in media time, or -1 without a frame limit; under m_csPositions.
    LONGLONG DurationLocked() const;

    std::mutex m_csSeek;       // held through SetPositions
    std::mutex m_csPositions;  // the positions below
    LONGLONG m_nFrames = 0;    // the whole stream; guarded by m_csPositions
    LONGLONG m_rtStart = 0;    // the segment's start; guarded by m_csPositions
    LONGLONG m_rtStop = -1;    // -1: the end of the stream; guarded by m_csPositions
};
