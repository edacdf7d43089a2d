#include "tools/mix/mix.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compositor/render_device.h"
#include "io/ffmpeg_log.h"
#include "io/file_source_filter.h"
#include "io/frame_sink_filter.h"
#include "layers/orvalen_control.h"
#include "platform/media/filter_graph.h"
#include "tools/mix/control.h"
#include "tools/mix/mixer_factory.h"
#include "tools/mix/preview.h"
#include "tools/mix/sources.h"

namespace orvalen_mix {

std::atomic<bool> g_bInterrupted{false};

namespace {

// One failure, said once: "input 2 (clip.mp4): the mixer refused the format: VFW_E_... (0x...)".
int Fail(const std::string& sentence, HRESULT hr)
{
    std::fprintf(stderr, "orvalen-mix: %s: %s\n", sentence.c_str(), HResultName(hr).c_str());
    return kExitFailure;
}

std::string Label(std::size_t i, const InputArg& in)
{
    return "input " + std::to_string(i) + " (" + in.text + ")";
}

// A reader's message names the file; under the input's label that is said already.
std::string WithoutPath(std::string message, const std::string& path)
{
    if (path.empty()) return message;
    for (auto at = message.find(path); at != std::string::npos; at = message.find(path))
        message.replace(at, path.size(), "the file");
    return message;
}

HRESULT FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir, bool bUnconnectedOnly, ComPtr<IPin>* ppPin)
{
    ComPtr<IEnumPins> pins;
    HRESULT hr = pFilter->EnumPins(pins.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    for (;;) {
        IPin* pPin = nullptr;
        ULONG fetched = 0;
        if (pins->Next(1, &pPin, &fetched) != S_OK || fetched == 0) break;
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(pPin);
        PIN_DIRECTION d;
        if (FAILED(pin->QueryDirection(&d)) || d != dir) continue;
        if (bUnconnectedOnly) {
            ComPtr<IPin> peer;
            if (SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) continue;
        }
        *ppPin = pin;
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

struct Input {
    ComPtr<IBaseFilter> pFilter;
    ComPtr<CFileSourceFilter> pFile;  // for file inputs
};

class CProgress {
public:
    explicit CProgress(bool bShow) : m_bShow(bShow) {}
    void Update(std::int64_t frames, double seconds)
    {
        if (!m_bShow) return;
        std::fprintf(stderr, "\rorvalen-mix: %lld frames, %.2f s ", static_cast<long long>(frames), seconds);
        std::fflush(stderr);
        m_bShown = true;
    }
    void End()
    {
        if (m_bShown) std::fprintf(stderr, "\n");
        m_bShown = false;
    }

private:
    bool m_bShow;
    bool m_bShown = false;
};

// How long an interrupted run gives the writer to take what is queued and finalise the file.
constexpr std::chrono::milliseconds kInterruptedFinishLimit{500};

// Stops the graph and finalises the output. After an interrupt the sink is flushed first, which
// releases a delivery waiting for the writer (and with it the mixer's render lock, which the
// stop needs), and the writer gets a bounded time to finish: a write that cannot complete is
// abandoned rather than waited for.
HRESULT EndRun(CFilterGraph* pGraph, CFrameSinkFilter* pSink, bool bInterrupted)
{
    if (bInterrupted) (void)pSink->GetPin(0)->BeginFlush();
    (void)pGraph->Stop();
    return bInterrupted ? pSink->FinishWithin(kInterruptedFinishLimit) : pSink->Finish();
}

}  // namespace

int RunMix(const MixOptions& o, CPreviewSession* pPreview)
{
    const CMixerRuntime runtime(o.threads);  // outlives every object of the run
    const bool bVerbose = o.verbosity == Verbosity::Verbose;
    const bool bQuiet = o.verbosity == Verbosity::Quiet;
    SetFFmpegLogging(bVerbose);
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    if (!graph) return Fail("cannot create the filter graph", E_OUTOFMEMORY);

    // The mixer, from its registered class or the module beside the tool.
    ComPtr<IBaseFilter> mixer;
    std::string origin, warning;
    HRESULT hr = CreateMixer(&mixer, &origin, &warning);
    if (!warning.empty() && !bQuiet) std::fprintf(stderr, "orvalen-mix: %s\n", warning.c_str());
    if (FAILED(hr)) return Fail(origin, hr);
    if (bVerbose) std::fprintf(stderr, "orvalen-mix: %s\n", origin.c_str());
    ComPtr<IOrvalenControl> control;
    hr = mixer->QueryInterface(IID_IOrvalenControl,
                               reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return Fail("the mixer offers no IOrvalenControl", hr);
    hr = graph->AddFilter(mixer.Get(), L"Orvalen");
    if (FAILED(hr)) return Fail("cannot add the mixer to the graph", hr);

    // The sources, each connected to the mixer's free input.
    std::vector<Input> inputs;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const InputArg& arg = o.inputs[i];
        Input in;
        std::string error;
        if (arg.bTestPattern) {
            hr = CreateTestPatternFilter(arg.pattern, &in.pFilter, &error);
            if (FAILED(hr)) return Fail(Label(i, arg) + ": " + error, hr);
            if (bVerbose) {
                const VideoFormat vf{arg.pattern.format, arg.pattern.nWidth, arg.pattern.nHeight,
                                     arg.pattern.bTopDown,
                                     FrameTimeFromRate(arg.pattern.rateNum, arg.pattern.rateDen)};
                std::fprintf(stderr, "orvalen-mix: %s: test pattern %s, %s\n", Label(i, arg).c_str(),
                             arg.pattern.pattern.c_str(), DescribeVideoFormat(vf).c_str());
            }
        } else {
            in.pFile = CFileSourceFilter::Create(arg.path, o.fileFormat, o.bLoop, &hr, &error);
            if (!in.pFile) return Fail(Label(i, arg) + ": " + WithoutPath(error, arg.path), hr);
            in.pFilter = ComPtr<IBaseFilter>(in.pFile.Get());
            if (bVerbose)
                std::fprintf(stderr, "orvalen-mix: %s: %s, delivered as %s\n", Label(i, arg).c_str(),
                             in.pFile->SourceDescription().c_str(),
                             DescribeVideoFormat(in.pFile->Format()).c_str());
        }
        // Said here, by input, rather than as the output's failure when the textures are made.
        const int nWidth = arg.bTestPattern ? arg.pattern.nWidth : in.pFile->Format().nWidth;
        const int nHeight = arg.bTestPattern ? arg.pattern.nHeight : in.pFile->Format().nHeight;
        if (nWidth > kMaxLayerSide || nHeight > kMaxLayerSide)
            return Fail(Label(i, arg) + ": its frames are " + std::to_string(nWidth) + "x" +
                            std::to_string(nHeight) + ", larger than the mixer can draw (at most " +
                            std::to_string(kMaxLayerSide) + " pixels a side)",
                        VFW_E_TYPE_NOT_ACCEPTED);
        const std::wstring name = L"input " + std::to_wstring(i);
        hr = graph->AddFilter(in.pFilter.Get(), name.c_str());
        if (FAILED(hr)) return Fail(Label(i, arg) + ": cannot add the source to the graph", hr);
        ComPtr<IPin> out, mixerIn;
        hr = FindPin(in.pFilter.Get(), PINDIR_OUTPUT, false, &out);
        if (FAILED(hr)) return Fail(Label(i, arg) + ": the source has no output", hr);
        hr = FindPin(mixer.Get(), PINDIR_INPUT, true, &mixerIn);
        if (FAILED(hr)) return Fail(Label(i, arg) + ": the mixer has no free input", hr);
        hr = graph->Connect(out.Get(), mixerIn.Get());
        if (FAILED(hr)) return Fail(Label(i, arg) + ": the mixer refused the format", hr);
        inputs.push_back(std::move(in));
    }

    // Picture-wide settings, then the sink.
    if (o.size) {
        hr = control->SetOutputSize((*o.size)[0], (*o.size)[1]);
        if (FAILED(hr))
            return Fail("--size " + std::to_string((*o.size)[0]) + "x" + std::to_string((*o.size)[1]) +
                            ": the mixer refused the size",
                        hr);
    }
    if (o.background) (void)control->SetBackgroundColor(*o.background);

    // A preview without -o writes no file: its sink keeps only the count and the limits.
    const bool bWritesFile = pPreview == nullptr || o.bOutputGiven;
    ComPtr<CFrameSinkFilter> sink = CreateSink(o.output, !bWritesFile, o.frames, o.durationSeconds);
    // The sources run in real time, so a writer that falls behind must not hold them up: a frame
    // that finds the writer's queue full becomes a repeat. (A run paced by the writer instead
    // would leave this off, so that nothing is lost.)
    sink->SetLiveQueue(true);
    const std::string outLabel = "output " + o.output;
    hr = graph->AddFilter(sink.Get(), L"writer");
    if (FAILED(hr)) return Fail(outLabel + ": cannot add the writer to the graph", hr);
    ComPtr<CVideoRenderer> preview;
    {
        ComPtr<IPin> mixerOut;
        std::string what = "the mixer has no output";
        hr = FindPin(mixer.Get(), PINDIR_OUTPUT, false, &mixerOut);
        if (SUCCEEDED(hr))
            hr = ConnectOutputs(graph.Get(), mixerOut.Get(), sink.Get(), pPreview, &preview, &what);
        if (FAILED(hr)) return Fail(outLabel + ": " + what, hr);
    }

    // Layer settings: those for time 0 now, the others when the stream time comes.
    std::vector<LayerChange> changes = o.changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const LayerChange& a, const LayerChange& b) { return a.atSeconds < b.atSeconds; });
    std::size_t nextChange = 0;
    auto applyDue = [&](double now) -> HRESULT {
        for (; nextChange < changes.size() && changes[nextChange].atSeconds <= now; ++nextChange) {
            std::string what;
            const HRESULT hrChange = ApplyLayerChange(control.Get(), changes[nextChange], &what);
            if (FAILED(hrChange)) {
                Fail("--layer " + std::to_string(changes[nextChange].index) + ":" + what +
                         ": the mixer refused the value",
                     hrChange);
                return hrChange;
            }
        }
        return S_OK;
    };
    if (FAILED(applyDue(0.0))) return kExitFailure;

    if (bVerbose) {
        std::fprintf(stderr, "orvalen-mix: the graph:\n%s", graph->Dump().c_str());
        std::fprintf(stderr, "orvalen-mix: output: %s\n", DescribeVideoFormat(sink->Format()).c_str());
    }

    hr = graph->Run();
    if (FAILED(hr)) {
        (void)graph->Stop();
        if (FAILED(sink->WriteResult()))
            return Fail(outLabel + ": " + sink->LastError(), sink->WriteResult());
        return Fail("the graph could not start", hr);
    }
    if (!bQuiet && !o.durationSeconds && !o.frames) {
        bool bEndless = false;
        for (const InputArg& in : o.inputs) bEndless = bEndless || in.bTestPattern || o.bLoop;
        if (bEndless) std::fprintf(stderr, "orvalen-mix: no --duration or --frames: press Ctrl-C to stop\n");
    }

    // --control: commands from standard input while the graph runs, answered on standard output
    // unless that carries the raw frames.
    std::unique_ptr<CControlReader> commands;
    if (o.bControl) {
        commands = std::make_unique<CControlReader>(control.Get(), static_cast<int>(o.inputs.size()),
                                                    STDIN_FILENO, o.output == "-" ? stderr : stdout);
        commands->Start();
    }

    CProgress progress(!bQuiet && isatty(STDERR_FILENO) != 0);
    int exitCode = kExitOk;
    HRESULT hrStream = S_OK;
    bool bClosedByViewer = false;
    for (;;) {
        if (g_bInterrupted.load()) {
            exitCode = kExitInterrupted;
            break;
        }
        if (PollViewer(pPreview, graph.Get()) == ViewerRequest::Quit) {
            bClosedByViewer = true;
            break;
        }
        // With a preview the graph completes only at the end of the stream; a limit reached
        // by the sink ends the run all the same.
        if (pPreview != nullptr && sink->Completed()) break;
        CRefTime now;
        const double seconds = SUCCEEDED(sink->StreamTime(now)) ? static_cast<double>(now) / UNITS : 0.0;
        if (FAILED(applyDue(seconds))) {
            exitCode = kExitFailure;
            break;
        }
        progress.Update(sink->FramesWritten(), seconds);
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        const LONG wait = nextChange < changes.size() ? 10 : 100;
        if (graph->GetEvent(&code, &p1, &p2, wait) != S_OK) continue;
        if (code == EC_COMPLETE && sink->Completed()) break;
        if (code == EC_USERABORT) {
            exitCode = kExitInterrupted;
            break;
        }
        if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
            hrStream = static_cast<HRESULT>(p1);
            exitCode = kExitFailure;
            break;
        }
    }
    progress.End();
    if (commands) commands->Stop();
    HRESULT hrFinish = EndRun(graph.Get(), sink.Get(), exitCode == kExitInterrupted);
    if (exitCode == kExitInterrupted && hrFinish == E_ABORT) {
        // The output stopped taking frames (a pipe nobody reads): said, but still an interrupt.
        std::fprintf(stderr, "orvalen-mix: %s: %s\n", outLabel.c_str(), sink->LastError().c_str());
        hrFinish = S_OK;
    }

    if (exitCode == kExitFailure && hrStream != S_OK) {
        if (FAILED(sink->WriteResult()))
            return Fail(outLabel + ": " + sink->LastError(), sink->WriteResult());
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].pFile && FAILED(inputs[i].pFile->StreamResult())) {
                const std::string why = inputs[i].pFile->StreamError();
                return Fail(Label(i, o.inputs[i]) + ": " +
                                (why.empty() ? "the stream failed" : WithoutPath(why, o.inputs[i].path)),
                            inputs[i].pFile->StreamResult());
            }
        return Fail("the stream stopped", hrStream);
    }
    if (FAILED(hrFinish)) return Fail(outLabel + ": " + sink->LastError(), hrFinish);
    if (exitCode == kExitFailure) return exitCode;

    if (!bQuiet) {
        const VideoFormat vf = sink->Format();
        const std::int64_t n = sink->FramesWritten();
        const FrameRate rate = RateFromFrameTime(vf.rtFrame);
        const double seconds =
            static_cast<double>(n) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
        const char* how = exitCode == kExitInterrupted ? "interrupted; "
                          : bClosedByViewer            ? "stopped at the preview window; "
                                                       : "";
        if (bWritesFile)
            std::fprintf(stderr, "orvalen-mix: %swrote %lld frames (%.2f s of %s) to %s as %s\n", how,
                         static_cast<long long>(n), seconds, DescribeVideoFormat(vf).c_str(),
                         o.output == "-" ? "standard output" : o.output.c_str(),
                         sink->WriterDescription().c_str());
        else
            std::fprintf(stderr, "orvalen-mix: %smixed %lld frames (%.2f s of %s) into the preview\n", how,
                         static_cast<long long>(n), seconds, DescribeVideoFormat(vf).c_str());
        if (preview) {
            const RendererStats st = preview->Stats();
            std::fprintf(stderr, "orvalen-mix: preview: %lld frames shown, %lld late, %lld dropped\n",
                         static_cast<long long>(st.nShown), static_cast<long long>(st.nLate),
                         static_cast<long long>(st.nDropped));
        }
    }
    return exitCode;
}

}  // namespace orvalen_mix
