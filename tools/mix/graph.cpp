#include "tools/mix/graph.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "compositor/render_device.h"
#include "platform/media/tee.h"
#include "tools/mix/mix.h"
#include "tools/mix/mixer_factory.h"
#include "tools/mix/scene.h"
#include "tools/mix/sources.h"

namespace orvalen_mix {
namespace {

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

bool Failed(GraphFailure* pFailure, std::string sentence, HRESULT hr)
{
    pFailure->sentence = std::move(sentence);
    pFailure->hr = hr;
    return false;
}

// Takes every frame and keeps none: the sink of a preview that writes no file still paces the
// run's limits (--frames, --duration) and its summary.
class CDiscardWriter final : public CFrameWriter {
public:
    HRESULT WriteFrame(const BYTE* /*pFrame*/, std::size_t /*cb*/) override
    {
        ++m_nFrames;
        return S_OK;
    }
    HRESULT Close() override { return S_OK; }
    std::string Describe() const override { return "nothing (preview only)"; }
};

bool AddTestPattern(std::size_t i, const InputArg& arg, const InputSettings& s, MixInput* pIn,
                    GraphFailure* pFailure)
{
    std::string error;
    const HRESULT hr = CreateTestPatternFilter(arg.pattern, &pIn->pPattern, &error);
    if (FAILED(hr)) return Failed(pFailure, InputLabel(i, arg) + ": " + error, hr);
    pIn->pFilter = ComPtr<IBaseFilter>(pIn->pPattern.Get());
    pIn->nWidth = arg.pattern.nWidth;
    pIn->nHeight = arg.pattern.nHeight;
    if (s.pScheduler) {
        pIn->pPattern->Stream()->SetLive(false);
        pIn->pPattern->Stream()->SetScheduler(s.pScheduler, s.pScheduler->AddStream());
    }
    if (s.bVerbose) {
        const VideoFormat vf{arg.pattern.format, arg.pattern.nWidth, arg.pattern.nHeight,
                             arg.pattern.bTopDown,
                             FrameTimeFromRate(arg.pattern.rateNum, arg.pattern.rateDen)};
        std::fprintf(stderr, "orvalen-mix: %s: test pattern %s, %s\n", InputLabel(i, arg).c_str(),
                     arg.pattern.pattern.c_str(), DescribeVideoFormat(vf).c_str());
    }
    return true;
}

// A file input opened ahead of building the graph: its source, or why it could not be opened.
struct OpenedFile {
    ComPtr<CFileSourceFilter> pFile;
    HRESULT hr = S_OK;
    std::string error;
};

// Opens every file input at once, each on a thread of its own (at most one a core at a time).
// Opening a file reads and decodes its first frames to learn its stream (tens of milliseconds for
// a busy 1080p clip, on one thread), so opened one after the other they kept the run waiting on
// one core before its first frame; each file is opened the same way on any thread, so the sources
// are the same. Patterns and live inputs are left out (their slots stay empty).
std::vector<OpenedFile> OpenFiles(const MixOptions& o, const InputSettings& s)
{
    std::vector<OpenedFile> opened(o.inputs.size());
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < o.inputs.size(); ++i)
        if (!o.inputs[i].bTestPattern && !o.inputs[i].bLive) files.push_back(i);
    std::atomic<std::size_t> next{0};
    auto openNext = [&] {
        for (std::size_t k = next++; k < files.size(); k = next++) {
            const std::size_t i = files[k];
            const int nThreads = i < s.decoderThreads.size() ? std::max(1, s.decoderThreads[i]) : 1;
            OpenedFile& f = opened[i];
            f.pFile =
                CFileSourceFilter::Create(o.inputs[i].path, o.fileFormat, o.bLoop, &f.hr, &f.error, nThreads);
        }
    };
    const auto nCores = static_cast<std::size_t>(std::max(1U, std::thread::hardware_concurrency()));
    const std::size_t nHelpers = std::min(files.size(), nCores) - std::min<std::size_t>(files.size(), 1);
    std::vector<std::thread> helpers;
    for (std::size_t n = 0; n < nHelpers; ++n) helpers.emplace_back(openNext);
    openNext();
    for (std::thread& t : helpers) t.join();
    return opened;
}

bool AddFile(std::size_t i, const InputArg& arg, const InputSettings& s, OpenedFile opened, MixInput* pIn,
             GraphFailure* pFailure)
{
    const HRESULT hr = opened.hr;
    const std::string& error = opened.error;
    pIn->pFile = std::move(opened.pFile);
    if (!pIn->pFile && g_bInterrupted.load()) {
        pFailure->bInterrupted = true;
        return Failed(pFailure, "interrupted while opening " + InputLabel(i, arg) + "; nothing was written",
                      E_ABORT);
    }
    if (!pIn->pFile) return Failed(pFailure, InputLabel(i, arg) + ": " + WithoutPath(error, arg.path), hr);
    // The mixer composes a frame when a picture comes; input 0 sets the output's rate, so a still
    // there gives its picture at each frame time, and every output frame is made (its logo strip
    // included) rather than one made and then repeated.
    if (i == 0 && pIn->pFile->IsStillImage()) pIn->pFile->RepeatStillPicture();
    pIn->pFilter = ComPtr<IBaseFilter>(pIn->pFile.Get());
    pIn->nWidth = pIn->pFile->Format().nWidth;
    pIn->nHeight = pIn->pFile->Format().nHeight;
    if (s.pScheduler) pIn->pFile->SetScheduler(s.pScheduler, s.pScheduler->AddStream());
    if (s.bVerbose)
        std::fprintf(stderr, "orvalen-mix: %s: %s%s, decoded on %d thread%s, delivered as %s\n",
                     InputLabel(i, arg).c_str(), pIn->pFile->SourceDescription().c_str(),
                     pIn->pFile->IsStillImage() ? ", still" : "", pIn->pFile->DecoderThreads(),
                     pIn->pFile->DecoderThreads() == 1 ? "" : "s",
                     DescribeVideoFormat(pIn->pFile->Format()).c_str());
    return true;
}

bool AddLive(const MixOptions& o, std::size_t i, const InputArg& arg, const InputSettings& s, MixInput* pIn,
             GraphFailure* pFailure)
{
    HRESULT hr = S_OK;
    std::string error;
    const LiveSourceArgs args{arg.path, arg.demuxer, arg.deviceOptions, o.fileFormat};
    pIn->pLive = CLiveStreamSource::Create(args, &hr, &error);
    if (!pIn->pLive && g_bInterrupted.load()) {
        pFailure->bInterrupted = true;
        return Failed(pFailure, "interrupted while opening " + InputLabel(i, arg) + "; nothing was written",
                      E_ABORT);
    }
    if (!pIn->pLive) return Failed(pFailure, InputLabel(i, arg) + ": " + WithoutPath(error, arg.path), hr);
    pIn->pFilter = ComPtr<IBaseFilter>(pIn->pLive.Get());
    pIn->nWidth = pIn->pLive->Format().nWidth;
    pIn->nHeight = pIn->pLive->Format().nHeight;
    if (s.bVerbose)
        std::fprintf(stderr, "orvalen-mix: %s: %s, delivered as %s\n", InputLabel(i, arg).c_str(),
                     pIn->pLive->SourceDescription().c_str(),
                     DescribeVideoFormat(pIn->pLive->Format()).c_str());
    return true;
}

// Adds the input's source to the graph and connects it to the mixer's next free input.
bool ConnectInput(std::size_t i, const InputArg& arg, MixGraph* pMix, const MixInput& in,
                  GraphFailure* pFailure)
{
    // Said here, by input, rather than as the output's failure when the textures are made.
    if (in.nWidth > kMaxLayerSide || in.nHeight > kMaxLayerSide)
        return Failed(pFailure,
                      InputLabel(i, arg) + ": its frames are " + std::to_string(in.nWidth) + "x" +
                          std::to_string(in.nHeight) + ", larger than the mixer can draw (at most " +
                          std::to_string(kMaxLayerSide) + " pixels a side)",
                      VFW_E_TYPE_NOT_ACCEPTED);
    const std::wstring name = L"input " + std::to_wstring(i);
    HRESULT hr = pMix->pGraph->AddFilter(in.pFilter.Get(), name.c_str());
    if (FAILED(hr)) return Failed(pFailure, InputLabel(i, arg) + ": cannot add the source to the graph", hr);
    ComPtr<IPin> out, mixerIn;
    hr = FindPin(in.pFilter.Get(), PINDIR_OUTPUT, false, &out);
    if (FAILED(hr)) return Failed(pFailure, InputLabel(i, arg) + ": the source has no output", hr);
    hr = FindPin(pMix->pMixer.Get(), PINDIR_INPUT, true, &mixerIn);
    if (FAILED(hr)) return Failed(pFailure, InputLabel(i, arg) + ": the mixer has no free input", hr);
    hr = pMix->pGraph->Connect(out.Get(), mixerIn.Get());
    if (FAILED(hr)) return Failed(pFailure, InputLabel(i, arg) + ": the mixer refused the format", hr);
    return true;
}

}  // namespace

std::string InputLabel(std::size_t i, const InputArg& in)
{
    return "input " + std::to_string(i) + " (" + in.text + ")";
}

std::string WithoutPath(std::string message, const std::string& path)
{
    if (path.empty()) return message;
    for (auto at = message.find(path); at != std::string::npos; at = message.find(path))
        message.replace(at, path.size(), "the file");
    return message;
}

bool AddMixerAndInputs(const MixOptions& o, InputSettings* pSettings, MixGraph* pMix, GraphFailure* pFailure)
{
    pMix->pGraph = CFilterGraph::Create();
    if (!pMix->pGraph) return Failed(pFailure, "cannot create the filter graph", E_OUTOFMEMORY);

    HRESULT hr = CreateMixer(&pMix->pMixer, &pSettings->mixerOrigin, &pSettings->mixerWarning);
    if (FAILED(hr)) return Failed(pFailure, pSettings->mixerOrigin, hr);
    hr = pMix->pMixer->QueryInterface(IID_IOrvalenControl,
                                      reinterpret_cast<void**>(pMix->pControl.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return Failed(pFailure, "the mixer offers no IOrvalenControl", hr);
    // The layer effects and output settings beyond IOrvalenControl; a mixer without them still
    // mixes everything else.
    if (FAILED(pMix->pMixer->QueryInterface(
            IID_IOrvalenLayerEffects, reinterpret_cast<void**>(pMix->pEffects.ReleaseAndGetAddressOf()))))
        pMix->pEffects.Reset();
    if (!pMix->pEffects && (o.outputRate || o.bNoLogo))
        return Failed(
            pFailure,
            std::string(o.outputRate ? "--rate" : "--no-logo") + ": the mixer offers no IOrvalenLayerEffects",
            E_NOINTERFACE);
    if (o.outputRate) {
        hr = pMix->pEffects->SetOutputRate((*o.outputRate)[0], (*o.outputRate)[1]);
        if (FAILED(hr)) return Failed(pFailure, "--rate: the mixer refused the rate", hr);
    }
    if (o.bNoLogo) (void)pMix->pEffects->SetLogoVisible(FALSE);
    hr = pMix->pGraph->AddFilter(pMix->pMixer.Get(), L"Orvalen");
    if (FAILED(hr)) return Failed(pFailure, "cannot add the mixer to the graph", hr);

    // Input 0's samples go last among those of one instant: the mixer makes a frame for each of
    // them, from every input's picture of that instant. (Its stream is the first one added.)
    if (pSettings->pScheduler) pSettings->pScheduler->SetLastAtEqualTimes(0);
    std::vector<OpenedFile> files = OpenFiles(o, *pSettings);
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const InputArg& arg = o.inputs[i];
        MixInput in;
        const bool bAdded = arg.bTestPattern ? AddTestPattern(i, arg, *pSettings, &in, pFailure)
                            : arg.bLive      ? AddLive(o, i, arg, *pSettings, &in, pFailure)
                                        : AddFile(i, arg, *pSettings, std::move(files[i]), &in, pFailure);
        if (!bAdded || !ConnectInput(i, arg, pMix, in, pFailure)) return false;
        pMix->inputs.push_back(std::move(in));
    }
    return true;
}

ComPtr<CFrameSinkFilter> CreateSink(const std::string& output, bool bDiscard,
                                    std::optional<std::int64_t> nFrameLimit,
                                    std::optional<double> secondsLimit,
                                    const std::optional<std::string>& audioPath)
{
    if (!bDiscard) return CFrameSinkFilter::Create(output, nFrameLimit, secondsLimit, audioPath);
    return CFrameSinkFilter::CreateWithFactory(
        [](const VideoFormat&, std::unique_ptr<CFrameWriter>* ppWriter, std::string*) {
            *ppWriter = std::make_unique<CDiscardWriter>();
            return S_OK;
        },
        nFrameLimit, secondsLimit);
}

HRESULT ConnectOutputs(CFilterGraph* pGraph, IPin* pMixerOut, CFrameSinkFilter* pSink,
                       CPreviewSession* pSession, ComPtr<CVideoRenderer>* ppRenderer, std::string* pWhat)
{
    if (pSession == nullptr) {
        *pWhat = "the mixer's output could not connect to the writer";
        return pGraph->Connect(pMixerOut, pSink->GetPin(0));
    }
    ComPtr<CTeeFilter> tee = CTeeFilter::Create(2);
    ComPtr<CVideoRenderer> renderer = CVideoRenderer::Create(pSession->Presenter());
    if (!tee || !renderer) {
        *pWhat = "cannot create the preview";
        return E_OUTOFMEMORY;
    }
    HRESULT hr = pGraph->AddFilter(tee.Get(), L"tee");
    if (SUCCEEDED(hr)) hr = pGraph->AddFilter(renderer.Get(), L"preview");
    if (FAILED(hr)) {
        *pWhat = "cannot add the preview to the graph";
        return hr;
    }
    *pWhat = "the mixer's output could not connect to the preview";
    hr = pGraph->Connect(pMixerOut, tee->InputPin());
    if (SUCCEEDED(hr)) hr = pGraph->Connect(tee->OutputPin(0), pSink->GetPin(0));
    if (SUCCEEDED(hr)) hr = pGraph->Connect(tee->OutputPin(1), renderer->GetPin(0));
    if (FAILED(hr)) return hr;
    const VideoFormat vf = renderer->Format();
    pSession->SetRenderer(renderer.Get());
    pSession->Show(vf.nWidth, vf.nHeight);
    *ppRenderer = renderer;
    return S_OK;
}

bool AddOutputs(const MixOptions& o, bool bWritesFile, bool bLive,
                const std::optional<std::string>& audioPath, const OutputLimits& limits,
                CPreviewSession* pSession, MixGraph* pMix, GraphFailure* pFailure)
{
    if (bWritesFile) {
        std::vector<std::string> outputs{o.output};
        outputs.insert(outputs.end(), o.extraOutputs.begin(), o.extraOutputs.end());
        EncoderSettings settings = o.encoder;
        settings.bPart = limits.nFirstFrame.has_value();
        pMix->pSink = CFrameSinkFilter::CreateWithFactory(
            [outputs, audioPath, settings](const VideoFormat& vf, std::unique_ptr<CFrameWriter>* ppWriter,
                                           std::string* pError) {
                return OpenFrameWriters(outputs, vf, ppWriter, pError, audioPath, settings);
            },
            limits.nFrames, limits.seconds);
    } else {
        pMix->pSink = CreateSink(o.output, true, limits.nFrames, limits.seconds, audioPath);
    }
    if (limits.nFirstFrame) pMix->pSink->SetFirstFrame(*limits.nFirstFrame);
    // Live sources run in real time, so a writer that falls behind must not hold them up: a frame
    // that finds the writer's queue full becomes a repeat. Offline the writer paces everything
    // and nothing is lost.
    pMix->pSink->SetLiveQueue(bLive);
    const std::string outLabel = "output " + o.output;
    HRESULT hr = pMix->pGraph->AddFilter(pMix->pSink.Get(), L"writer");
    if (FAILED(hr)) return Failed(pFailure, outLabel + ": cannot add the writer to the graph", hr);
    ComPtr<IPin> mixerOut;
    std::string what = "the mixer has no output";
    hr = FindPin(pMix->pMixer.Get(), PINDIR_OUTPUT, false, &mixerOut);
    if (SUCCEEDED(hr))
        hr = ConnectOutputs(pMix->pGraph.Get(), mixerOut.Get(), pMix->pSink.Get(), pSession, &pMix->pPreview,
                            &what);
    if (FAILED(hr)) return Failed(pFailure, outLabel + ": " + what, hr);
    return true;
}

MixQueries QueriesOf(const MixOptions& o, const MixGraph& mix)
{
    MixQueries queries;
    queries.listInputs = [&o, &mix] {
        std::string text;
        for (std::size_t i = 0; i < mix.inputs.size() && i < o.inputs.size(); ++i) {
            const MixInput& in = mix.inputs[i];
            VideoFormat vf;
            const char* state = "playing";
            std::string liveState;
            if (in.pFile) {
                vf = in.pFile->Format();
                if (in.pFile->Ended()) state = "ended";
            } else if (in.pLive) {
                vf = in.pLive->Format();
                liveState = in.pLive->StateText();
                state = liveState.c_str();
            } else {
                const TestPatternArgs& p = o.inputs[i].pattern;
                vf = {p.format, p.nWidth, p.nHeight, p.bTopDown, FrameTimeFromRate(p.rateNum, p.rateDen)};
            }
            text += (i > 0 ? "; " : "") + InputLabel(i, o.inputs[i]) + " " + DescribeVideoFormat(vf) + " " +
                    state;
        }
        return text;
    };
    queries.status = [&mix] {
        std::int64_t lost = 0, inputsLost = 0;
        for (const MixInput& in : mix.inputs) {
            if (in.pFile) lost += in.pFile->FramesDropped();
            if (in.pLive && in.pLive->CurrentState() == CLiveStreamSource::State::Lost) ++inputsLost;
        }
        const std::int64_t late = mix.pSink->FramesRepeatedLate() + mix.pSink->RepeatedWhenWriterFull();
        return "frames=" + std::to_string(mix.pSink->FramesWritten()) + " late=" + std::to_string(late) +
               " lost=" + std::to_string(lost) + " inputs_lost=" + std::to_string(inputsLost);
    };
    return queries;
}

MixQueries CommandQueries(const MixOptions& o, const MixGraph& mix, const CSceneFolder& folder,
                          double frameSeconds)
{
    MixQueries queries = QueriesOf(o, mix);
    if (!folder.IsOpen()) return queries;
    IOrvalenControl* pControl = mix.pControl.Get();
    queries.save = [&o, &folder, pControl, frameSeconds](const std::string& name, const CommandLayers& now) {
        LiveMoment moment{now.given, now.seconds, now.outputSize, 0, frameSeconds};
        if (FAILED(pControl->GetBackgroundColor(&moment.background)))
            return "error: save " + name + ": the mixer cannot say its background colour";
        std::string file, error;
        if (!folder.Save(name, SceneText(SceneOfLiveRun(o, moment)), &file, &error)) return "error: " + error;
        return "ok " + file;
    };
    return queries;
}

REFERENCE_TIME OutputFrameTime(const MixOptions& o, const MixGraph& mix)
{
    const std::vector<MixInput>& inputs = mix.inputs;
    if (inputs.empty()) return 0;
    if (inputs[0].pPattern)
        return FrameTimeFromRate(o.inputs[0].pattern.rateNum, o.inputs[0].pattern.rateDen);
    return inputs[0].pFile ? inputs[0].pFile->Format().rtFrame : 0;
}

bool SeekInputs(const MixOptions& o, MixGraph* pMix, REFERENCE_TIME rt, GraphFailure* pFailure)
{
    for (std::size_t i = 0; i < pMix->inputs.size(); ++i) {
        MixInput& in = pMix->inputs[i];
        if (in.pPattern) {
            const REFERENCE_TIME rtPattern =
                FrameTimeFromRate(o.inputs[i].pattern.rateNum, o.inputs[i].pattern.rateDen);
            if (rtPattern > 0) in.pPattern->Stream()->SetFirstFrame(rt / rtPattern, rt);
        } else if (in.pFile) {
            std::string error;
            const HRESULT hr = in.pFile->SeekTo(rt, &error);
            if (FAILED(hr))
                return Failed(pFailure,
                              InputLabel(i, o.inputs[i]) + ": cannot go to " +
                                  std::to_string(static_cast<double>(rt) / UNITS) +
                                  " s: " + WithoutPath(error, o.inputs[i].path),
                              hr);
        }
    }
    return true;
}

HRESULT EndRun(const MixGraph& mix, bool bInterrupted)
{
    CFrameSinkFilter* pSink = mix.pSink.Get();
    if (bInterrupted) (void)pSink->GetPin(0)->BeginFlush();
    (void)mix.pGraph->Stop();
    if (bInterrupted) return pSink->FinishWithin(kInterruptedFinishLimit);
    std::optional<std::chrono::steady_clock::time_point> interruptedAt;
    return pSink->FinishWhile([&interruptedAt] {
        if (!g_bInterrupted.load()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!interruptedAt) interruptedAt = now;
        return now - *interruptedAt < kInterruptedFinishLimit;
    });
}

}  // namespace orvalen_mix
