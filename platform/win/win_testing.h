// Test hooks of the OS services: a settable performance counter and window-creation faults.
// Only tests include this header. The hooks are process-wide; a test sets them through the RAII
// scopes below so that they are reset however the test ends.
#pragma once

#include "platform/com/types.h"

// Replaces the performance counter by a test clock that reads `ticks` and reports `frequency`
// until it is changed or reset. Frequency 0 or negative makes QueryPerformanceFrequency report
// that value and FALSE.
void SetPerformanceCounterForTesting(LONGLONG ticks, LONGLONG frequency);
// Moves the test clock on by `ticks` (which may be negative). Has no effect on the real clock.
void AdvancePerformanceCounterForTesting(LONGLONG ticks);
// Makes QueryPerformanceCounter fail (FALSE, nothing written) while set; works with either clock.
void SetPerformanceCounterFailsForTesting(bool fail);
// Back to the steady clock, not failing.
void ResetPerformanceCounterForTesting();

// Makes CreateWindowExW fail with the given error while set (0 turns the fault off).
void SetCreateWindowFailsForTesting(DWORD error);

// Replaces the program ShellExecuteW starts (an absolute path; empty restores `xdg-open`) and
// lifts the desktop check, so that a test can see the argument vector a script receives.
void SetShellOpenerForTesting(const char* pszProgram);

// Installs a test clock for its lifetime; restores the steady clock and clears every fault of
// this header on destruction.
class CTestClockScope {
public:
    explicit CTestClockScope(LONGLONG ticks = 0, LONGLONG frequency = 10'000'000)
    {
        SetPerformanceCounterForTesting(ticks, frequency);
    }
    ~CTestClockScope()
    {
        ResetPerformanceCounterForTesting();
        SetCreateWindowFailsForTesting(0);
    }
    CTestClockScope(const CTestClockScope&) = delete;
    CTestClockScope& operator=(const CTestClockScope&) = delete;

    void Advance(LONGLONG ticks) { AdvancePerformanceCounterForTesting(ticks); }
    void Set(LONGLONG ticks, LONGLONG frequency) { SetPerformanceCounterForTesting(ticks, frequency); }
    void SetFails(bool fail) { SetPerformanceCounterFailsForTesting(fail); }
};

// Clears the window-creation fault on destruction.
class CWindowFaultScope {
public:
    explicit CWindowFaultScope(DWORD error) { SetCreateWindowFailsForTesting(error); }
    ~CWindowFaultScope() { SetCreateWindowFailsForTesting(0); }
    CWindowFaultScope(const CWindowFaultScope&) = delete;
    CWindowFaultScope& operator=(const CWindowFaultScope&) = delete;
};

// Worker threads of every CWorkerPool (worker_pool.h) that are started and not yet joined.
int LiveWorkerThreadCountForTesting();
// Makes WorkerThreadCount return exactly nThreads, cores or not, while set (0 turns it off), so
// that a test can draw with more threads than the machine has.
void SetWorkerThreadCountForTesting(int nThreads);
// Makes the nStart-th thread start of a CWorkerPool from now on fail, as when the system runs
// out of threads (0 turns the fault off; it fires once).
void SetWorkerThreadStartFailsForTesting(int nStart);
