// The graph of one orvalen-mix run: the sources (files, streams and test patterns), the Orvalen
// mixer they feed, and the sinks its output feeds (the writer, and a preview window through a
// tee). RunMix builds it in two steps, the mixer with its inputs and then the outputs, with the
// picture-wide settings in between, and then runs it.
//
// Everything here runs on the tool's controlling thread, before the graph starts, but for EndRun,
// which ends it, and the queries, which any thread may call while it runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/file_source_filter.h"
#include "io/frame_sink_filter.h"
#include "io/live_source_filter.h"
#include "layers/orvalen_control.h"
#include "layers/orvalen_layer_effects.h"
#include "platform/com/comptr.h"
#include "platform/media/filter_graph.h"
#include "platform/media/sample_scheduler.h"
#include "platform/media/test_pattern.h"
#include "preview/preview_session.h"
#include "preview/video_renderer.h"
#include "tools/mix/control.h"
#include "tools/mix/options.h"
#include "tools/mix/scene_folder.h"

namespace orvalen_mix {

// One source of the mix, with the filter that delivers its frames.
struct MixInput {
    ComPtr<IBaseFilter> pFilter;
    ComPtr<CFileSourceFilter> pFile;      // for files (and pipes)
    ComPtr<CTestPatternSource> pPattern;  // for test patterns
    ComPtr<CLiveStreamSource> pLive;      // for network streams and capture devices
    int nWidth = 0, nHeight = 0;
};

// Why a step of building the graph failed: one sentence and its HRESULT, or an interrupt that
// came while an input was opened (bInterrupted, with the sentence to say).
struct GraphFailure {
    std::string sentence;
    HRESULT hr = S_OK;
    bool bInterrupted = false;
};

struct MixGraph {
    ComPtr<CFilterGraph> pGraph;
    ComPtr<IBaseFilter> pMixer;
    ComPtr<IOrvalenControl> pControl;
    ComPtr<IOrvalenLayerEffects> pEffects;  // null for a mixer without the effects
    std::vector<MixInput> inputs;           // in input order, each connected to the mixer
    ComPtr<CFrameSinkFilter> pSink;         // set by AddOutputs
    ComPtr<CVideoRenderer> pPreview;        // set by AddOutputs with a preview session
};

// "input 2 (clip.mp4)": how messages name an input.
std::string InputLabel(std::size_t i, const InputArg& in);

// A reader's message names the file; under the input's label that is said already.
std::string WithoutPath(std::string message, const std::string& path);

// How the inputs are set up for the run.
struct InputSettings {
    std::shared_ptr<CSampleScheduler> pScheduler;  // offline: the stream-time order; null live
    std::vector<int> decoderThreads;               // each input's decoder threads, in order
    bool bVerbose = false;                         // describe each input on standard error
    std::string mixerOrigin;                       // filled: where the mixer came from
    std::string mixerWarning;                      // filled: a warning about where it came from
};

// Creates the graph and the mixer (its registered class, or the module beside the tool) and
// connects every input of the options to it. On failure returns false with *pFailure set.
bool AddMixerAndInputs(const MixOptions& o, InputSettings* pSettings, MixGraph* pMix, GraphFailure* pFailure);

// The sink that keeps the run's frame count, limits and stream time: the output file's writer,
// or, for a preview without an output file, a writer that keeps nothing.
ComPtr<CFrameSinkFilter> CreateSink(const std::string& output, bool bDiscard,
                                    std::optional<std::int64_t> nFrameLimit,
                                    std::optional<double> secondsLimit,
                                    const std::optional<std::string>& audioPath = std::nullopt);

// Connects the mixer's output to the sink, or, with a session, to a tee feeding the sink and a
// preview renderer (added to the graph and handed to the session, *ppRenderer set). On failure
// *pWhat names the step.
[[nodiscard]] HRESULT ConnectOutputs(CFilterGraph* pGraph, IPin* pMixerOut, CFrameSinkFilter* pSink,
                                     CPreviewSession* pSession, ComPtr<CVideoRenderer>* ppRenderer,
                                     std::string* pWhat);

// The frames the sink keeps: a limit in frames or seconds (none: to the run's end), and for a
// part of the run the frame it counts from.
struct OutputLimits {
    std::optional<std::int64_t> nFrames;
    std::optional<double> seconds;
    std::optional<std::int64_t> nFirstFrame;
};

// Adds the sink (bWritesFile: the output's writer, else one that keeps nothing) and, with a
// session, the preview, and connects the mixer's output to them. bLive: a frame that finds the
// writer's queue full becomes a repeat rather than holding up the live sources.
bool AddOutputs(const MixOptions& o, bool bWritesFile, bool bLive,
                const std::optional<std::string>& audioPath, const OutputLimits& limits,
                CPreviewSession* pSession, MixGraph* pMix, GraphFailure* pFailure);

// The answers of the commands that read the run back (list inputs, status), from the graph's
// counters; mix must outlive the functions. Any thread may call them while the graph runs.
MixQueries QueriesOf(const MixOptions& o, const MixGraph& mix);

// QueriesOf, and save when the folder is open: the scene of the run as it is when asked, its
// background read from the mixer. o, mix and folder must outlive the functions.
MixQueries CommandQueries(const MixOptions& o, const MixGraph& mix, const CSceneFolder& folder,
                          double frameSeconds);

// The output's frame time: input 0's (the mixer's output takes its rate); 0 when unknown.
REFERENCE_TIME OutputFrameTime(const MixOptions& o, const MixGraph& mix);

// Starts every input at the picture it shows at stream time rt, as the whole run has it there.
// On failure returns false with *pFailure naming the input.
bool SeekInputs(const MixOptions& o, MixGraph* pMix, REFERENCE_TIME rt, GraphFailure* pFailure);

// How long an interrupted run gives the writer to take what is queued and finalise the file.
inline constexpr std::chrono::milliseconds kInterruptedFinishLimit{500};

// Stops the graph and finalises the output: the one place the run ends. After an interrupt the
// sink is flushed first, which releases a delivery waiting for the writer (and with it the
// mixer's render lock, which the stop needs), and the writer gets a bounded time to finish: a
// write that cannot complete is abandoned rather than waited for. A run that ended by itself
// lets the writer take everything, unless an interrupt (g_bInterrupted) comes meanwhile.
HRESULT EndRun(const MixGraph& mix, bool bInterrupted);

}  // namespace orvalen_mix
