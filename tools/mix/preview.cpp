#include "tools/mix/preview.h"

#include <cstdio>

#include "tools/mix/mix.h"

namespace orvalen_mix {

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
