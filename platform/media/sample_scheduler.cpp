#include "platform/media/sample_scheduler.h"

int CSampleScheduler::AddStream()
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_streams.emplace_back();
    return static_cast<int>(m_streams.size()) - 1;
}

void CSampleScheduler::SetTurnCallback(TurnCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_callback = std::move(callback);
}

void CSampleScheduler::Announce(int nStream, REFERENCE_TIME rtStart)
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        Stream& s = m_streams.at(static_cast<std::size_t>(nStream));
        if (s.state == State::Withdrawn || s.state == State::Finished) return;
        s.state = State::Pending;
        s.rtNext = rtStart;
        s.bEnd = false;
    }
    m_cv.notify_all();
}

bool CSampleScheduler::IsTurnLocked(int nStream) const
{
    const Stream& own = m_streams[static_cast<std::size_t>(nStream)];
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        const Stream& other = m_streams[i];
        if (static_cast<int>(i) == nStream || other.state == State::Finished ||
            other.state == State::Withdrawn)
            continue;
        if (other.state == State::Unannounced) return false;
        if (other.rtNext < own.rtNext) return false;
        if (other.rtNext == own.rtNext && static_cast<int>(i) < nStream) return false;
    }
    return true;
}

bool CSampleScheduler::WaitLocked(std::unique_lock<std::mutex>& lock, int nStream)
{
    const Stream& own = m_streams.at(static_cast<std::size_t>(nStream));
    m_cv.wait(lock, [&] { return own.state == State::Withdrawn || IsTurnLocked(nStream); });
    if (own.state == State::Withdrawn) return false;
    Turn turn{nStream, own.rtNext, own.bEnd, true};
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        const Stream& other = m_streams[i];
        if (static_cast<int>(i) != nStream && other.state == State::Pending && !other.bEnd &&
            other.rtNext == own.rtNext)
            turn.bLastOfTime = false;
    }
    const TurnCallback callback = m_callback;
    lock.unlock();
    if (callback) callback(turn);
    return true;
}

bool CSampleScheduler::WaitTurn(int nStream)
{
    std::unique_lock<std::mutex> lock(m_mx);
    return WaitLocked(lock, nStream);
}

bool CSampleScheduler::WaitEndTurn(int nStream, REFERENCE_TIME rtEnd)
{
    std::unique_lock<std::mutex> lock(m_mx);
    Stream& s = m_streams.at(static_cast<std::size_t>(nStream));
    if (s.state == State::Withdrawn || s.state == State::Finished) return false;
    s.state = State::Pending;
    s.rtNext = rtEnd;
    s.bEnd = true;
    m_cv.notify_all();
    return WaitLocked(lock, nStream);
}

void CSampleScheduler::Finish(int nStream)
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        Stream& s = m_streams.at(static_cast<std::size_t>(nStream));
        if (s.state != State::Withdrawn) s.state = State::Finished;
    }
    m_cv.notify_all();
}

void CSampleScheduler::Withdraw(int nStream)
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_streams.at(static_cast<std::size_t>(nStream)).state = State::Withdrawn;
    }
    m_cv.notify_all();
}

void CSampleScheduler::Rejoin(int nStream)
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_streams.at(static_cast<std::size_t>(nStream)) = Stream{};
    }
    m_cv.notify_all();
}
