#include "platform/media/system_clock.h"

#include <algorithm>
#include <system_error>

CSystemClock::CSystemClock(IUnknown* pUnk) : CUnknown(pUnk), m_origin(std::chrono::steady_clock::now()) {}

CSystemClock::~CSystemClock()
{
    {
        std::lock_guard<std::mutex> lock(m_csAdvise);
        m_bStop = true;
    }
    m_cvAdvise.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CSystemClock::Now()
{
    const auto elapsed = std::chrono::steady_clock::now() - m_origin;
    REFERENCE_TIME now = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    std::lock_guard<std::mutex> lock(m_csTime);
    if (now < m_last) now = m_last;
    m_last = now;
    return now;
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* pTime)
{
    if (pTime == nullptr) return E_POINTER;
    const auto elapsed = std::chrono::steady_clock::now() - m_origin;
    REFERENCE_TIME now = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    std::lock_guard<std::mutex> lock(m_csTime);
    const bool same = now <= m_last;
    if (now < m_last) now = m_last;
    m_last = now;
    *pTime = now;
    return same ? S_FALSE : S_OK;
}

HRESULT CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                 DWORD_PTR* pdwAdviseCookie)
{
    if (pdwAdviseCookie == nullptr) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (hEvent == 0 || baseTime < 0 || streamTime < 0 || baseTime + streamTime <= 0) return E_INVALIDARG;
    return AddAdvise(Advise{0, baseTime + streamTime, 0, CAMEvent::FromHandle(hEvent), nullptr},
                     pdwAdviseCookie);
}

HRESULT CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                     HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie)
{
    if (pdwAdviseCookie == nullptr) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (hSemaphore == 0 || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return AddAdvise(Advise{0, startTime, periodTime, nullptr, CAMSemaphore::FromHandle(hSemaphore)},
                     pdwAdviseCookie);
}

HRESULT CSystemClock::AddAdvise(const Advise& advise, DWORD_PTR* pdwAdviseCookie)
{
    std::lock_guard<std::mutex> lock(m_csAdvise);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { AdviseThread(); });
        } catch (const std::system_error&) {
            return E_OUTOFMEMORY;
        }
    }
    Advise a = advise;
    a.cookie = m_nextCookie++;
    m_advises.push_back(a);
    *pdwAdviseCookie = a.cookie;
    m_cvAdvise.notify_all();
    return S_OK;
}

HRESULT CSystemClock::Unadvise(DWORD_PTR dwAdviseCookie)
{
    std::lock_guard<std::mutex> lock(m_csAdvise);
    auto it = std::find_if(m_advises.begin(), m_advises.end(),
                           [&](const Advise& a) { return a.cookie == dwAdviseCookie; });
    if (it == m_advises.end()) return S_FALSE;
    m_advises.erase(it);
    m_cvAdvise.notify_all();
    return S_OK;
}

int CSystemClock::PendingAdvisesForTesting()
{
    std::lock_guard<std::mutex> lock(m_csAdvise);
    return static_cast<int>(m_advises.size());
}

void CSystemClock::AdviseThread()
{
    std::unique_lock<std::mutex> lock(m_csAdvise);
    while (!m_bStop) {
        if (m_advises.empty()) {
            m_cvAdvise.wait(lock);
            continue;
        }
        auto next = std::min_element(m_advises.begin(), m_advises.end(),
                                     [](const Advise& a, const Advise& b) { return a.due < b.due; });
        const REFERENCE_TIME now = Now();
        if (next->due > now) {
            m_cvAdvise.wait_for(lock, std::chrono::nanoseconds((next->due - now) * 100));
            continue;  // an advise may have come or gone meanwhile
        }
        if (next->pEvent != nullptr) {
            next->pEvent->Set();
            m_advises.erase(next);
        } else {
            next->pSemaphore->Release();
            next->due += next->period;
        }
    }
}
