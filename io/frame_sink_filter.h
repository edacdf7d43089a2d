// CFrameSinkFilter: the renderer at the end of the tools' graphs. One input pin ("In") takes
// uncompressed video of the four formats and hands every sample to a CFrameWriter through a
// CFrameGrid, so that the file gets one picture per frame slot of the connection's frame rate.
// The writer runs on a thread of its own behind a bounded queue (CQueuedFrameWriter): a sample
// waits in Receive only while the queue is full (or, for a live graph, never: see
// SetLiveQueue), and flushing or stopping the pin releases such a wait, so that a writer that
// cannot go on (a pipe nobody reads) never keeps the graph from stopping.
//
// The writer is opened when the filter first leaves the stopped state (so a file is created
// only for a graph that runs) and finalised by Finish, by the destructor, or when a failure
// stops the stream. The filter posts EC_COMPLETE once the grid is full (a frame or time limit)
// or end of stream has arrived, and EC_ERRORABORT with the HRESULT when writing fails. At end of
// stream the last picture fills the file up to the limit, so that a run asked to last longer
// than its inputs keeps their last pictures to the end.
//
// Locks, in order: m_csFilter (the framework's filter and pin lock: states, connection) before
// m_csReceive (the writer, the grid and the counters that the streaming thread changes).
// The queued writer's own lock comes last: it is taken under either of them, never the other
// way round, and its thread takes neither. Receive and EndOfStream come on the upstream's
// streaming threads; Finish and the accessors on the tool's thread; the file is written on the
// queued writer's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "io/frame_grid.h"
#include "io/frame_writer.h"
#include "io/queued_frame_writer.h"
#include "platform/media/streams.h"

// {6E1C5C52-2E4B-4D3B-9E0D-3C1F6A5B7D21}
inline constexpr CLSID CLSID_OrvalenFrameSink{
    0x6E1C5C52, 0x2E4B, 0x4D3B, {0x9E, 0x0D, 0x3C, 0x1F, 0x6A, 0x5B, 0x7D, 0x21}};

class CFrameSinkFilter;

class CFrameSinkInputPin final : public CBaseInputPin {
public:
    CFrameSinkInputPin(CFrameSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // The format agreed at connection (valid while connected).
    const VideoFormat& Format() const { return m_vf; }

private:
    CFrameSinkFilter* m_pSink;
    VideoFormat m_vf;  // guarded by the filter lock; read by the streaming thread while running
};

class CFrameSinkFilter final : public CBaseFilter {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // Opens the writer for the connection's format: OpenFrameWriter, or a test's own.
    using WriterFactory =
        std::function<HRESULT(const VideoFormat&, std::unique_ptr<CFrameWriter>*, std::string*)>;

    // A sink that writes to `output` (see OpenFrameWriter). nFrameLimit / secondsLimit: stop
    // after that many output frames or that much stream time (at most one of them).
    // audioPath: the file whose audio the output carries (see OpenFrameWriter).
    static ComPtr<CFrameSinkFilter> Create(const std::string& output, std::optional<std::int64_t> nFrameLimit,
                                           std::optional<double> secondsLimit,
                                           const std::optional<std::string>& audioPath = std::nullopt);
    static ComPtr<CFrameSinkFilter> CreateWithFactory(WriterFactory factory,
                                                      std::optional<std::int64_t> nFrameLimit,
                                                      std::optional<double> secondsLimit);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Live graphs: when the writer's queue is full, a frame becomes a repeat of the newest queued
    // picture instead of waiting (see CQueuedFrameWriter). Call before the graph first runs.
    void SetLiveQueue(bool bLive) { m_bLiveQueue = bLive; }
    // A part of a stream: the file starts with the stream's frame nFirst (CFrameGrid::SetFirstSlot);
    // the frame and time limits count the part's frames. Call before the graph first runs.
    void SetFirstFrame(std::int64_t nFirst) { m_nFirstFrame = nFirst; }

    // Writes the held frame and finalises the file; the first result is kept and returned by
    // later calls. Call after the graph has stopped.
    [[nodiscard]] HRESULT Finish();
    // Finish within about `limit`: what the writer has not taken by then is dropped, and a writer
    // stuck in a write that cannot complete is abandoned (E_ABORT).
    [[nodiscard]] HRESULT FinishWithin(std::chrono::milliseconds limit);
    // Finish, letting the writer take what is queued for as long as keepWaiting says so (asked
    // every few milliseconds), then as FinishWithin once it says no.
    [[nodiscard]] HRESULT FinishWhile(const std::function<bool()>& keepWaiting);

    // The failure that stopped writing (or opening), with its sentence; S_OK while none.
    HRESULT WriteResult() const { return m_hrWrite.load(); }
    std::string LastError();
    // What the writer produces ("uncompressed AVI"), once it is open.
    std::string WriterDescription();
    const VideoFormat& Format() const { return m_pin.Format(); }
    // Frames given to the writer; once finished, frames the writer has written.
    std::int64_t FramesWritten() const { return m_nFramesWritten.load(); }
    // Slots that repeated a picture because the mixer's frames came late (CFrameGrid::LateRepeats).
    std::int64_t FramesRepeatedLate() const { return m_nLateRepeats.load(); }
    // Those of them in slots before stream time rt (CFrameGrid::LateRepeatsBefore).
    std::int64_t FramesRepeatedLateBefore(REFERENCE_TIME rt);
    // The number of frames the file is to have, once known (a limit, set or lowered by EndAt).
    std::optional<std::int64_t> FrameLimit() const;
    // Ends the output at stream time rt: frames from then on are not written, and the sink
    // completes once it has written everything before it. Any thread; while running.
    void EndAt(REFERENCE_TIME rt);
    // The number of frames the inputs say they last (CFrameGrid::SetStatedLength); before the
    // graph starts, or while it runs when an input's length turns out otherwise (a jump in its
    // times). Any thread.
    void SetStatedLength(std::int64_t nFrames);
    // Pictures lost to repeats because a live graph's writer fell behind.
    std::int64_t RepeatedWhenWriterFull();
    // Start time of the newest sample received (stream time), -1 before the first.
    REFERENCE_TIME LastSampleTime() const { return m_rtLastSample.load(); }
    bool Completed() const { return m_bCompleted.load(); }

private:
    friend class CFrameSinkInputPin;
    CFrameSinkFilter(WriterFactory factory, std::optional<std::int64_t> nFrameLimit,
                     std::optional<double> secondsLimit);
    ~CFrameSinkFilter() override;

    HRESULT OpenWriter();                // called by the pin's Active with m_csFilter held
    void ReleaseWriter(bool bReleased);  // called with m_csFilter held, never m_csReceive
    HRESULT FinishFor(const std::function<bool()>& keepWaiting);  // null: as long as it takes
    HRESULT OnSample(IMediaSample* pSample);
    HRESULT OnEndOfStream();
    HRESULT FailWriting(HRESULT hr) ORVALEN_REQUIRES(m_csReceive);
    void Complete();  // posts EC_COMPLETE once

    CCritSec m_csFilter;
    CCritSec m_csReceive ORVALEN_ACQUIRED_AFTER(m_csFilter);
    CFrameSinkInputPin m_pin;
    WriterFactory m_factory;
    std::optional<std::int64_t> m_nFrameLimit;
    std::optional<double> m_secondsLimit;
    bool m_bLiveQueue = false;
    std::int64_t m_nFirstFrame = 0;
    // The queued writer; set once by OpenWriter (under both locks), so that ReleaseWriter may use
    // it under m_csFilter alone while Receive waits in it under m_csReceive.
    std::unique_ptr<CQueuedFrameWriter> m_pWriter;
    std::unique_ptr<CFrameGrid> m_pGrid ORVALEN_GUARDED_BY(m_csReceive);
    std::string m_strError ORVALEN_GUARDED_BY(m_csReceive);
    bool m_bFinished ORVALEN_GUARDED_BY(m_csReceive) = false;
    HRESULT m_hrFinish ORVALEN_GUARDED_BY(m_csReceive) = S_OK;
    std::atomic<HRESULT> m_hrWrite{S_OK};
    std::atomic<std::int64_t> m_nFramesWritten{0};
    std::atomic<std::int64_t> m_nLateRepeats{0};
    std::atomic<std::int64_t> m_nLimit{-1};
    std::int64_t m_nStatedLength = 0;  // guarded by m_csReceive
    std::atomic<REFERENCE_TIME> m_rtLastSample{-1};
    std::atomic<bool> m_bCompleted{false};
};
