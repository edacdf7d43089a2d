// CSampleScheduler: merges the samples of several push streams in stream-time order, for graphs
// that run on virtual time (rendering a file faster than real time) rather than on a clock.
//
// Each stream's thread announces the start time of its next sample, prepares it (decoding may
// take a while: the others go on meanwhile), waits for its turn and delivers the sample. A turn
// comes when the stream's announced time is the earliest of all streams that have not finished
// (equal times: the stream added first goes first, except the one named by SetLastAtEqualTimes,
// which goes after all others) and every such stream has announced one; the
// stream then holds the turn, and every other stream waits, until it announces its next time or
// finishes. So the samples of all streams reach the graph one at a time, earliest first, as fast
// as the graph takes them, and the order is the same in every run.
//
// When a turn begins, the turn callback runs on the stream's thread, before the sample is
// delivered, with the sample's time and whether any other stream's next sample has that same
// time (so a virtual clock can move on once the last sample of an instant goes, and settings can
// be applied for that instant). A stream that finishes announces the end time first and takes a
// turn for it, so that its end comes in order too; the callback then says so.
//
// Threads: AddStream and SetTurnCallback before streaming starts (the graph's thread); the
// others on the streams' own threads, except Withdraw, which a pin's Inactive calls to release its
// waiting thread. One mutex guards everything; the callback runs without it. Each stream waits on
// a condition of its own, and a change wakes only the stream whose turn comes.
//
// CScheduledDelivery, below, is how a source's output pin delivers a stream's samples in the
// scheduler's order, letting a downstream pin that can (ISampleTurnReceiver) work on a sample
// before its turn comes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/interfaces.h"

class CBaseOutputPin;
class CStreamTurn;

class CSampleScheduler {
public:
    struct Turn {
        int nStream;
        REFERENCE_TIME rtStart;
        bool bEnd;         // the stream ends at rtStart (no sample)
        bool bLastOfTime;  // no other stream has a sample at rtStart still to come
    };
    using TurnCallback = std::function<void(const Turn&)>;

    // A new stream, numbered from 0 in the order of the calls; it counts as not yet announced.
    int AddStream();
    void SetTurnCallback(TurnCallback callback);
    // Among samples of the same time, nStream's goes last (-1, the default: none); its end, at the
    // time its last sample stops, keeps the order by stream number. For a consumer
    // that acts on one stream's samples with every other stream's sample of that time in hand: a
    // mixer whose output follows its first input makes each frame from every input's picture of
    // the frame's time. Before streaming starts.
    void SetLastAtEqualTimes(int nStream);

    // The stream's next sample starts at rtStart. Ends a turn the stream held.
    void Announce(int nStream, REFERENCE_TIME rtStart);
    // Waits until the announced sample's turn comes and runs the callback; false when the stream
    // was withdrawn meanwhile (the pin is stopping: deliver nothing).
    bool WaitTurn(int nStream);
    // The stream ends at rtEnd: waits for that turn like a sample's (false when withdrawn), and
    // once the caller has delivered end of stream, Finish takes the stream out of the order.
    bool WaitEndTurn(int nStream, REFERENCE_TIME rtEnd);
    void Finish(int nStream);
    // Takes the stream out of the order at once and makes its WaitTurn return false; Rejoin puts
    // it back, not yet announced (for a pin that becomes active again).
    void Withdraw(int nStream);
    void Rejoin(int nStream);

private:
    enum class State { Unannounced, Pending, Finished, Withdrawn };
    struct Stream {
        State state = State::Unannounced;
        REFERENCE_TIME rtNext = 0;
        bool bEnd = false;
    };

    // Whether stream a's next sample goes before stream b's: the earlier time, then the order above.
    bool GoesBeforeLocked(int a, int b) const;
    bool IsTurnLocked(int nStream) const;
    // Wakes the stream whose turn it now is, if any (every stream has announced).
    void WakeTurnLocked();
    bool WaitLocked(std::unique_lock<std::mutex>& lock, int nStream);

    std::mutex m_mx;
    std::vector<Stream> m_streams;  // guarded by m_mx
    // One per stream, which waits on its own, so that a change wakes only the stream whose turn
    // comes rather than every waiting one (which would all contend for the cores to sleep again).
    std::deque<std::condition_variable> m_cvs;  // grows under m_mx
    TurnCallback m_callback;                    // set before streaming
    int m_nLastAtEqualTimes = -1;               // set before streaming
};

// CScheduledDelivery: the delivery of one scheduled stream by its output pin.
//
// Attach, when the pin becomes active, offers the connected input pin an ISampleTurn of the
// stream (ISampleTurnReceiver::SetSampleTurn). When the input pin takes it, Deliver hands each
// sample over at once and the input pin waits for the turn itself, inside its Receive, once it
// has done what needs no turn (a mixer input converts the sample first, side by side with the
// other streams); the turn begins (and the turn callback runs) in that wait. Any other input pin
// gets each sample only once its turn has come, as a plain scheduled stream delivers. Either way
// the turn has been taken when Deliver returns, unless the stream was withdrawn, and it lasts
// until the stream's next Announce or its end, as always.
//
// Threads: Attach and Detach on the graph's thread while the pin's streaming thread does not run
// (before it starts, after it has been joined); Deliver on that streaming thread.
class CScheduledDelivery {
public:
    CScheduledDelivery();
    ~CScheduledDelivery();
    CScheduledDelivery(const CScheduledDelivery&) = delete;
    CScheduledDelivery& operator=(const CScheduledDelivery&) = delete;

    // Delivers as stream nStream of pScheduler from now on, through pConnected's own wait when it
    // takes an ISampleTurn (pConnected may be null: no pin to offer it to). Detaches first.
    void Attach(std::shared_ptr<CSampleScheduler> pScheduler, int nStream, IPin* pConnected);
    // Takes the turn back from the input pin (SetSampleTurn(null)); a wait that the pin might
    // still make on it afterwards returns S_FALSE at once. Nothing when not attached.
    void Detach();

    // Delivers pSample through pPin (CBaseOutputPin::Deliver) in the sample's turn, which the
    // stream announced with the sample's start time beforehand. The result of Deliver, or
    // S_FALSE without delivering when the stream was withdrawn while it waited for the turn. A
    // pin that returns without having waited (it refused the sample, say) has the turn taken for
    // it afterwards, so that the order and the turn callback go on as for any sample.
    HRESULT Deliver(CBaseOutputPin* pPin, IMediaSample* pSample);

private:
    std::shared_ptr<CSampleScheduler> m_pScheduler;
    int m_nStream = 0;
    ComPtr<CStreamTurn> m_pTurn;              // while the connected pin holds it
    ComPtr<ISampleTurnReceiver> m_pReceiver;  // the pin it was given to
};
