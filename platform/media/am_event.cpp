#include "platform/media/am_event.h"

void CAMEvent::Set()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_bSet = true;
    m_cv.notify_all();
}

void CAMEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_bSet = false;
}

BOOL CAMEvent::Wait(DWORD dwTimeout)
{
    std::unique_lock<std::mutex> lock(m_cs);
    if (dwTimeout == INFINITE) {
        m_cv.wait(lock, [&] { return m_bSet; });
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), [&] { return m_bSet; })) {
        return FALSE;
    }
    if (!m_bManualReset) m_bSet = false;
    return TRUE;
}

void CAMSemaphore::Release(LONG lCount)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_lCount += lCount;
    m_cv.notify_all();
}

BOOL CAMSemaphore::Wait(DWORD dwTimeout)
{
    std::unique_lock<std::mutex> lock(m_cs);
    if (dwTimeout == INFINITE) {
        m_cv.wait(lock, [&] { return m_lCount > 0; });
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), [&] { return m_lCount > 0; })) {
        return FALSE;
    }
    --m_lCount;
    return TRUE;
}

LONG CAMSemaphore::CountForTesting()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_lCount;
}
