#include "io/queued_frame_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Records the first byte of each frame; each write waits at a gate the test opens, so the test
// decides how far the writer thread gets. Shared with the test, since the writer moves into the
// queue (and an abandoned one outlives it).
struct Gate {
    std::mutex mx;
    std::condition_variable cv;
    int nAllowed = 0;  // writes allowed so far; -1: all
    std::vector<int> ids;
    int nFailAt = -1;             // the write (counted from 0) that fails with a full disk
    bool bInterruptible = false;  // Interrupt ends a write that waits at the gate
    bool bInterrupted = false;
    std::atomic<bool> bClosed{false};

    void Allow(int n)
    {
        const std::lock_guard lock(mx);
        nAllowed = n < 0 ? -1 : nAllowed + n;
        cv.notify_all();
    }
    std::vector<int> Ids()
    {
        const std::lock_guard lock(mx);
        return ids;
    }
};

class CGatedWriter final : public CFrameWriter {
public:
    explicit CGatedWriter(std::shared_ptr<Gate> pGate) : m_pGate(std::move(pGate)) {}
    HRESULT WriteFrame(const BYTE* p, std::size_t) override
    {
        Gate& g = *m_pGate;
        std::unique_lock lock(g.mx);
        g.cv.wait(lock, [&] {
            return g.nAllowed < 0 || static_cast<int>(g.ids.size()) < g.nAllowed || g.bInterrupted;
        });
        if (g.bInterrupted) return Fail(STG_E_WRITEFAULT, "the write was interrupted");
        if (static_cast<int>(g.ids.size()) == g.nFailAt) return Fail(STG_E_MEDIUMFULL, "the disk is full");
        g.ids.push_back(p[0]);
        return S_OK;
    }
    HRESULT Close() override
    {
        m_pGate->bClosed = true;
        return S_OK;
    }
    std::string Describe() const override { return "gated"; }
    void Interrupt() override
    {
        Gate& g = *m_pGate;
        const std::lock_guard lock(g.mx);
        g.bInterrupted = g.bInterruptible;
        g.cv.notify_all();
    }

private:
    std::shared_ptr<Gate> m_pGate;
};

struct Queue {
    std::shared_ptr<Gate> pGate = std::make_shared<Gate>();
    CQueuedFrameWriter writer;
    Queue(std::size_t nDepth, CQueuedFrameWriter::WhenFull whenFull)
        : writer(std::make_unique<CGatedWriter>(pGate), nDepth, whenFull)
    {
    }
    HRESULT Write(int id)
    {
        const std::vector<BYTE> frame(4, static_cast<BYTE>(id));
        return writer.WriteFrame(frame.data(), frame.size());
    }
};

// Waiting mode: a full queue holds the caller until the writer takes a frame, and every frame
// arrives in order: nothing is dropped however slow the writer is.
TEST(QueuedFrameWriter, WaitsForRoomAndLosesNothing)
{
    Queue q(2, CQueuedFrameWriter::WhenFull::Wait);
    ASSERT_EQ(S_OK, q.Write(1));  // taken by the thread, which waits at the gate
    ASSERT_EQ(S_OK, q.Write(2));
    std::atomic<int> nQueued{2};
    std::thread producer([&] {
        for (int id = 3; id <= 6; ++id) {
            EXPECT_EQ(S_OK, q.Write(id));
            ++nQueued;
        }
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(2, nQueued.load()) << "the producer must wait while the queue is full";
    q.pGate->Allow(-1);
    producer.join();
    ASSERT_EQ(S_OK, q.writer.Close());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), q.pGate->Ids());
    EXPECT_TRUE(q.pGate->bClosed);
    EXPECT_EQ(6, q.writer.FramesWrittenByInner());
    EXPECT_EQ(0, q.writer.RepeatedWhenFull());
}

// Live mode: a full queue never holds the caller; the frames that find no room become repeats
// of the newest queued picture, so the file still gets one picture per frame given.
TEST(QueuedFrameWriter, LiveModeRepeatsTheNewestPictureWhenFull)
{
    Queue q(2, CQueuedFrameWriter::WhenFull::RepeatLast);
    ASSERT_EQ(S_OK, q.Write(1));  // the frame being written still counts in the queue
    for (int id = 2; id <= 5; ++id) ASSERT_EQ(S_OK, q.Write(id));
    ASSERT_EQ(S_OK, q.Write(5));  // the picture offered last again: folded, but no new loss
    q.pGate->Allow(-1);
    ASSERT_EQ(S_OK, q.writer.Close());
    EXPECT_EQ((std::vector<int>{1, 2, 2, 2, 2, 2}), q.pGate->Ids());
    EXPECT_EQ(3, q.writer.RepeatedWhenFull()) << "pictures 3, 4 and 5 were lost";
}

// Released (the sink is flushed or stopped), a caller waiting for room lets go at once with
// S_FALSE; so does every later call that finds no room, until the release is lifted.
TEST(QueuedFrameWriter, ReleaseLetsAWaitingCallerGo)
{
    Queue q(2, CQueuedFrameWriter::WhenFull::Wait);  // the frame being written counts
    ASSERT_EQ(S_OK, q.Write(1));
    ASSERT_EQ(S_OK, q.Write(2));
    HRESULT hrBlocked = E_FAIL;
    std::thread producer([&] { hrBlocked = q.Write(3); });
    std::this_thread::sleep_for(milliseconds(20));
    q.writer.SetReleased(true);
    producer.join();
    EXPECT_EQ(S_FALSE, hrBlocked);
    EXPECT_EQ(S_FALSE, q.Write(4));
    q.writer.SetReleased(false);
    q.pGate->Allow(-1);
    EXPECT_EQ(S_OK, q.Write(5));
    ASSERT_EQ(S_OK, q.writer.Close());
    EXPECT_EQ((std::vector<int>{1, 2, 5}), q.pGate->Ids());
}

// A failure of the inner writer comes back from the next call and from Close, with its sentence.
TEST(QueuedFrameWriter, InnerFailureIsReportedLater)
{
    Queue q(4, CQueuedFrameWriter::WhenFull::Wait);
    q.pGate->nFailAt = 1;
    q.pGate->Allow(-1);
    ASSERT_EQ(S_OK, q.Write(1));
    (void)q.Write(2);  // fails on the thread
    HRESULT hr = S_OK;
    for (int i = 0; i < 200 && hr == S_OK; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        hr = q.Write(3);
    }
    EXPECT_EQ(STG_E_MEDIUMFULL, hr);
    EXPECT_EQ(STG_E_MEDIUMFULL, q.writer.Close());
    EXPECT_EQ("the disk is full", q.writer.LastError());
    EXPECT_EQ((std::vector<int>{1}), q.pGate->Ids());
    EXPECT_TRUE(q.pGate->bClosed) << "the inner writer is finalised after a failure too";
}

// A writer stuck in a write that never completes is given up with E_ABORT in bounded time; one
// that is merely slow has its queue dropped but is still closed properly.
TEST(QueuedFrameWriter, CloseWithinAbandonsAStuckWriter)
{
    auto q = std::make_unique<Queue>(4, CQueuedFrameWriter::WhenFull::Wait);
    ASSERT_EQ(S_OK, q->Write(1));
    ASSERT_EQ(S_OK, q->Write(2));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(E_ABORT, q->writer.CloseWithin(milliseconds(50)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::shared_ptr<Gate> pGate = q->pGate;
    q.reset();        // the abandoned thread keeps what it uses
    pGate->Allow(1);  // the stuck write completes after all; the queued frame 2 is dropped
    for (int i = 0; i < 200 && !pGate->bClosed; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(pGate->bClosed);
    EXPECT_EQ((std::vector<int>{1}), pGate->Ids());

    Queue slow(4, CQueuedFrameWriter::WhenFull::Wait);
    ASSERT_EQ(S_OK, slow.Write(1));
    ASSERT_EQ(S_OK, slow.Write(2));
    std::thread opener([&] {
        std::this_thread::sleep_for(milliseconds(80));
        slow.pGate->Allow(1);
    });
    EXPECT_EQ(S_OK, slow.writer.CloseWithin(milliseconds(20)));
    opener.join();
    EXPECT_EQ((std::vector<int>{1}), slow.pGate->Ids());
    EXPECT_TRUE(slow.pGate->bClosed);
}

// A stuck write that the inner writer can end (a FIFO nobody reads, written through poll) is
// interrupted before the writer is given up: the thread closes the writer, and Close reports
// the write's failure rather than an abandonment.
TEST(QueuedFrameWriter, CloseWithinInterruptsAStuckWriteThatCanBeEnded)
{
    Queue q(4, CQueuedFrameWriter::WhenFull::Wait);
    q.pGate->bInterruptible = true;
    ASSERT_EQ(S_OK, q.Write(1));
    EXPECT_EQ(STG_E_WRITEFAULT, q.writer.CloseWithin(milliseconds(50)));
    EXPECT_EQ("the write was interrupted", q.writer.LastError());
    EXPECT_TRUE(q.pGate->bClosed);
}

}  // namespace
