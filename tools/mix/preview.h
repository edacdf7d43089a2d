// orvalen-mix --preview: the mix shown in a window while it runs, with or without an output
// file (a tee after the mixer feeds both). The pieces RunMix calls at its hooks: the sink and
// the connection of the mixer's output, and the window's requests polled while the graph runs.
#pragma once

#include <optional>
#include <string>

#include "io/frame_sink_filter.h"
#include "platform/com/comptr.h"
#include "platform/media/filter_graph.h"
#include "preview/preview_session.h"
#include "preview/video_renderer.h"
#include "tools/mix/options.h"

namespace orvalen_mix {

// What the person at the window asked for since the last call.
enum class ViewerRequest { None, Quit };

// Handles the window's requests on the controlling thread: space pauses or resumes the graph
// (the status line says "paused"); closing or q asks the run to end.
ViewerRequest PollViewer(CPreviewSession* pSession, CFilterGraph* pGraph);

// Runs RunMix(options) with the preview window: the window on this thread, the mix on another.
// Without a display, says so and returns the failure exit code.
int RunMixWithPreview(const MixOptions& options);

}  // namespace orvalen_mix
