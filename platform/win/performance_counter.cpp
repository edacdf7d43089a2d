#include "platform/win/performance_counter.h"

#include <atomic>

namespace orvalen::win::counter {

namespace {

std::atomic<bool> s_bSet{false};
std::atomic<LONGLONG> s_liTicks{0};
std::atomic<LONGLONG> s_liFrequency{0};
std::atomic<bool> s_bFails{false};

}  // namespace

Reading Read()
{
    return Reading{s_bFails.load(), s_bSet.load(), s_liTicks.load(), s_liFrequency.load()};
}

void Set(LONGLONG ticks, LONGLONG frequency)
{
    s_liTicks.store(ticks);
    s_liFrequency.store(frequency);
    s_bSet.store(true);
}

void Advance(LONGLONG ticks)
{
    s_liTicks.fetch_add(ticks);
}

void SetFails(bool bFails)
{
    s_bFails.store(bFails);
}

void UseSteady()
{
    s_bSet.store(false);
    s_liTicks.store(0);
    s_liFrequency.store(0);
}

}  // namespace orvalen::win::counter
