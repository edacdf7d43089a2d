// CAMEvent and CAMSemaphore: the waitable objects that a reference clock signals. Their handles
// (HEVENT, HSEMAPHORE) are the objects' addresses; a handle is valid as long as its object lives,
// and the owner cancels every advise made with it (IReferenceClock::Unadvise) before destroying it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/media/interfaces.h"

class CAMEvent {
public:
    // bManualReset: stays set until Reset; otherwise a successful Wait resets it.
    explicit CAMEvent(BOOL bManualReset = FALSE) : m_bManualReset(bManualReset != FALSE) {}
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    void Set();
    void Reset();
    // TRUE when the event was (or became) set within dwTimeout milliseconds (INFINITE waits).
    BOOL Wait(DWORD dwTimeout = INFINITE);
    BOOL Check() { return Wait(0); }

    HEVENT Handle() { return reinterpret_cast<HEVENT>(this); }
    static CAMEvent* FromHandle(HEVENT h) { return reinterpret_cast<CAMEvent*>(h); }

private:
    std::mutex m_cs;
    std::condition_variable m_cv;
    bool m_bSet = false;  // guarded by m_cs
    const bool m_bManualReset;
};

class CAMSemaphore {
public:
    explicit CAMSemaphore(LONG lInitial = 0) : m_lCount(lInitial) {}
    CAMSemaphore(const CAMSemaphore&) = delete;
    CAMSemaphore& operator=(const CAMSemaphore&) = delete;

    void Release(LONG lCount = 1);
    // TRUE when a unit was taken within dwTimeout milliseconds.
    BOOL Wait(DWORD dwTimeout = INFINITE);
    LONG CountForTesting();

    HSEMAPHORE Handle() { return reinterpret_cast<HSEMAPHORE>(this); }
    static CAMSemaphore* FromHandle(HSEMAPHORE h) { return reinterpret_cast<CAMSemaphore*>(h); }

private:
    std::mutex m_cs;
    std::condition_variable m_cv;
    LONG m_lCount;  // guarded by m_cs
};
