// A pool of worker threads that runs one batch of tasks at a time, the calling thread taking part.
//
// The owner creates the pool with the number of threads it may use at once (its own included),
// hands it batches with Run, and destroys it, which stops and joins every worker. Run returns
// only when every task of the batch is done, so the memory the tasks touch belongs to the caller
// again afterwards; each task is told which thread runs it (0 is the caller), so that it can use
// scratch memory of that thread's own without locking.
//
// Threads: one thread at a time calls Run (the owner serialises it); a task must not call Run on
// the same pool. The workers sleep between batches and take no lock of anybody else's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalen::win {

// The thread count a setting's text names (ORVALEN_THREADS): a whole number of one or more,
// counted as at most 4096; 0 for anything else (null, empty, not a number, zero or less, or a
// number followed by more text).
int ThreadCountFromSetting(const char* pText);

class CWorkerPool {
public:
    // What a task is given: the caller's context, the task's index in the batch and the index
    // of the thread running it, 0 to Threads() - 1.
    using PfnTask = void (*)(void* pContext, int nTask, int nThread);

    // Starts nThreads - 1 workers (nThreads below 1 counts as 1: the caller does everything).
    // Throws std::system_error when a thread cannot be started; the workers started until then
    // are stopped and joined first, so a failed pool leaves no thread behind.
    explicit CWorkerPool(int nThreads);
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    int Threads() const { return static_cast<int>(m_workers.size()) + 1; }

    // Runs pfnTask(pContext, n, thread) for every n in [0, nTasks) and returns when all are
    // done. Tasks are taken in index order by whichever thread is free; with one thread, or one
    // task, everything runs on the calling thread.
    void Run(int nTasks, PfnTask pfnTask, void* pContext);

    // Runs fn(nTask, nThread) likewise; fn is called from several threads at once.
    template <typename Fn>
    void RunEach(int nTasks, Fn& fn)
    {
        Run(
            nTasks, [](void* p, int nTask, int nThread) { (*static_cast<Fn*>(p))(nTask, nThread); },
            const_cast<void*>(static_cast<const void*>(&fn)));
    }

private:
    void WorkerMain(int nThread);
    void RunTasks(int nThread);
    void Stop();

    std::vector<std::thread> m_workers;
    // A batch is posted by writing the four fields below and then counting m_nGeneration up
    // (under m_csBatch, so that a sleeping worker cannot miss it). A worker that sees a new
    // generation joins it (m_nJoined) and then looks again: a batch already closed (m_nClosed)
    // is left alone, any other is its to take tasks from until none is left. The caller waits
    // for the batch's tasks to be done (m_nDone), not for every worker to have come: a worker
    // the system has not run yet, on a busy machine, holds back no frame. The caller writes the
    // next batch's fields only once no worker is joined, so a worker reads only the fields of a
    // batch it joined while that batch was open. Workers spin a while before they sleep (see
    // SpinUntil), since frames come in quick succession and waking a thread costs more than a
    // band of rows: the caller wakes sleepers one after another before it draws, and at 1080p
    // with 16 layers on 8 threads that held back the start of every frame by some 50 us when
    // they slept between frames.
    PfnTask m_pfnTask = nullptr;
    void* m_pContext = nullptr;
    int m_nTasks = 0;
    std::atomic<int> m_nNextTask{0};
    std::atomic<int> m_nDone{0};    // tasks of the current batch finished
    std::atomic<int> m_nJoined{0};  // workers inside a batch (joining, taking tasks or leaving)
    std::atomic<std::uint64_t> m_nGeneration{0};
    std::atomic<std::uint64_t> m_nClosed{0};  // the last generation whose tasks were all done
    std::atomic<bool> m_bStopping{false};
    std::mutex m_csBatch;               // taken only to sleep and to wake sleepers
    std::condition_variable m_cvStart;  // a batch was posted, or the pool is stopping
    std::condition_variable m_cvDone;   // the batch's last task is done
};

// Items of work (numbered 0 to n - 1) dealt out to the threads of a batch in runs, one run per
// thread: thread t takes the items of its own run in order, the same ones from one batch to the
// next when the runs stay the same (so that what the batch before left of them in that core's
// caches is found there), and once its run is done, items from the run with the most left.
//
// Threads: Deal is called by the batch's owner between batches (the pool's Run publishes what it
// wrote to the workers); Take is called by the threads of a batch at once.
class CItemRuns {
public:
    // Run t holds items [pFirsts[t], pFirsts[t + 1]), for t in [0, nRuns).
    void Deal(const int* pFirsts, int nRuns);
    // The next item for thread t (0 to nRuns - 1), or -1 when every item is taken.
    int Take(int t);

private:
    // nNext counts up as the run's thread, or another, takes an item; it may be counted past
    // nEnd by takers that found the run empty, which is harmless, as an item is taken only below
    // the end. Each run on a cache line of its own.
    struct alignas(64) Run {
        std::atomic<int> nNext{0};
        int nEnd = 0;
    };
    std::unique_ptr<Run[]> m_pRuns;
    int m_nCapacity = 0;
    int m_nRuns = 0;
};

// How many threads a pool for drawing and converting frames should use: what
// SetWorkerThreadCount chose, else ORVALEN_THREADS from the environment (a whole number of 1 or
// more), else every core. Never more than the cores and never less than 1.
int WorkerThreadCount();
// Sets the choice for pools made from now on; 0 goes back to the environment or the cores.
// Values above the cores count as the cores.
void SetWorkerThreadCount(int nThreads);
// What SetWorkerThreadCount chose last, or 0 when nothing was chosen: a caller that changes the
// choice for a pool of its own puts this back afterwards.
int ChosenWorkerThreadCount();
// The number of cores this process may run on (at least 1).
int CoreCount();

}  // namespace orvalen::win
