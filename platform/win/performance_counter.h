// The source of the performance counter, one per process.
//
// QueryPerformanceCounter reads one counter for the whole process, whichever module calls it. Our
// modules carry their own copy of platform/win (they are built from the static libraries, with
// every symbol but the entry points hidden), so the counter's settable state cannot live there:
// a program that moves the counter (offline rendering on stream time, a test clock) must move
// the one that the mixer inside a loaded module reads. It lives in a small shared library,
// liborvalen_platform_counter.so, that the program and every module it loads link to. Only
// platform/win calls these; everyone else uses QueryPerformanceCounter and the hooks of win.h
// and win_testing.h. Every function may be called from any thread.
#pragma once

#include "platform/com/types.h"

namespace orvalen::win::counter {

struct Reading {
    bool bFails;                // the counter is told to fail
    bool bSet;                  // a set counter (virtual or test) replaces the steady clock
    LONGLONG liTicks;           // the set counter's value (when bSet)
    LONGLONG liFrequency;       // the set counter's frequency (when bSet)
};

Reading Read();
void Set(LONGLONG ticks, LONGLONG frequency);
void Advance(LONGLONG ticks);
void SetFails(bool bFails);
// Back to the steady clock; a failure set with SetFails stays.
void UseSteady();

}  // namespace orvalen::win::counter
