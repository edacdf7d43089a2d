#include "io/queued_frame_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kSlackBytes = 64;

}  // namespace

struct CQueuedFrameWriter::State {
    struct Entry {
        std::vector<BYTE> data;  // the frame, then kSlackBytes of slack
        std::size_t cb = 0;
        std::int64_t nRepeats = 0;  // further copies of this picture, folded in when full
    };

    std::mutex mx;
    std::condition_variable cvWork;  // the writer thread waits for frames or the close
    std::condition_variable cvRoom;  // WriteFrame waits for room in the queue
    std::condition_variable cvDone;  // Close waits for the writer thread's end

    // Used by the writer thread only (and by nobody once it is abandoned).
    std::unique_ptr<CFrameWriter> pInner;

    // Guarded by mx.
    std::deque<Entry> queue;  // the front entry is the one being written
    std::vector<std::vector<BYTE>> spare;
    std::size_t nDepth = 2;
    WhenFull whenFull = WhenFull::Wait;
    bool bReleased = false;
    bool bClosing = false;  // no more frames come; the thread ends once the queue is empty
    bool bDiscard = false;  // drop what is queued instead of writing it
    bool bDone = false;     // the thread has closed the inner writer and ended
    HRESULT hrWrite = S_OK;
    HRESULT hrClose = S_OK;
    std::string strError;
    std::int64_t nWritten = 0;
    std::int64_t nRepeatedWhenFull = 0;
    std::vector<BYTE> foldedLast;  // the last picture folded into a repeat
    bool bFoldedLast = false;      // the last frame offered was folded
};

CQueuedFrameWriter::CQueuedFrameWriter(std::unique_ptr<CFrameWriter> pInner, std::size_t nDepth,
                                       WhenFull whenFull)
    : m_pState(std::make_shared<State>()), m_strDescription(pInner->Describe())
{
    m_pState->pInner = std::move(pInner);
    m_pState->nDepth = std::max<std::size_t>(nDepth, 1);
    m_pState->whenFull = whenFull;
    m_thread = std::thread(ThreadMain, m_pState);
}

CQueuedFrameWriter::~CQueuedFrameWriter()
{
    (void)Close();
}

std::size_t CQueuedFrameWriter::DepthFor(std::size_t cbFrame)
{
    constexpr std::size_t kBudget = std::size_t{128} << 20;
    constexpr std::size_t kMostFrames = 16;
    return std::clamp<std::size_t>(kBudget / std::max<std::size_t>(cbFrame, 1), 2, kMostFrames);
}

void CQueuedFrameWriter::ThreadMain(const std::shared_ptr<State>& pState)
{
    State& s = *pState;
    std::unique_lock lock(s.mx);
    for (;;) {
        s.cvWork.wait(lock, [&] { return !s.queue.empty() || s.bClosing; });
        if (s.bDiscard || FAILED(s.hrWrite)) {
            s.queue.clear();
            s.cvRoom.notify_all();
        }
        if (s.queue.empty()) {
            if (s.bClosing) break;
            continue;
        }
        // The front entry's data stays put while the lock is let go: WriteFrame only appends
        // entries (which a deque does without moving the others) or raises the last one's count.
        State::Entry& e = s.queue.front();
        lock.unlock();
        const HRESULT hr = s.pInner->WriteFrame(e.data.data(), e.cb);
        lock.lock();
        if (FAILED(hr)) {
            s.hrWrite = hr;
            s.strError = s.pInner->LastError();
            s.cvRoom.notify_all();
            continue;
        }
        ++s.nWritten;
        if (e.nRepeats > 0) {
            --e.nRepeats;
            continue;
        }
        s.spare.push_back(std::move(e.data));
        s.queue.pop_front();
        s.cvRoom.notify_all();
    }
    lock.unlock();
    const HRESULT hrClose = s.pInner->Close();
    lock.lock();
    s.hrClose = hrClose;
    // A failed close's sentence is the whole story, also after a failed frame: it says what
    // became of the file.
    if (FAILED(hrClose)) s.strError = s.pInner->LastError();
    s.bDone = true;
    s.cvDone.notify_all();
}

HRESULT CQueuedFrameWriter::WriteFrame(const BYTE* pFrame, std::size_t cb)
{
    if (pFrame == nullptr) return Fail(E_POINTER, "no frame data");
    State& s = *m_pState;
    std::unique_lock lock(s.mx);
    if (s.bClosing) return Fail(E_UNEXPECTED, "the writer is closed");
    auto full = [&] { return s.queue.size() >= s.nDepth; };
    if (full() && s.whenFull == WhenFull::RepeatLast && SUCCEEDED(s.hrWrite)) {
        State::Entry& last = s.queue.back();
        // Only a new picture is lost: the one offered last again (the grid filling the slots
        // of a late frame) costs nothing more. The picture offered last is the newest queued
        // one, or the one folded last, of which a copy is kept.
        const std::vector<BYTE>& offered = s.bFoldedLast ? s.foldedLast : last.data;
        if (offered.size() < cb || std::memcmp(offered.data(), pFrame, cb) != 0) {
            ++s.nRepeatedWhenFull;
            s.foldedLast.assign(pFrame, pFrame + cb);
        }
        s.bFoldedLast = true;
        ++last.nRepeats;
        ++m_nFrames;
        return S_OK;
    }
    s.cvRoom.wait(lock, [&] { return !full() || s.bReleased || FAILED(s.hrWrite); });
    if (FAILED(s.hrWrite)) return Fail(s.hrWrite, s.strError);
    if (full()) return S_FALSE;  // released
    std::vector<BYTE> buffer;
    if (!s.spare.empty()) {
        buffer = std::move(s.spare.back());
        s.spare.pop_back();
    }
    // The copy is made without the lock, so that the writer thread can go on meanwhile; the
    // room found stays free, since frames come from one caller at a time.
    lock.unlock();
    // Room past the frame, so that a library reading its input in wide steps (swscale) never
    // reads beyond the allocation.
    buffer.resize(cb + kSlackBytes);
    std::memcpy(buffer.data(), pFrame, cb);
    lock.lock();
    s.queue.push_back(State::Entry{std::move(buffer), cb, 0});
    s.bFoldedLast = false;
    ++m_nFrames;
    s.cvWork.notify_one();
    return S_OK;
}

void CQueuedFrameWriter::SetReleased(bool bReleased)
{
    State& s = *m_pState;
    const std::lock_guard lock(s.mx);
    s.bReleased = bReleased;
    s.cvRoom.notify_all();
}

std::int64_t CQueuedFrameWriter::FramesWrittenByInner() const
{
    const std::lock_guard lock(m_pState->mx);
    return m_pState->nWritten;
}

std::int64_t CQueuedFrameWriter::RepeatedWhenFull() const
{
    const std::lock_guard lock(m_pState->mx);
    return m_pState->nRepeatedWhenFull;
}

HRESULT CQueuedFrameWriter::Close()
{
    return Finish(nullptr);
}

HRESULT CQueuedFrameWriter::CloseWithin(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    return Finish([end] { return std::chrono::steady_clock::now() < end; });
}

HRESULT CQueuedFrameWriter::CloseWhile(const std::function<bool()>& keepWaiting)
{
    return Finish(keepWaiting);
}

HRESULT CQueuedFrameWriter::Finish(const std::function<bool()>& keepWaiting)
{
    if (m_bClosed) return m_hrClose;
    m_bClosed = true;
    State& s = *m_pState;
    std::unique_lock lock(s.mx);
    s.bClosing = true;
    s.bReleased = true;
    s.cvWork.notify_all();
    s.cvRoom.notify_all();
    constexpr auto kPoll = std::chrono::milliseconds(20);
    if (!keepWaiting) {
        s.cvDone.wait(lock, [&] { return s.bDone; });
    } else {
        while (!s.bDone && keepWaiting()) s.cvDone.wait_for(lock, kPoll, [&] { return s.bDone; });
    }
    if (!s.bDone) {
        // Out of time: what is queued is dropped, and the write under way gets a last moment.
        s.bDiscard = true;
        s.cvWork.notify_all();
        constexpr auto kLastMoment = std::chrono::milliseconds(200);
        if (!s.cvDone.wait_for(lock, kLastMoment, [&] { return s.bDone; })) {
            // A write that waits on its file is ended, so that the thread can close the writer
            // (which then says what became of the file); one that cannot be ended is abandoned.
            s.pInner->Interrupt();
        }
        if (!s.cvDone.wait_for(lock, kLastMoment, [&] { return s.bDone; })) {
            lock.unlock();
            m_thread.detach();
            m_hrClose = Fail(E_ABORT, "the output took no more frames; its last write was abandoned");
            return m_hrClose;
        }
    }
    const HRESULT hr = FAILED(s.hrWrite) ? s.hrWrite : s.hrClose;
    const std::string error = s.strError;
    lock.unlock();
    m_thread.join();
    m_hrClose = FAILED(hr) ? Fail(hr, error) : S_OK;
    return m_hrClose;
}
