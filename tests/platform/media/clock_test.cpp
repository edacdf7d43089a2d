// The reference clock: time that never runs backwards, one-shot and periodic advises.
#include <gtest/gtest.h>

#include "platform/com/comptr.h"
#include "platform/media/system_clock.h"

namespace {

ComPtr<CSystemClock> MakeClock()
{
    return ComPtr<CSystemClock>(new CSystemClock(nullptr));
}

REFERENCE_TIME Now(IReferenceClock* clock)
{
    REFERENCE_TIME t = 0;
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&t)));
    return t;
}

}  // namespace

TEST(Clock, NeverRunsBackwards)
{
    ComPtr<CSystemClock> clock = MakeClock();
    REFERENCE_TIME last = Now(clock.Get());
    for (int i = 0; i < 1000; ++i) {
        const REFERENCE_TIME t = Now(clock.Get());
        ASSERT_GE(t, last);
        last = t;
    }
    EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST(Clock, AOneShotAdviseSetsItsEventOnceDue)
{
    ComPtr<CSystemClock> clock = MakeClock();
    CAMEvent event;
    DWORD_PTR cookie = 0;
    // Already due: signalled at once.
    ASSERT_EQ(clock->AdviseTime(Now(clock.Get()), 1, event.Handle(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_TRUE(event.Wait(5000));
    EXPECT_EQ(clock->PendingAdvisesForTesting(), 0);
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);

    // Due in 20 ms: not before.
    const REFERENCE_TIME due = Now(clock.Get()) + UNITS / 50;
    ASSERT_EQ(clock->AdviseTime(due, 0, event.Handle(), &cookie), S_OK);
    EXPECT_TRUE(event.Wait(5000));
    EXPECT_GE(Now(clock.Get()), due);
}

TEST(Clock, AnUnadvisedEventIsNeverSet)
{
    ComPtr<CSystemClock> clock = MakeClock();
    CAMEvent event;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(Now(clock.Get()) + 3600 * UNITS, 0, event.Handle(), &cookie), S_OK);
    EXPECT_EQ(clock->PendingAdvisesForTesting(), 1);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->PendingAdvisesForTesting(), 0);
    EXPECT_FALSE(event.Check());
}

TEST(Clock, APeriodicAdviseReleasesItsSemaphoreEveryPeriodUntilCancelled)
{
    ComPtr<CSystemClock> clock = MakeClock();
    CAMSemaphore semaphore;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(Now(clock.Get()), UNITS / 1000, semaphore.Handle(), &cookie), S_OK);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.Wait(5000)) << i;
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->PendingAdvisesForTesting(), 0);
}

TEST(Clock, RefusesBadAdvisesAndGoesWithAdvisesPending)
{
    CAMEvent event;
    CAMSemaphore semaphore;
    DWORD_PTR cookie = 7;
    {
        ComPtr<CSystemClock> clock = MakeClock();
        EXPECT_EQ(clock->AdviseTime(1, 1, event.Handle(), nullptr), E_POINTER);
        EXPECT_EQ(clock->AdviseTime(1, 1, 0, &cookie), E_INVALIDARG);
        EXPECT_EQ(cookie, 0u);
        EXPECT_EQ(clock->AdviseTime(-5, 1, event.Handle(), &cookie), E_INVALIDARG);
        EXPECT_EQ(clock->AdviseTime(0, 0, event.Handle(), &cookie), E_INVALIDARG);
        EXPECT_EQ(clock->AdvisePeriodic(1, 0, semaphore.Handle(), &cookie), E_INVALIDARG);
        EXPECT_EQ(clock->AdvisePeriodic(1, 10, 0, &cookie), E_INVALIDARG);
        EXPECT_EQ(clock->PendingAdvisesForTesting(), 0);
        // The clock may go while an advise is pending: its thread ends with it.
        ASSERT_EQ(clock->AdviseTime(Now(clock.Get()) + 3600 * UNITS, 0, event.Handle(), &cookie), S_OK);
    }
    EXPECT_FALSE(event.Check());
}

TEST(Clock, EventsResetThemselvesUnlessManual)
{
    CAMEvent autoReset;
    autoReset.Set();
    EXPECT_TRUE(autoReset.Check());
    EXPECT_FALSE(autoReset.Check());
    CAMEvent manual(TRUE);
    manual.Set();
    EXPECT_TRUE(manual.Check());
    EXPECT_TRUE(manual.Check());
    manual.Reset();
    EXPECT_FALSE(manual.Check());
}
