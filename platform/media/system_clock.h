// CSystemClock: the reference clock of the graph, the steady clock in 100 ns units since the
// clock was made. It never runs backwards (GetTime says S_FALSE when it returns the same time as
// the call before).
//
// Advise: AdviseTime sets a CAMEvent once the clock reaches baseTime + streamTime; AdvisePeriodic
// releases a CAMSemaphore at startTime and every periodTime after (a late clock catches up with
// one release per period missed). Both hand back a cookie for Unadvise. One thread of the clock,
// started at the first advise, waits for the next due time and signals; the event or semaphore
// must stay alive until its advise has fired (one-shot) or been cancelled.
//
// Threads: any. m_csTime guards the last time returned; m_csAdvise the advise list and the
// thread's state, and is taken before m_csTime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/media/am_event.h"
#include "platform/media/interfaces.h"

class CSystemClock : public CUnknown, public IReferenceClock {
public:
    ORVALEN_DECLARE_IUNKNOWN
    explicit CSystemClock(IUnknown* pUnk = nullptr);
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
    // E_POINTER without a cookie slot; E_INVALIDARG for a null handle, a negative time or a due
    // time of 0 or less (for AdvisePeriodic: a period of 0 or less).
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                         DWORD_PTR* pdwAdviseCookie) override;
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                             HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) override;
    // S_OK when the advise was pending, S_FALSE when it had fired (one-shot) or never existed.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;

    // Advises still pending.
    int PendingAdvisesForTesting();

protected:
    ~CSystemClock() override;

private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for a one-shot advise
        CAMEvent* pEvent;
        CAMSemaphore* pSemaphore;
    };

    REFERENCE_TIME Now();
    HRESULT AddAdvise(const Advise& advise, DWORD_PTR* pdwAdviseCookie);
    void AdviseThread();

    std::chrono::steady_clock::time_point m_origin;
    std::mutex m_csTime;
    REFERENCE_TIME m_last = -1;  // guarded by m_csTime

    std::mutex m_csAdvise;
    std::condition_variable m_cvAdvise;
    std::vector<Advise> m_advises;  // guarded by m_csAdvise
    DWORD_PTR m_nextCookie = 1;     // guarded by m_csAdvise
    bool m_bStop = false;           // guarded by m_csAdvise
    std::thread m_thread;           // started under m_csAdvise, joined by the destructor
};
