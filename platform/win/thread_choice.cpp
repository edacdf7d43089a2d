#include "platform/win/thread_choice.h"

#include <atomic>

namespace orvalen::win::thread_choice {

namespace {

std::atomic<int> s_nChosen{0};

}  // namespace

int Get()
{
    return s_nChosen.load();
}

void Set(int nThreads)
{
    s_nChosen.store(nThreads > 0 ? nThreads : 0);
}

}  // namespace orvalen::win::thread_choice
