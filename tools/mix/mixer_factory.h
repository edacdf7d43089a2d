// How orvalen-mix gets its mixer. The tool links none of the mixer's code: it creates the mixer
// through CoCreateInstance(CLSID_OrvalenFilter) when the class is registered, and otherwise
// loads the module itself from where the build or the install put it, found from the tool's own
// location:
//   <tool folder>/../module/Orvalen.so      the build tree (build/tools/orvalen-mix)
//   <tool folder>/../lib/orvalen/Orvalen.so an install (PREFIX/bin/orvalen-mix)
// or, when ORVALEN_MODULE is set, from the path it names (and nowhere else),
// and asks the module's class factory. COM must be initialised on the calling thread, and stays
// so for as long as the mixer is used (CMixerRuntime does both).
#pragma once

#include <optional>
#include <string>

#include "platform/com/comptr.h"
#include "platform/media/interfaces.h"

namespace orvalen_mix {

// Initialises COM for the run and, at its end (after every object of the run is released),
// uninitialises it, which unloads the module. nThreads, when given, is handed to the module's
// device as the thread count (the module reads its own copy of the setting from ORVALEN_THREADS).
class CMixerRuntime {
public:
    explicit CMixerRuntime(std::optional<int> nThreads);
    ~CMixerRuntime();
    CMixerRuntime(const CMixerRuntime&) = delete;
    CMixerRuntime& operator=(const CMixerRuntime&) = delete;

private:
    bool m_bInitialised = false;
};

// The mixer's IBaseFilter. *pOrigin says where it came from (a sentence for -v); *pWarning, when
// not empty, says why a registered class could not be used (the module beside the tool was
// taken instead): a registry refused or malformed, or the registered module refused by the
// loader, with the reason. The caller says so once when the run starts and again in its summary. On failure *pOrigin is the sentence to report with the result.
[[nodiscard]] HRESULT CreateMixer(ComPtr<IBaseFilter>* ppMixer, std::string* pOrigin, std::string* pWarning);

}  // namespace orvalen_mix
