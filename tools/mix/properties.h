// The p key of orvalen-mix --preview: the mixer's property frame beside the preview window.
//
// The frame is found as orvalen-props finds it: the mixer's ISpecifyPropertyPages names the page's
// class, and the page is created by class identifier (CoCreateInstance). The page's class is
// served by this program itself, registered for the process: a page created inside the loaded
// module would draw through the module's own copy of the dialog layer, whose windows the frame
// here cannot host. The page reaches the mixer (from the module) through IOrvalenControl.
//
// The frame is modeless: the preview keeps playing and every change on the page shows in its next
// frames and goes into the output file. p while it is open leaves it as it is; p after it was
// closed opens a new one.
//
// Threads: the object is made and destroyed on the run's thread; the frame lives on the
// user-interface thread (every call to it is carried there through the session).
#pragma once

#include <memory>
#include <string>

#include "platform/com/comptr.h"
#include "platform/media/interfaces.h"
#include "platform/ui/windows.h"
#include "preview/preview_session.h"

namespace orvalen_mix {

class CMixerPropertiesKey {
public:
    // Makes p open the frame on pMixer (one reference kept).
    CMixerPropertiesKey(CPreviewSession* pSession, IBaseFilter* pMixer);
    // p does nothing again, and an open frame is closed (as with Cancel).
    ~CMixerPropertiesKey();
    CMixerPropertiesKey(const CMixerPropertiesKey&) = delete;
    CMixerPropertiesKey& operator=(const CMixerPropertiesKey&) = delete;

    struct State;

private:
    CPreviewSession* m_pSession;
    std::shared_ptr<State> m_pState;  // used on the user-interface thread only
};

// For tests, on the user-interface thread: the dialog window of the page in the open frame
// (null when no frame is open).
HWND MixerPageDialogForTesting();

}  // namespace orvalen_mix
