// CFileSourceFilter: a live source that plays a video file as a camera would. Its one output
// pin ("Out") offers the reader's format (one of the four, RGB bottom-up) and, while the graph
// runs, delivers each frame when the stream time reaches the frame's own start time, stamped
// with that time (and its stop time). With looping, the file starts again at its end and the
// times go on rising; without it, the pin delivers end of stream after the last frame.
//
// A frame that is already a whole frame late when its turn comes (the consumer was slow) is
// dropped, so that the source keeps to real time as a camera does.
//
// Given a scheduler (SetScheduler, before the graph starts), the source is not live: it delivers
// every frame, and its end, when the scheduler gives it the turn, while a reader thread of its
// own decodes the next frame (so decoding goes on also while downstream works on a frame on the
// delivering thread, composing an output frame, say). Nothing is dropped then. A downstream pin that waits
// for the turns itself (ISampleTurnReceiver: the mixer's inputs) gets each frame at once and
// works on it before its turn comes (CScheduledDelivery).
//
// Paused from stopped, a live source cues: its streaming thread decodes the first frame and holds
// it until Run. GetState reports VFW_S_STATE_INTERMEDIATE until then, waiting up to the time it
// is given, so that a caller can pause, wait for every source to be cued, then run, and the first
// frames are not already late when the clock starts (decoders take tens of milliseconds to open
// and decode their first frame).
//
// Threads: the graph's thread connects and changes states (filter lock m_csFilter); one
// streaming thread of the pin's own, started when the filter leaves the stopped state and ended
// when it stops, reads, waits and delivers (scheduled: a reader thread reads, the streaming
// thread delivers). m_mxThread guards the few values the threads share (start time, clock, the
// stop and run flags, the frames read ahead); it is never held while calling out of the pin.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "io/video_file_reader.h"
#include "platform/media/sample_scheduler.h"
#include "platform/media/streams.h"

// {1F0B7D8E-5A34-4C61-A2E7-8D9C0B3E4F52}
inline constexpr CLSID CLSID_OrvalenFileSource{
    0x1F0B7D8E, 0x5A34, 0x4C61, {0xA2, 0xE7, 0x8D, 0x9C, 0x0B, 0x3E, 0x4F, 0x52}};

class CFileSourceFilter;

// The process-wide stop for file inputs: once *pFlag is true, an input still being opened or
// read that waits on its file (a FIFO nobody writes, a pipe whose writer stalls) gives up within
// a tenth of a second. For a tool's signal handler to set; null for none.
void SetInputStopFlag(const std::atomic<bool>* pFlag);

class CFileSourcePin final : public CBaseOutputPin {
public:
    CFileSourcePin(CFileSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CFileSourcePin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override { return S_OK; }

private:
    friend class CFileSourceFilter;
    void ThreadMain();
    void ScheduledThreadMain(CSampleScheduler& scheduler, int nStream);
    // Scheduled: reads frames into m_readAhead (kReadAhead at most) until the end, a failure or
    // a stop.
    void ReaderThreadMain();
    // A frame read ahead into a delivery buffer of its own, stamped and ready to deliver.
    struct ReadAhead {
        ComPtr<IMediaSample> sample;
        REFERENCE_TIME rtStart = 0;
        REFERENCE_TIME rtStop = 0;
    };
    // Takes a buffer and reads the next frame into it, starting the file again at its end when
    // looping; S_FALSE at the end, a reading failure (recorded and posted), or the allocator's
    // failure (the pin is stopping). bFirstRead: nothing has been read yet, so an end at once is
    // a file without a frame. The allocator has two buffers at least (DecideBufferSize), so a
    // frame can be read ahead while another waits for its turn.
    HRESULT ReadNext(ReadAhead* pNext, std::int64_t* pnInPass, bool bFirstRead);
    // Scheduled: waits for the reader's next frame. S_OK with the frame; else the reader's end
    // (S_FALSE at the end of the file, or its failure), or VFW_E_WRONG_STATE when stopping.
    HRESULT TakeReadAhead(ReadAhead* pFrame);
    // Waits until the stream time reaches rt while running; false when told to stop.
    bool WaitUntil(REFERENCE_TIME rt);
    // The streaming thread holds its first frame (or knows the stream has none to give).
    void MarkCued();
    // Waits up to dwMSecs for MarkCued or the thread's stop; whether the pin is cued.
    bool WaitCued(DWORD dwMSecs);
    REFERENCE_TIME StreamTimeNow();  // requires m_mxThread
    HRESULT DeliverFrame(const DecodedFrame& frame, bool bFirst);
    // Ends the threads: told to stop, they end at once unless a read waits on the file, which
    // is then interrupted after kStopGrace (ending the input's stream for good).
    void StopThread();
    // Runs a thread's body, counting it in m_nThreads while it runs.
    void RunCounted(const std::function<void()>& body);
    static constexpr std::chrono::milliseconds kStopGrace{200};

    CFileSourceFilter* m_pSource;
    CScheduledDelivery m_delivery;  // attached while active with a scheduler
    std::thread m_thread;
    std::thread m_reader;  // scheduled only
    std::mutex m_mxThread;
    std::condition_variable m_cvThread;
    bool m_bStopThread = false;  // guarded by m_mxThread
    int m_nThreads = 0;          // threads still running their body; guarded by m_mxThread
    // Scheduled: frames the reader has read and the streaming thread not yet taken (up to three,
    // with the four buffers DecideBufferSize asks for: one being delivered, three read ahead, so
    // that a decoder whose frames come unevenly, a busy clip's frame threads say, keeps decoding
    // while the mix waits on another input, and catches up while the others wait); the reader's
    // end once it has stopped (m_bReadDone, m_hrReadEnd); and the request to stop reading, made
    // when the pin stops or nothing more is delivered. All guarded by m_mxThread.
    static constexpr std::size_t kReadAhead = 3;
    std::deque<ReadAhead> m_readAhead;
    bool m_bReadDone = false;
    HRESULT m_hrReadEnd = S_OK;
    bool m_bStopReading = false;
    bool m_bRunning = false;                          // guarded by m_mxThread
    bool m_bCued = false;                             // guarded by m_mxThread
    REFERENCE_TIME m_rtStart = 0;                     // guarded by m_mxThread
    ComPtr<IReferenceClock> m_pClock;                 // guarded by m_mxThread
    std::chrono::steady_clock::time_point m_runWall;  // without a clock; guarded by m_mxThread
};

class CFileSourceFilter final : public CBaseFilter {
public:
    // Opens the file, its decoder on nDecoderThreads threads; on failure *phr and *pError say why
    // and the result is null.
    static ComPtr<CFileSourceFilter> Create(const std::string& path, std::optional<PixelLayout> format,
                                            bool bLoop, HRESULT* phr, std::string* pError,
                                            int nDecoderThreads = 1);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    // Paused from running, a live stream holds its next frame until Run (which brings the start
    // time the stream time goes on from), as a camera stops delivering.
    HRESULT STDMETHODCALLTYPE Pause() override;
    // VFW_S_STATE_INTERMEDIATE while paused and not yet cued after waiting up to dwMSecs.
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    // Delivers in the scheduler's order as its stream nStream; call while stopped.
    void SetScheduler(std::shared_ptr<CSampleScheduler> pScheduler, int nStream)
    {
        m_pScheduler = std::move(pScheduler);
        m_nSchedulerStream = nStream;
    }

    const VideoFormat& Format() const { return m_reader.Format(); }
    const std::string& SourceDescription() const { return m_reader.SourceDescription(); }
    int DecoderThreads() const { return m_reader.DecoderThreads(); }
    bool IsStillImage() const { return m_reader.IsStillImage(); }
    // A still picture is delivered again at each of its frame times, without end, instead of
    // once (CVideoFileReader::RepeatStillPicture); call while stopped, before the first run.
    void RepeatStillPicture() { m_reader.RepeatStillPicture(); }
    // Starts the stream at the frame shown at stream time rt (CVideoFileReader::SeekTo), with the
    // times and pictures a stream read from the start has there. Call while stopped, before the
    // first run; on failure *pError says why.
    HRESULT SeekTo(REFERENCE_TIME rt, std::string* pError);
    REFERENCE_TIME Duration() const { return m_reader.Duration(); }
    std::int64_t StatedFrames() const { return m_reader.StatedFrames(); }
    std::optional<TimeJump> FirstTimeJump() const { return m_reader.FirstTimeJump(); }
    // The failure that ended the stream early (reading or delivery), S_OK while none; a file of
    // which not one frame decodes ends with VFW_E_INVALID_FILE_FORMAT.
    HRESULT StreamResult() const { return m_hrStream.load(); }
    // The sentence of a reading failure ("no frame of the file could be decoded"), else empty.
    std::string StreamError() const;
    std::int64_t FramesDelivered() const { return m_nDelivered.load(); }
    std::int64_t FramesDropped() const { return m_nDropped.load(); }
    // Whether the stream has ended (end of stream delivered, or a failure), and the stream time at
    // which it ended (the last frame's stop time).
    bool Ended() const { return m_bEnded.load(); }
    REFERENCE_TIME EndTime() const { return m_rtEnd.load(); }

private:
    friend class CFileSourcePin;
    CFileSourceFilter(bool bLoop);
    ~CFileSourceFilter() override;

    CCritSec m_csFilter;
    CFileSourcePin m_pin;
    CVideoFileReader m_reader;  // used by the streaming thread while active
    bool m_bLoop;
    void SetStreamError(std::string text);

    std::atomic<HRESULT> m_hrStream{S_OK};
    mutable std::mutex m_mxError;
    std::string m_strStreamError;  // guarded by m_mxError
    std::atomic<std::int64_t> m_nDelivered{0};
    std::atomic<std::int64_t> m_nDropped{0};
    std::atomic<bool> m_bEnded{false};
    std::atomic<REFERENCE_TIME> m_rtEnd{0};
    std::shared_ptr<CSampleScheduler> m_pScheduler;  // set while stopped
    int m_nSchedulerStream = 0;
};
