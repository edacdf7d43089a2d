#include "tools/mix/preview.h"

#include <cstdio>

#include "platform/media/tee.h"
#include "tools/mix/mix.h"

namespace orvalen_mix {
namespace {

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

}  // namespace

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

ViewerRequest PollViewer(CPreviewSession* pSession, CFilterGraph* pGraph)
{
    if (pSession == nullptr) return ViewerRequest::None;
    if (pSession->QuitRequested()) return ViewerRequest::Quit;
    while (pSession->TakePauseToggle()) {
        if (pGraph->State() == State_Running) {
            (void)pGraph->Pause();
            pSession->SetStateText("paused (space resumes)");
        } else {
            (void)pGraph->Run();
            pSession->SetStateText("");
        }
    }
    return ViewerRequest::None;
}

int RunMixWithPreview(const MixOptions& options)
{
    std::string error;
    std::unique_ptr<CPreviewSession> session = CPreviewSession::Create("Orvalen preview", &error);
    if (!session) {
        std::fprintf(stderr, "orvalen-mix: --preview: %s\n", error.c_str());
        return kExitFailure;
    }
    CPreviewSession* pSession = session.get();
    return session->Run([&options, pSession] { return RunMix(options, pSession); });
}

}  // namespace orvalen_mix
