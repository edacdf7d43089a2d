// CQueuedFrameWriter: a CFrameWriter that hands each frame to a writer thread of its own through
// a bounded queue, so that the thread delivering frames (the mixer's, holding its render lock)
// never waits for a disk or a pipe while there is room in the queue.
//
// When the queue is full, WriteFrame either waits for room (WhenFull::Wait: the writer's speed
// paces the whole graph and nothing is lost, as offline rendering needs) or folds the frame into
// a repeat of the newest queued picture (WhenFull::RepeatLast: a live graph never stalls; the
// file keeps one picture per frame slot, and RepeatedWhenFull counts the pictures lost so: a
// frame that is the same picture as the newest queued one is no loss and is not counted).
//
// A failure of the inner writer is kept and returned by the WriteFrame calls after it and by
// Close; LastError then holds the inner writer's sentence.
//
// Stopping: SetReleased(true) makes a WriteFrame that waits for room (and every later one while
// released) return S_FALSE at once without queueing the frame; the sink calls it when it is
// flushed or stopped, so that a blocked delivery lets go of the render lock. CloseWithin drains
// the queue for at most the time given, then drops what is still queued; when the inner writer
// is stuck in a write that cannot complete (a pipe nobody reads), it asks the writer to end it
// (CFrameWriter::Interrupt), and when that does not help either, gives up on it with E_ABORT:
// the thread and the inner writer are left to the process's end, never touched again.
//
// Threads: WriteFrame, SetReleased, Close and the accessors may come from any thread (the sink
// serialises WriteFrame and Close under its receive lock; SetReleased comes without it); the
// inner writer is used only by the writer thread, and by Close once that thread has ended. The
// state both threads share lives in a block of its own, owned jointly by this object and the
// thread, which is how an abandoned thread stays safe after this object is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "io/frame_writer.h"

class CQueuedFrameWriter final : public CFrameWriter {
public:
    enum class WhenFull { Wait, RepeatLast };

    // Takes the inner writer over and starts the writer thread. nDepth: distinct frames the queue
    // holds at most, the one being written included (at least 1).
    CQueuedFrameWriter(std::unique_ptr<CFrameWriter> pInner, std::size_t nDepth, WhenFull whenFull);
    ~CQueuedFrameWriter() override;
    CQueuedFrameWriter(const CQueuedFrameWriter&) = delete;
    CQueuedFrameWriter& operator=(const CQueuedFrameWriter&) = delete;

    // Queues a copy of the frame. S_OK when queued (or folded into a repeat); S_FALSE when
    // released and there was no room; the inner writer's failure once it has failed.
    [[nodiscard]] HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override;
    // Writes everything queued, then closes the inner writer, however long that takes.
    [[nodiscard]] HRESULT Close() override;
    // Close with a time limit (see above): E_ABORT when the inner writer had to be abandoned.
    [[nodiscard]] HRESULT CloseWithin(std::chrono::milliseconds limit);
    // Close, draining the queue for as long as keepWaiting (asked every few milliseconds) says
    // so; then as CloseWithin once the time is up.
    [[nodiscard]] HRESULT CloseWhile(const std::function<bool()>& keepWaiting);
    void SetReleased(bool bReleased);

    std::string Describe() const override { return m_strDescription; }
    // Frames the inner writer has written (FramesWritten counts those queued).
    std::int64_t FramesWrittenByInner() const;
    std::int64_t RepeatedWhenFull() const;

    // The queue depth for frames of cbFrame bytes: enough to ride out a stall of a few frames,
    // bounded to about 128 MiB, never below 2.
    static std::size_t DepthFor(std::size_t cbFrame);

private:
    struct State;
    static void ThreadMain(const std::shared_ptr<State>& pState);
    HRESULT Finish(const std::function<bool()>& keepWaiting);  // null: as long as it takes

    std::shared_ptr<State> m_pState;
    std::thread m_thread;  // joined by Close, or detached when abandoned
    std::string m_strDescription;
    bool m_bClosed = false;
    HRESULT m_hrClose = S_OK;
};
