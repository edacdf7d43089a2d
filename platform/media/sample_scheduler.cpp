#include "platform/media/sample_scheduler.h"

#include <atomic>
#include <new>

#include "platform/com/unknown.h"
#include "platform/media/base_pin.h"

int CSampleScheduler::AddStream()
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_streams.emplace_back();
    m_cvs.emplace_back();
    return static_cast<int>(m_streams.size()) - 1;
}

void CSampleScheduler::SetTurnCallback(TurnCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_callback = std::move(callback);
}

void CSampleScheduler::Announce(int nStream, REFERENCE_TIME rtStart)
{
    std::lock_guard<std::mutex> lock(m_mx);
    Stream& s = m_streams.at(static_cast<std::size_t>(nStream));
    if (s.state == State::Withdrawn || s.state == State::Finished) return;
    s.state = State::Pending;
    s.rtNext = rtStart;
    s.bEnd = false;
    WakeTurnLocked();
}

void CSampleScheduler::SetLastAtEqualTimes(int nStream)
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_nLastAtEqualTimes = nStream;
}

bool CSampleScheduler::GoesBeforeLocked(int a, int b) const
{
    const Stream& sa = m_streams[static_cast<std::size_t>(a)];
    const Stream& sb = m_streams[static_cast<std::size_t>(b)];
    if (sa.rtNext != sb.rtNext) return sa.rtNext < sb.rtNext;
    // The stream named last goes after the others with its samples; its end keeps its place.
    const bool bLastA = a == m_nLastAtEqualTimes && !sa.bEnd;
    const bool bLastB = b == m_nLastAtEqualTimes && !sb.bEnd;
    if (bLastA != bLastB) return bLastB;
    return a < b;
}

bool CSampleScheduler::IsTurnLocked(int nStream) const
{
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        const Stream& other = m_streams[i];
        if (static_cast<int>(i) == nStream || other.state == State::Finished ||
            other.state == State::Withdrawn)
            continue;
        if (other.state == State::Unannounced) return false;
        if (GoesBeforeLocked(static_cast<int>(i), nStream)) return false;
    }
    return true;
}

void CSampleScheduler::WakeTurnLocked()
{
    int nTurn = -1;
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        const Stream& s = m_streams[i];
        if (s.state == State::Finished || s.state == State::Withdrawn) continue;
        if (s.state == State::Unannounced) return;  // no turn until it announces
        if (nTurn < 0 || GoesBeforeLocked(static_cast<int>(i), nTurn)) nTurn = static_cast<int>(i);
    }
    // Only the stream whose turn it is can go on: the others sleep through the change.
    if (nTurn >= 0) m_cvs[static_cast<std::size_t>(nTurn)].notify_one();
}

bool CSampleScheduler::WaitLocked(std::unique_lock<std::mutex>& lock, int nStream)
{
    const Stream& own = m_streams.at(static_cast<std::size_t>(nStream));
    m_cvs[static_cast<std::size_t>(nStream)].wait(
        lock, [&] { return own.state == State::Withdrawn || IsTurnLocked(nStream); });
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
    WakeTurnLocked();
    return WaitLocked(lock, nStream);
}

void CSampleScheduler::Finish(int nStream)
{
    std::lock_guard<std::mutex> lock(m_mx);
    Stream& s = m_streams.at(static_cast<std::size_t>(nStream));
    if (s.state != State::Withdrawn) s.state = State::Finished;
    WakeTurnLocked();
}

void CSampleScheduler::Withdraw(int nStream)
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_streams.at(static_cast<std::size_t>(nStream)).state = State::Withdrawn;
    m_cvs[static_cast<std::size_t>(nStream)].notify_all();  // its own wait ends
    WakeTurnLocked();
}

void CSampleScheduler::Rejoin(int nStream)
{
    std::lock_guard<std::mutex> lock(m_mx);
    m_streams.at(static_cast<std::size_t>(nStream)) = Stream{};
}

// The ISampleTurn a scheduled stream gives the input pin it delivers to. The stream's thread
// marks each delivery (BeginSample .. EndSample); the pin's WaitTurn in between waits for the
// sample's turn once. Closed when the stream takes it back: a wait from then on ends at once.
class CStreamTurn final : public CUnknown, public ISampleTurn {
public:
    ORVALEN_DECLARE_IUNKNOWN

    CStreamTurn(std::shared_ptr<CSampleScheduler> pScheduler, int nStream)
        : m_pScheduler(std::move(pScheduler)), m_nStream(nStream)
    {
    }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_ISampleTurn) return GetInterface(static_cast<ISampleTurn*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE WaitTurn() override
    {
        if (m_bClosed.load(std::memory_order_acquire)) return S_FALSE;
        switch (m_phase.load(std::memory_order_acquire)) {
            case Phase::Idle:
                return E_UNEXPECTED;
            case Phase::Taken:
                return S_OK;
            case Phase::Withdrawn:
                return S_FALSE;
            case Phase::Delivering:
                break;
        }
        const bool bTurn = m_pScheduler->WaitTurn(m_nStream);
        m_phase.store(bTurn ? Phase::Taken : Phase::Withdrawn, std::memory_order_release);
        return bTurn ? S_OK : S_FALSE;
    }

    // The stream's thread, around its delivery of a sample.
    void BeginSample() { m_phase.store(Phase::Delivering, std::memory_order_release); }
    // Whether the pin waited for the turn (taken or withdrawn) during the delivery.
    bool EndSample() { return m_phase.exchange(Phase::Idle, std::memory_order_acq_rel) != Phase::Delivering; }
    void Close() { m_bClosed.store(true, std::memory_order_release); }

private:
    ~CStreamTurn() override = default;

    enum class Phase { Idle, Delivering, Taken, Withdrawn };
    const std::shared_ptr<CSampleScheduler> m_pScheduler;
    const int m_nStream;
    std::atomic<Phase> m_phase{Phase::Idle};
    std::atomic<bool> m_bClosed{false};
};

CScheduledDelivery::CScheduledDelivery() = default;

CScheduledDelivery::~CScheduledDelivery()
{
    Detach();
}

void CScheduledDelivery::Attach(std::shared_ptr<CSampleScheduler> pScheduler, int nStream, IPin* pConnected)
{
    Detach();
    m_pScheduler = std::move(pScheduler);
    m_nStream = nStream;
    if (m_pScheduler == nullptr || pConnected == nullptr) return;
    ComPtr<ISampleTurnReceiver> receiver;
    if (FAILED(pConnected->QueryInterface(IID_ISampleTurnReceiver,
                                          reinterpret_cast<void**>(receiver.ReleaseAndGetAddressOf()))) ||
        receiver == nullptr)
        return;
    ComPtr<CStreamTurn> turn(new (std::nothrow) CStreamTurn(m_pScheduler, m_nStream));
    // Without the object (out of memory) the stream delivers in its turns as a plain one does.
    if (turn == nullptr || receiver->SetSampleTurn(turn.Get()) != S_OK) return;
    m_pTurn = std::move(turn);
    m_pReceiver = std::move(receiver);
}

void CScheduledDelivery::Detach()
{
    if (m_pTurn == nullptr) return;
    m_pTurn->Close();
    (void)m_pReceiver->SetSampleTurn(nullptr);
    m_pReceiver = nullptr;
    m_pTurn = nullptr;
}

HRESULT CScheduledDelivery::Deliver(CBaseOutputPin* pPin, IMediaSample* pSample)
{
    if (m_pTurn == nullptr) {
        if (m_pScheduler != nullptr && !m_pScheduler->WaitTurn(m_nStream)) return S_FALSE;
        return pPin->Deliver(pSample);
    }
    m_pTurn->BeginSample();
    const HRESULT hr = pPin->Deliver(pSample);
    if (!m_pTurn->EndSample()) (void)m_pScheduler->WaitTurn(m_nStream);
    return hr;
}
