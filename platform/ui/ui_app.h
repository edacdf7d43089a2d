// The user-interface thread's application object. The process has one; platform/ui owns it.
//
// EnsureUiApplication makes it on first use (the dialog functions call it), on the calling
// thread, which is from then on the user-interface thread. When the process already runs an
// application object (a preview window opened earlier through platform/ui), that one is used.
// Qt's platform plugin decides where windows go: QT_QPA_PLATFORM=offscreen draws them in memory
// (tests), otherwise the desktop's display (xcb, wayland). Without a display and without the
// offscreen platform, EnsureUiApplication returns false and nothing is created.
#pragma once

#include <functional>

bool EnsureUiApplication();

// Whether windows go to a real display (false for the offscreen platform).
bool UiHasDisplay();

// Handles every pending user-interface event (input, repaint, timers) and returns.
void PumpUiEvents();

// Runs the user-interface event loop until done() returns true, checking it after every event
// and at least every 20 ms. For modal work started from inside a running loop (a property frame
// opened from a preview window's key handler) this nests, as modal dialogs do.
void RunUiLoopUntil(const std::function<bool()>& done);
