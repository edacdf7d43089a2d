// CCritSec and CAutoLock: the re-entrant lock of the framework and its scoped holder.
//
// A CCritSec is a std::recursive_mutex that also remembers which thread holds it, so that code
// can assert that a caller holds a lock (CritCheckIn). It is annotated as a capability for clang's
// -Wthread-safety analysis: members marked ORVALEN_GUARDED_BY(m_cs) are checked at compile time
// in the build that enables the analysis.
//
// For measurements, a lock can also keep how long it is held (TrackHoldTimes): the count, total
// and longest of its outermost holds. Off by default, when it costs one relaxed load per lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define ORVALEN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVALEN_THREAD_ANNOTATION(x)
#endif

#define ORVALEN_CAPABILITY(x) ORVALEN_THREAD_ANNOTATION(capability(x))
#define ORVALEN_SCOPED_CAPABILITY ORVALEN_THREAD_ANNOTATION(scoped_lockable)
#define ORVALEN_GUARDED_BY(x) ORVALEN_THREAD_ANNOTATION(guarded_by(x))
#define ORVALEN_PT_GUARDED_BY(x) ORVALEN_THREAD_ANNOTATION(pt_guarded_by(x))
#define ORVALEN_ACQUIRED_BEFORE(...) ORVALEN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ORVALEN_ACQUIRED_AFTER(...) ORVALEN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ORVALEN_REQUIRES(...) ORVALEN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORVALEN_EXCLUDES(...) ORVALEN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORVALEN_ACQUIRE(...) ORVALEN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORVALEN_RELEASE(...) ORVALEN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORVALEN_NO_THREAD_SAFETY_ANALYSIS ORVALEN_THREAD_ANNOTATION(no_thread_safety_analysis)

class ORVALEN_CAPABILITY("mutex") CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    ~CCritSec() = default;

    void Lock() ORVALEN_ACQUIRE()
    {
        m_mutex.lock();
        if (m_nDepth++ == 0) {
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
            if (m_bTrackHolds.load(std::memory_order_relaxed))
                m_tHeldSince = std::chrono::steady_clock::now();
        }
    }

    void Unlock() ORVALEN_RELEASE()
    {
        if (--m_nDepth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
            if (m_bTrackHolds.load(std::memory_order_relaxed)) CountHold();
        }
        m_mutex.unlock();
    }

    // How long the lock was held, over its outermost holds since tracking began.
    struct HoldTimes {
        std::uint64_t nHolds = 0;
        std::chrono::nanoseconds total{0};
        std::chrono::nanoseconds longest{0};
    };
    // Starts (clearing what was kept) or stops keeping hold times. Call while nobody holds it.
    void TrackHoldTimes(bool track)
    {
        std::lock_guard lock(m_mutex);
        m_holds = HoldTimes{};
        m_bTrackHolds.store(track);
    }
    HoldTimes GetHoldTimes()
    {
        std::lock_guard lock(m_mutex);
        return m_holds;
    }

    // True when the calling thread holds the lock (for assertions only).
    bool IsHeldByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    void CountHold()
    {
        const auto held = std::chrono::steady_clock::now() - m_tHeldSince;
        ++m_holds.nHolds;
        m_holds.total += held;
        if (held > m_holds.longest)
            m_holds.longest = std::chrono::duration_cast<std::chrono::nanoseconds>(held);
    }

    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_nDepth = 0;  // guarded by m_mutex
    std::atomic<bool> m_bTrackHolds{false};
    std::chrono::steady_clock::time_point m_tHeldSince;  // guarded by m_mutex
    HoldTimes m_holds;                                   // guarded by m_mutex
};

class ORVALEN_SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) ORVALEN_ACQUIRE(plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() ORVALEN_RELEASE() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// True when the calling thread holds the lock.
inline bool CritCheckIn(const CCritSec* pcCrit)
{
    return pcCrit->IsHeldByCurrentThread();
}
