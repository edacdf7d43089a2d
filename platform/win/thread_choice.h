// The number of worker threads a program chose for the process (orvalen-mix --threads), one per
// process: like the performance counter's state (performance_counter.h), it lives in the small
// shared library liborvalen_platform_counter.so, so that the device inside a loaded module
// reads what the program set. Only worker_pool.cpp calls these; any thread may.
#pragma once

namespace orvalen::win::thread_choice {

// The chosen count, or 0 when none was chosen.
int Get();
void Set(int nThreads);

}  // namespace orvalen::win::thread_choice
