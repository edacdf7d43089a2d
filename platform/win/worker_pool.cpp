#include "platform/win/worker_pool.h"

#include <immintrin.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/win/thread_choice.h"
#include "platform/win/win_testing.h"

namespace orvalen::win {
namespace {

std::atomic<int> s_nLiveWorkers{0};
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
    return ThreadCountFromSetting(std::getenv("ORVALEN_THREADS"));
}

}  // namespace

int ThreadCountFromSetting(const char* pText)
{
    if (pText == nullptr || *pText == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(pText, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1) return 0;
    return n > 4096 ? 4096 : static_cast<int>(n);
}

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
        m_bStopping.store(true);
    }
    m_cvStart.notify_all();
    for (std::thread& t : m_workers) {
        t.join();
        --s_nLiveWorkers;
    }
    m_workers.clear();
}

namespace {

// Calls done() until it is true or about kSpin has passed; whether it became true. kSpin spans
// the time from a thread's last band of a frame to the first of the next when frames come one
// after another: the bands of a frame end within some 60 us of each other, and the caller
// needs some 20 us between frames (50 us of spinning let most workers fall asleep each frame).
// After the first kSpinAlone the thread yields between looks, so that a thread of another task
// that is ready to run on this core gets it.
template <typename Done>
bool SpinUntil(Done done)
{
    constexpr auto kSpinAlone = std::chrono::microseconds(50);
    constexpr auto kSpin = std::chrono::microseconds(250);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            _mm_pause();
        }
        const auto spun = std::chrono::steady_clock::now() - start;
        if (spun > kSpin) return done();
        if (spun > kSpinAlone) std::this_thread::yield();
    }
}

}  // namespace

void CWorkerPool::Run(int nTasks, PfnTask pfnTask, void* pContext)
{
    if (nTasks <= 0) return;
    if (m_workers.empty() || nTasks == 1) {
        for (int n = 0; n < nTasks; ++n) pfnTask(pContext, n, 0);
        return;
    }
    // A worker that joined the last batch as it closed is on its way out: its fields stay until
    // it has left.
    SpinUntil([this] { return m_nJoined.load() == 0; });
    while (m_nJoined.load() != 0) std::this_thread::yield();
    m_pfnTask = pfnTask;
    m_pContext = pContext;
    m_nTasks = nTasks;
    m_nNextTask.store(0);
    m_nDone.store(0);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_csBatch);
        generation = m_nGeneration.fetch_add(1) + 1;
    }
    m_cvStart.notify_all();
    RunTasks(0);
    const auto done = [this] { return m_nDone.load() == m_nTasks; };
    if (!SpinUntil(done)) {
        std::unique_lock lock(m_csBatch);
        m_cvDone.wait(lock, done);
    }
    m_nClosed.store(generation);
}

// Takes tasks of the current batch until none is left.
void CWorkerPool::RunTasks(int nThread)
{
    for (;;) {
        const int n = m_nNextTask.fetch_add(1);
        if (n >= m_nTasks) return;
        m_pfnTask(m_pContext, n, nThread);
        if (m_nDone.fetch_add(1) + 1 == m_nTasks && nThread != 0) {
            std::lock_guard lock(m_csBatch);  // the caller either sees it or is asleep on m_cvDone
            m_cvDone.notify_one();
        }
    }
}

void CWorkerPool::WorkerMain(int nThread)
{
    std::uint64_t seen = 0;
    for (;;) {
        auto posted = [&] { return m_bStopping.load() || m_nGeneration.load() != seen; };
        if (!SpinUntil(posted)) {
            std::unique_lock lock(m_csBatch);
            m_cvStart.wait(lock, posted);
        }
        if (m_bStopping.load()) break;
        m_nJoined.fetch_add(1);
        // Joined, the generation read now is the batch whose fields stay put until this worker
        // leaves; a batch closed already has nothing left to take.
        seen = m_nGeneration.load();
        if (m_nClosed.load() != seen) RunTasks(nThread);
        m_nJoined.fetch_sub(1);
    }
}

int CoreCount()
{
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        const int n = __builtin_popcountll(static_cast<unsigned long long>(process));
        if (n > 0) return n;
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int WorkerThreadCount()
{
    if (const int n = s_nTestingThreads.load(); n > 0) return n;
    const int cores = CoreCount();
    int n = thread_choice::Get();
    if (n <= 0) n = ThreadsFromEnvironment();
    if (n <= 0 || n > cores) n = cores;
    return n;
}

void SetWorkerThreadCount(int nThreads)
{
    thread_choice::Set(nThreads);
}

int ChosenWorkerThreadCount()
{
    return thread_choice::Get();
}

void CItemRuns::Deal(const int* pFirsts, int nRuns)
{
    if (m_nCapacity < nRuns) {
        m_pRuns = std::make_unique<Run[]>(static_cast<std::size_t>(nRuns));
        m_nCapacity = nRuns;
    }
    m_nRuns = nRuns;
    for (int t = 0; t < nRuns; ++t) {
        m_pRuns[t].nNext.store(pFirsts[t], std::memory_order_relaxed);
        m_pRuns[t].nEnd = pFirsts[t + 1];
    }
}

int CItemRuns::Take(int t)
{
    if (const int own = m_pRuns[t].nNext.fetch_add(1, std::memory_order_relaxed); own < m_pRuns[t].nEnd)
        return own;
    for (;;) {
        int most = 0, victim = -1;
        for (int k = 0; k < m_nRuns; ++k) {
            const int left = m_pRuns[k].nEnd - m_pRuns[k].nNext.load(std::memory_order_relaxed);
            if (left > most) {
                most = left;
                victim = k;
            }
        }
        if (victim < 0) return -1;
        if (const int item = m_pRuns[victim].nNext.fetch_add(1, std::memory_order_relaxed);
            item < m_pRuns[victim].nEnd)
            return item;
    }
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
