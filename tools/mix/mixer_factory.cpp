#include "tools/mix/mixer_factory.h"

#include <stdlib.h>

#include <filesystem>

#include "layers/orvalen_control.h"
#include "platform/com/com_runtime.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "tools/common/module_location.h"

namespace orvalen_mix {

namespace {

HRESULT CreateFromModule(const std::string& path, ComPtr<IBaseFilter>* ppMixer)
{
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObjectFromModule(path, CLSID_OrvalenFilter, IID_IClassFactory,
                                            reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IBaseFilter,
                                     reinterpret_cast<void**>(ppMixer->ReleaseAndGetAddressOf()));
    return hr;
}

}  // namespace

CMixerRuntime::CMixerRuntime(std::optional<int> nThreads)
{
    if (nThreads) setenv("ORVALEN_THREADS", std::to_string(*nThreads).c_str(), 1);
    m_bInitialised = SUCCEEDED(CoInitialize(nullptr));
}

CMixerRuntime::~CMixerRuntime()
{
    if (m_bInitialised) CoUninitialize();
}

HRESULT CreateMixer(ComPtr<IBaseFilter>* ppMixer, std::string* pOrigin, std::string* pWarning)
{
    pWarning->clear();
    HRESULT hr = CoCreateInstance(CLSID_OrvalenFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(ppMixer->ReleaseAndGetAddressOf()));
    const std::string registry = RegistryFilePath();
    if (SUCCEEDED(hr)) {
        std::wstring module;
        (void)RegistryGetString(L"CLSID\\" + GuidToWString(CLSID_OrvalenFilter) + L"\\InprocServer32",
                                nullptr, &module);
        *pOrigin = "the mixer was created through its registration in " + registry + " (module " +
                   Utf8FromWide(module) + ")";
        return hr;
    }
    if (hr == HResultFromWin32(ERROR_BADDB))
        *pWarning = "the registry " + registry + " cannot be read (" + RegistryLastParseError() +
                    "); using the module beside the tool";
    else if ((hr == HResultFromWin32(ERROR_ACCESS_DENIED) || hr == HResultFromWin32(ERROR_BAD_FILE_TYPE)) &&
             !RegistryLastRefusal().empty())
        *pWarning = "the registry is not used: " + RegistryLastRefusal() + " (" + HResultName(hr) +
                    "); using the module beside the tool";
    else if (hr != REGDB_E_CLASSNOTREG)
        *pWarning = "the registered Orvalen class could not be created (" +
                    (CoLastLoadError().empty() ? std::string() : CoLastLoadError() + ": ") + HResultName(hr) +
                    "); using the module beside the tool";
    std::string lookedFor;
    const std::optional<std::filesystem::path> module = orvalen_tools::FirstModuleCandidate(&lookedFor);
    if (!module) {
        *pOrigin = "cannot create the Orvalen mixer: its class is not registered in " + registry +
                   " and there is no " + lookedFor;
        return hr;
    }
    const HRESULT hrModule = CreateFromModule(module->string(), ppMixer);
    if (FAILED(hrModule)) {
        *pOrigin = "cannot create the Orvalen mixer from " + module->string();
        return hrModule;
    }
    *pOrigin = "the mixer was created from the module " + module->string() +
               (hr == REGDB_E_CLASSNOTREG ? " (the class is not registered in " + registry + ")"
                                          : " instead of its registered class, which failed (see above)");
    return S_OK;
}

}  // namespace orvalen_mix
