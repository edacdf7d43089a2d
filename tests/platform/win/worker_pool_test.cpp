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
