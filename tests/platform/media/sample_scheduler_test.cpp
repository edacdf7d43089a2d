// CSampleScheduler: streams on their own threads take turns in stream-time order.
#include "platform/media/sample_scheduler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Delivery {
    int stream;
    REFERENCE_TIME t;
    bool bEnd;
    bool bLast;
    bool operator==(const Delivery&) const = default;
};

// Each stream delivers its times in order on a thread of its own, then ends; nLast: the stream
// that goes last among equal times, if any.
std::vector<Delivery> RunStreams(const std::vector<std::vector<REFERENCE_TIME>>& times, int nLast = -1)
{
    CSampleScheduler scheduler;
    for (std::size_t i = 0; i < times.size(); ++i) scheduler.AddStream();
    if (nLast >= 0) scheduler.SetLastAtEqualTimes(nLast);
    std::mutex mx;
    std::vector<Delivery> order;
    scheduler.SetTurnCallback([&](const CSampleScheduler::Turn& turn) {
        std::lock_guard<std::mutex> lock(mx);
        order.push_back({turn.nStream, turn.rtStart, turn.bEnd, turn.bLastOfTime});
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < times.size(); ++i) {
        threads.emplace_back([&, i] {
            const int id = static_cast<int>(i);
            REFERENCE_TIME end = 0;
            for (REFERENCE_TIME t : times[i]) {
                scheduler.Announce(id, t);
                std::this_thread::yield();  // "decoding" while the others go on
                ASSERT_TRUE(scheduler.WaitTurn(id));
                end = t + 1;
            }
            if (scheduler.WaitEndTurn(id, end)) scheduler.Finish(id);
        });
    }
    for (std::thread& t : threads) t.join();
    return order;
}

TEST(SampleScheduler, StreamsTakeTurnsInTimeOrderWithTiesByStream)
{
    for (int run = 0; run < 20; ++run) {
        const std::vector<Delivery> order = RunStreams({{0, 10, 20}, {0, 15}, {5, 10}});
        const std::vector<Delivery> expected = {
            {0, 0, false, false}, {1, 0, false, true}, {2, 5, false, true},  {0, 10, false, false},
            {2, 10, false, true}, {2, 11, true, true}, {1, 15, false, true}, {1, 16, true, true},
            {0, 20, false, true}, {0, 21, true, true},
        };
        ASSERT_EQ(order, expected) << "run " << run;
    }
}

TEST(SampleScheduler, TheStreamNamedLastGoesAfterTheOthersAtEqualTimes)
{
    for (int run = 0; run < 20; ++run) {
        const std::vector<Delivery> order = RunStreams({{0, 10, 20}, {0, 15}, {5, 10}}, 0);
        const std::vector<Delivery> expected = {
            {1, 0, false, false}, {0, 0, false, true}, {2, 5, false, true},  {2, 10, false, false},
            {0, 10, false, true}, {2, 11, true, true}, {1, 15, false, true}, {1, 16, true, true},
            {0, 20, false, true}, {0, 21, true, true},
        };
        ASSERT_EQ(order, expected) << "run " << run;
    }
}

TEST(SampleScheduler, AWithdrawnStreamHoldsNobodyUpAndItsWaitEnds)
{
    CSampleScheduler scheduler;
    const int a = scheduler.AddStream();
    const int b = scheduler.AddStream();
    const int c = scheduler.AddStream();
    scheduler.Announce(b, 200);
    scheduler.Announce(c, 300);
    // b waits for a, which has not announced anything; a's pin stops instead.
    std::thread waitsForA([&] { EXPECT_TRUE(scheduler.WaitTurn(b)); });
    scheduler.Withdraw(a);
    waitsForA.join();
    // c waits while b holds its turn; b is withdrawn (its pin stops), and c's turn comes, while
    // a wait of b's own ends at once.
    std::thread waitsForB([&] { EXPECT_TRUE(scheduler.WaitTurn(c)); });
    scheduler.Withdraw(b);
    waitsForB.join();
    EXPECT_FALSE(scheduler.WaitTurn(b));
    // A rejoined stream takes part again.
    scheduler.Rejoin(a);
    scheduler.Announce(a, 0);
    EXPECT_TRUE(scheduler.WaitTurn(a));
}

}  // namespace
