// CVideoRenderer: the renderer at the end of a preview graph. Its input ("In") takes the four
// uncompressed formats the mixer produces (RGB32, RGB24, RGB565, YUY2 with a VIDEOINFOHEADER),
// turns each sample into an upright 32-bit picture and hands it to an IFramePresenter (the
// preview window) when the sample's time comes on the graph's clock.
//
// Timing. A sample starting at stream time t is due at tStart + t on the clock (tStart from the
// last Run). Frames wait in a queue of kQueueDepth until they are due; a frame taken from the
// queue more than half a frame interval after its time is shown at once and counted late.
// Samples without a time, or a graph without a clock, are shown as they come. While paused,
// frames wait in the queue; Run starts them again against the new start time.
//
// The streaming thread is never held longer than one frame interval: when the queue is full it
// waits up to that long for room, then drops the oldest waiting frame (counted as dropped).
//
// End of stream: EC_COMPLETE is posted once every frame received before it has been shown, and
// the presenter hears StreamEnded. Flushing empties the queue.
//
// Threads and locks: samples arrive on the upstream's streaming thread; a presentation thread of
// the renderer (running from pause to stop) waits for due times and calls the presenter.
// m_InterfaceLock (the filter lock) before m_csQueue; m_csQueue guards the queue, the copies of
// the clock and start time the presentation thread uses, and the state flags. The presenter is
// called with no lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/video_format.h"
#include "platform/com/comptr.h"
#include "platform/media/renderer.h"

// {2B7F4E61-8C1D-4A53-9D0E-7A6C3B1F5E42}
inline constexpr CLSID CLSID_OrvalenVideoRenderer{
    0x2B7F4E61, 0x8C1D, 0x4A53, {0x9D, 0x0E, 0x7A, 0x6C, 0x3B, 0x1F, 0x5E, 0x42}};

// One picture ready to show: rows top first, nWidth x 4 bytes each, blue, green, red, X.
struct PreviewFrame {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<BYTE> pixels;
    REFERENCE_TIME rtStart = -1;  // stream time of the sample, -1 when it had none
    std::int64_t nSequence = 0;  // 0 for the first sample received after the renderer was paused from stopped
    bool bLate = false;
};

// What the renderer shows its frames on. Called on the renderer's presentation thread.
class IFramePresenter {
public:
    // A frame is due now. Must return quickly (keep the frame, schedule a repaint).
    virtual void PresentFrame(std::shared_ptr<const PreviewFrame> pFrame) = 0;
    // Every frame of the stream has been presented.
    virtual void StreamEnded() = 0;

protected:
    ~IFramePresenter() = default;
};

struct RendererStats {
    std::int64_t nReceived = 0;  // samples accepted
    std::int64_t nShown = 0;     // frames handed to the presenter
    std::int64_t nLate = 0;      // of those, shown more than half a frame interval after their time
    std::int64_t nDropped = 0;   // dropped from a full queue
    double fReceiveRate = 0.0;   // samples a second, from the arrivals of the last second of wall-clock time
};

class CVideoRenderer final : public CBaseRenderer {
public:
    ORVALEN_DECLARE_IUNKNOWN

    static constexpr std::size_t kQueueDepth = 2;

    // pPresenter is not owned and must outlive the renderer's run (until Stop returns).
    static ComPtr<CVideoRenderer> Create(IFramePresenter* pPresenter);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DoRenderSample(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE Pause() override;

    // Frames that start at or after rt (stream time) lie past the run's end: they are taken and
    // neither shown nor counted, so that the preview shows what the file holds. Any thread.
    void SetEndTime(REFERENCE_TIME rt) { m_rtEnd = rt; }

    RendererStats Stats();
    // The connection's format (valid while connected).
    VideoFormat Format();

private:
    explicit CVideoRenderer(IFramePresenter* pPresenter, HRESULT* phr);
    ~CVideoRenderer() override;

    void PresentationLoop();
    std::shared_ptr<PreviewFrame> Convert(IMediaSample* pSample, HRESULT* phr);
    REFERENCE_TIME FrameInterval() const;

    IFramePresenter* m_pPresenter;
    VideoFormat m_vf;  // guarded by m_InterfaceLock; read by the streaming thread while running

    std::mutex m_csQueue;
    std::condition_variable m_cvQueue;
    std::deque<std::shared_ptr<PreviewFrame>> m_queue;             // guarded by m_csQueue
    ComPtr<IReferenceClock> m_pPresentClock;                       // guarded by m_csQueue
    REFERENCE_TIME m_rtRunStart = 0;                               // guarded by m_csQueue
    REFERENCE_TIME m_rtInterval = UNITS / 30;                      // guarded by m_csQueue
    bool m_bRunning = false;                                       // guarded by m_csQueue
    bool m_bStopThread = false;                                    // guarded by m_csQueue
    bool m_bEndPending = false;                                    // guarded by m_csQueue
    std::int64_t m_nSequence = 0;                                  // guarded by m_csQueue
    std::deque<std::chrono::steady_clock::time_point> m_arrivals;  // last second's; m_csQueue
    std::thread m_thread;                                          // started by Active, joined by Inactive

    std::atomic<REFERENCE_TIME> m_rtEnd{std::numeric_limits<REFERENCE_TIME>::max()};
    std::atomic<std::int64_t> m_nReceived{0};
    std::atomic<std::int64_t> m_nShown{0};
    std::atomic<std::int64_t> m_nLate{0};
    std::atomic<std::int64_t> m_nDropped{0};
};
