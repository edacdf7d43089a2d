// The worker pool: every task of a batch runs once, on a thread index the pool owns, and Run
// returns only when all are done; how many threads the environment and the tool choose.
#include "platform/win/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win/win_testing.h"

namespace {

using orvalen::win::CItemRuns;
using orvalen::win::CoreCount;
using orvalen::win::CWorkerPool;
using orvalen::win::SetWorkerThreadCount;
using orvalen::win::WorkerThreadCount;

TEST(WorkerPool, EveryTaskRunsOnceAndRunWaitsForAll)
{
    for (const int threads : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CWorkerPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (const int tasks : {0, 1, 3, 200}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(tasks));
            std::atomic<bool> badThread{false};
            const auto caller = std::this_thread::get_id();
            auto task = [&](int n, int thread) {
                if (thread < 0 || thread >= threads ||
                    (thread == 0) != (std::this_thread::get_id() == caller))
                    badThread = true;
                std::this_thread::yield();
                ++runs[static_cast<std::size_t>(n)];
            };
            pool.RunEach(tasks, task);
            for (int n = 0; n < tasks; ++n) EXPECT_EQ(runs[static_cast<std::size_t>(n)].load(), 1) << n;
            EXPECT_FALSE(badThread);
        }
    }
}

// A thread takes its own run in order, then the run with the most left; once every item is
// taken, every thread is told so.
TEST(ItemRuns, AThreadTakesItsOwnRunThenTheFullestOther)
{
    CItemRuns runs;
    const std::vector<int> firsts{0, 2, 2, 7, 8};  // runs of 2, 0, 5 and 1 items
    runs.Deal(firsts.data(), 4);
    std::vector<int> taken;
    for (int item; (item = runs.Take(1)) >= 0;) taken.push_back(item);
    EXPECT_EQ(taken, (std::vector<int>{2, 3, 4, 0, 5, 1, 6, 7}));
    EXPECT_EQ(runs.Take(0), -1);
    runs.Deal(firsts.data(), 4);  // dealt again, every item is there to take once more
    EXPECT_EQ(runs.Take(3), 7);
    EXPECT_EQ(runs.Take(0), 0);
}

// Taken by a pool's threads at once, every item goes to exactly one of them.
TEST(ItemRuns, EveryItemIsTakenOnceAcrossThreads)
{
    constexpr int kThreads = 4;
    CWorkerPool pool(kThreads);
    CItemRuns runs;
    const std::vector<int> firsts{0, 300, 300, 1000, 1003};
    std::vector<std::atomic<int>> times(1003);
    auto take = [&](int, int thread) {
        for (int item; (item = runs.Take(thread)) >= 0;) ++times[static_cast<std::size_t>(item)];
    };
    for (int round = 0; round < 20; ++round) {
        for (auto& t : times) t = 0;
        runs.Deal(firsts.data(), kThreads);
        pool.RunEach(kThreads, take);
        for (std::size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i].load(), 1) << "item " << i;
    }
}

TEST(WorkerPool, AThreadThatCannotStartLeavesNoneBehind)
{
    const int before = LiveWorkerThreadCountForTesting();
    SetWorkerThreadStartFailsForTesting(3);
    EXPECT_THROW(CWorkerPool pool(6), std::system_error);
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before);
    {
        CWorkerPool pool(6);  // the fault fired once
        EXPECT_EQ(LiveWorkerThreadCountForTesting(), before + 5);
    }
    EXPECT_EQ(LiveWorkerThreadCountForTesting(), before);
}

// ORVALEN_THREADS, unless the tool chose: a whole number of 1 or more, never above the cores.
TEST(WorkerPool, ThreadCountFromTheEnvironmentOrTheTool)
{
    const char* saved = std::getenv("ORVALEN_THREADS");
    const std::string keep = saved ? saved : "";
    const int cores = CoreCount();
    struct Case {
        const char* env;
        int expected;
    };
    const Case cases[] = {{"1", 1},      {"", cores},   {"0", cores},
                          {"-3", cores}, {"2x", cores}, {"999999", cores}};
    for (const Case& c : cases) {
        setenv("ORVALEN_THREADS", c.env, 1);
        EXPECT_EQ(WorkerThreadCount(), c.expected) << '"' << c.env << '"';
    }
    setenv("ORVALEN_THREADS", "1", 1);
    SetWorkerThreadCount(2);
    EXPECT_EQ(WorkerThreadCount(), std::min(2, cores));
    SetWorkerThreadCount(100000);
    EXPECT_EQ(WorkerThreadCount(), cores);
    SetWorkerThreadCount(0);
    EXPECT_EQ(WorkerThreadCount(), 1);
    if (saved)
        setenv("ORVALEN_THREADS", keep.c_str(), 1);
    else
        unsetenv("ORVALEN_THREADS");
}

}  // namespace
