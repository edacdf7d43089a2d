// CSource and CSourceStream: the push-source base. A CSource filter owns output pins of type
// CSourceStream; each pin runs a streaming thread of its own while the filter is active that
// takes a buffer, lets the derived class fill it (FillBuffer) and delivers it downstream.
//
// Timing: every sample is stamped with start = n x frame length and stop = start + frame length
// in stream time (n counts from 0 at each activation), marked a sync point, and the first after
// each activation a discontinuity. A live stream (the default, as a camera) delivers frame n only
// while the filter runs and once the reference clock has reached the run's start time plus the
// sample's start; a stream that is not live delivers as fast as downstream takes the samples, in
// paused state too. After the frame limit (0: none) the stream delivers end of stream and ends.
// A stream given a scheduler (SetScheduler) is not live: it delivers each sample, and its end,
// when the scheduler gives it the turn (merged in stream-time order with the scheduler's other
// streams), filling the next sample's buffer while the others take their turns. A downstream pin
// that waits for the turns itself (ISampleTurnReceiver, see CScheduledDelivery) gets each sample
// at once and takes its turn inside Receive.
//
// Threads and locks: Active and Inactive run on the graph's thread under the filter lock; they
// start and join the streaming thread. The streaming thread never takes the filter lock (it
// reads the filter state through GetState and its timing under m_csThread), so joining it under
// the filter lock cannot deadlock. Downstream filters must be stopped before this one (the graph
// does), or a delivery blocked downstream holds up Inactive.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/base_pin.h"
#include "platform/media/sample_scheduler.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCTSTR pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr = nullptr);

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // While paused, VFW_S_CANT_CUE when a stream is paced by the clock (it delivers nothing until
    // the filter runs), so that a graph does not wait for its renderers to receive a first sample
    // before running; otherwise the base's result.
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    // Called by CSourceStream's constructor and destructor.
    HRESULT AddPin(CSourceStream* pStream);
    HRESULT RemovePin(CSourceStream* pStream);

    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    // Destroys the pins that are still registered.
    ~CSource() override;

    CCritSec m_cStateLock;                    // the filter lock
    std::vector<CSourceStream*> m_paStreams;  // owned; guarded by m_cStateLock
};

class CSourceStream : public CBaseOutputPin {
public:
    // Registers itself with pms, which destroys it.
    CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    // Fills the sample's data and sets its actual length. S_OK delivers it, S_FALSE ends the
    // stream (end of stream is delivered), a failure ends it and posts EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    // The one type this stream offers (position 0); used by GetMediaType and CheckMediaType.
    virtual HRESULT GetMediaType(CMediaType* pmt);
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // Accepts exactly the offered type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Quality messages are taken and ignored: a live source cannot slow down.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) override;

    // Commit the allocator and start the thread (a thread that cannot start fails Active and
    // decommits again); stop the thread and decommit.
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // Timing (see the header comment). Set while stopped; the frame limit at any time (a stream
    // past a new limit ends before its next frame).
    void SetFrameLength(REFERENCE_TIME rtFrameLength) { m_rtFrameLength = rtFrameLength; }
    void SetLive(bool bLive) { m_bLive = bLive; }
    void SetFrameLimit(LONGLONG nFrames) { m_nFrameLimit = nFrames; }
    // The stream starts with frame n (at n x the frame length) instead of frame 0, as a stream
    // positioned there, that first frame stamped rtNotBefore when it starts earlier; the frame
    // limit still counts from frame 0.
    void SetFirstFrame(LONGLONG n, REFERENCE_TIME rtNotBefore = 0)
    {
        m_nFirstFrame = n < 0 ? 0 : n;
        m_rtFirstNotBefore = rtNotBefore;
    }
    LONGLONG FirstFrame() const { return m_nFirstFrame; }
    // Starts the stream again at frame n, as a seek does, its samples stamped from frame n's
    // time (frame n at 0) in a new segment. While the streaming thread runs (or has ended at the
    // end of the stream), under the filter lock: flushes downstream, ends the thread, ends the
    // flush and starts a new thread, which delivers the new segment before its first sample.
    // While inactive, the next activation starts there. The frame limit still counts from frame
    // 0. The result of the flush or of starting the thread (E_OUTOFMEMORY).
    HRESULT Reposition(LONGLONG nFirstFrame);
    // Delivers in the scheduler's order as its stream nStream (see the header comment); null
    // returns to the live or free-running timing.
    void SetScheduler(std::shared_ptr<CSampleScheduler> pScheduler, int nStream)
    {
        m_pScheduler = std::move(pScheduler);
        m_nSchedulerStream = nStream;
    }
    REFERENCE_TIME FrameLength() const { return m_rtFrameLength; }
    bool IsLive() const { return m_bLive; }
    // Live and without a scheduler: frames wait for their times on the running clock.
    bool PacedByClock() const { return m_bLive && !m_pScheduler; }
    LONGLONG FrameLimit() const { return m_nFrameLimit; }

    // Samples delivered since the last activation.
    LONGLONG FramesDelivered() const { return m_nDelivered.load(); }
    // Makes GetDeliveryBuffer fail with hr (S_OK restores it).
    void SetBufferFailureForTesting(HRESULT hr) { m_hrBufferFailure = hr; }
    // Makes Active fail with hr as if the streaming thread could not be started.
    void SetThreadFailureForTesting(HRESULT hr) { m_hrThreadFailure = hr; }

protected:
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // The loop of the streaming thread; returns when the stream ends or the pin is stopped.
    virtual HRESULT DoBufferProcessingLoop();
    // True once Inactive has asked the thread to end.
    bool StopRequested();

    CSource* m_pSource;

private:
    // Starts the streaming thread (or fails as SetThreadFailureForTesting says).
    HRESULT StartThread();
    // Asks the streaming thread to end and joins it.
    void StopThread();
    void ThreadProc();
    // Waits until sample time rtStream is due; false when the thread is to stop instead.
    bool WaitUntilDue(REFERENCE_TIME rtStream);

    // The loop with a scheduler: the same samples, delivered when their turn comes.
    HRESULT ScheduledLoop();

    REFERENCE_TIME m_rtFrameLength = UNITS / 30;
    std::shared_ptr<CSampleScheduler> m_pScheduler;  // set while stopped
    int m_nSchedulerStream = 0;
    CScheduledDelivery m_delivery;  // attached while active with a scheduler
    bool m_bLive = true;
    std::atomic<LONGLONG> m_nFrameLimit{0};
    LONGLONG m_nFirstFrame = 0;
    REFERENCE_TIME m_rtFirstNotBefore = 0;
    // Set by Reposition while the thread does not run: the media time that stream time 0 stands
    // for, and whether the thread delivers a new segment first.
    REFERENCE_TIME m_rtSegmentStart = 0;
    bool m_bNewSegment = false;
    std::atomic<LONGLONG> m_nDelivered{0};
    std::atomic<HRESULT> m_hrBufferFailure{S_OK};
    std::atomic<HRESULT> m_hrThreadFailure{S_OK};

    std::thread m_thread;  // started by Active, joined by Inactive
    std::mutex m_csThread;
    std::condition_variable m_cvThread;
    bool m_bStop = false;              // guarded by m_csThread
    bool m_bRunning = false;           // Run seen since Active; guarded by m_csThread
    REFERENCE_TIME m_tRunStart = 0;    // the run's start time; guarded by m_csThread
    ComPtr<IReferenceClock> m_pClock;  // the filter's clock at activation; guarded by m_csThread
    std::chrono::steady_clock::time_point m_runWallStart;  // without a clock; guarded by m_csThread
};
