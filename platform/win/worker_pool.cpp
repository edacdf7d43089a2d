#include "platform/win/worker_pool.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/win/win_testing.h"

namespace orvalen::win {
namespace {

std::atomic<int> s_nLiveWorkers{0};
std::atomic<int> s_nChosenThreads{0};   // SetWorkerThreadCount; 0: not chosen
std::atomic<int> s_nTestingThreads{0};  // SetWorkerThreadCountForTesting; 0: not set
std::atomic<int> s_nStartsUntilFault{0};

// Whether the next thread start is the one a test told to fail.
bool StartFails()
{
    int n = s_nStartsUntilFault.load();
    while (n > 0 && !s_nStartsUntilFault.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

int ThreadsFromEnvironment()
{
    const char* value = std::getenv("ORVALEN_THREADS");
    if (!value || !*value) return 0;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1) return 0;
    return n > 4096 ? 4096 : static_cast<int>(n);
}

}  // namespace

CWorkerPool::CWorkerPool(int nThreads)
{
    const int nWorkers = nThreads > 1 ? nThreads - 1 : 0;
    try {
        m_workers.reserve(static_cast<std::size_t>(nWorkers));
        for (int i = 0; i < nWorkers; ++i) {
            if (StartFails())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            m_workers.emplace_back(&CWorkerPool::WorkerMain, this, i + 1);
            ++s_nLiveWorkers;
        }
    } catch (...) {
        Stop();
        throw;
    }
}

CWorkerPool::~CWorkerPool()
{
    Stop();
}

void CWorkerPool::Stop()
{
    {
        std::lock_guard lock(m_csBatch);
        m_bStopping = true;
    }
    m_cvStart.notify_all();
    for (std::thread& t : m_workers) {
        t.join();
        --s_nLiveWorkers;
    }
    m_workers.clear();
}

void CWorkerPool::Run(int nTasks, PfnTask pfnTask, void* pContext)
{
    if (nTasks <= 0) return;
    if (m_workers.empty() || nTasks == 1) {
        for (int n = 0; n < nTasks; ++n) pfnTask(pContext, n, 0);
        return;
    }
    {
        std::lock_guard lock(m_csBatch);
        m_pfnTask = pfnTask;
        m_pContext = pContext;
        m_nTasks = nTasks;
        m_nNextTask.store(0, std::memory_order_relaxed);
        m_nBusy = static_cast<int>(m_workers.size());
        ++m_nGeneration;
    }
    m_cvStart.notify_all();
    RunTasks(0);
    std::unique_lock lock(m_csBatch);
    m_cvDone.wait(lock, [this] { return m_nBusy == 0; });
}

// Takes tasks of the current batch until none is left.
void CWorkerPool::RunTasks(int nThread)
{
    for (;;) {
        const int n = m_nNextTask.fetch_add(1, std::memory_order_relaxed);
        if (n >= m_nTasks) return;
        m_pfnTask(m_pContext, n, nThread);
    }
}

void CWorkerPool::WorkerMain(int nThread)
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_csBatch);
            m_cvStart.wait(lock, [&] { return m_bStopping || m_nGeneration != seen; });
            if (m_bStopping) break;
            seen = m_nGeneration;
        }
        RunTasks(nThread);
        bool last = false;
        {
            std::lock_guard lock(m_csBatch);
            last = --m_nBusy == 0;
        }
        if (last) m_cvDone.notify_one();
    }
}

int CoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int WorkerThreadCount()
{
    if (const int n = s_nTestingThreads.load(); n > 0) return n;
    const int cores = CoreCount();
    int n = s_nChosenThreads.load();
    if (n <= 0) n = ThreadsFromEnvironment();
    if (n <= 0 || n > cores) n = cores;
    return n;
}

void SetWorkerThreadCount(int nThreads)
{
    s_nChosenThreads.store(nThreads > 0 ? nThreads : 0);
}

}  // namespace orvalen::win

int LiveWorkerThreadCountForTesting()
{
    return orvalen::win::s_nLiveWorkers.load();
}

void SetWorkerThreadCountForTesting(int nThreads)
{
    orvalen::win::s_nTestingThreads.store(nThreads > 0 ? nThreads : 0);
}

void SetWorkerThreadStartFailsForTesting(int nStart)
{
    orvalen::win::s_nStartsUntilFault.store(nStart > 0 ? nStart : 0);
}
