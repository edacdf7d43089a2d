// RunMix: builds the graph the options describe (sources -> Orvalen -> sink), applies the layer
// settings through IOrvalenControl, runs it to the end (or the limit, or an interrupt), and
// returns the process's exit code: 0 when the output was written, 1 for a run-time failure,
// kExitInterrupted when interrupted (the output is finalised all the same; main turns it into
// 128 + the signal's number). Messages go to standard error, since standard output may carry the
// raw frames.
#pragma once

#include <atomic>

#include "tools/mix/options.h"

class CPreviewSession;

namespace orvalen_mix {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// Set from a signal handler to end the run early; RunMix polls it, and then ends the run within
// about a second even when the output takes no more frames.
extern std::atomic<bool> g_bInterrupted;

// With a preview session (orvalen-mix --preview, see tools/mix/preview.h), the mix is also shown
// in its window; RunMix then runs on a thread of its own while the window's thread runs events.
int RunMix(const MixOptions& options, CPreviewSession* pPreview = nullptr);

}  // namespace orvalen_mix
