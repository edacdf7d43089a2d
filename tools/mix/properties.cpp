#include "tools/mix/properties.h"

#include <cstdio>

#include "layers/orvalen_control.h"
#include "platform/com/com_runtime.h"
#include "platform/media/class_factory.h"
#include "platform/media/property_page.h"
#include "platform/ui/property_frame.h"
#include "ui/orvalen_properties.h"
#include "ui/page_resources.h"

// This program's class table and resources: the page, as the module has it (class_factory.h).
const CFactoryTemplate g_Templates[] = {
    {L"Orvalen Property Page", &CLSID_OrvalenProperties, COrvalenProperties::CreateInstance, nullptr,
     nullptr},
};
const int g_cTemplates = 1;
const RESOURCE_ENTRY g_Resources[] = {
    g_OrvalenPageResources[0],
    g_OrvalenPageResources[1],
    g_OrvalenPageResources[2],
};
const UINT g_cResources = 3;

namespace orvalen_mix {

struct CMixerPropertiesKey::State {
    ComPtr<IBaseFilter> pMixer;
    bool bComInitialised = false;
    DWORD dwClassCookie = 0;
    std::unique_ptr<CPropertyFrame> pFrame;
    ComPtr<IPropertyPage> pPage;
    bool bFrameClosed = false;

    void Open();
    void CloseFrame();
    void Release();
};

namespace {

// The state whose frame is open, for MixerPageDialogForTesting (user-interface thread only).
CMixerPropertiesKey::State* g_pOpenState = nullptr;

void Say(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "orvalen-mix: p: %s: %s\n", what, HResultName(hr).c_str());
}

}  // namespace

void CMixerPropertiesKey::State::Open()
{
    if (pFrame && !bFrameClosed) return;  // already beside the preview
    CloseFrame();
    if (!bComInitialised) {
        // The user-interface thread creates the page; COM is initialised on it from the first p
        // to the end of the run, and the page's class and resources are this program's.
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            return Say("cannot initialise COM", E_FAIL);
        bComInitialised = true;
        DllEntryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ComPtr<CClassFactory> factory(
            new CClassFactory(&g_Templates[0]));  // NOLINT(cppcoreguidelines-owning-memory)
        const HRESULT hr = CoRegisterClassObject(CLSID_OrvalenProperties, factory.Get(), CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &dwClassCookie);
        if (FAILED(hr)) return Say("cannot register the page's class", hr);
    }
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = pMixer->QueryInterface(IID_ISpecifyPropertyPages,
                                        reinterpret_cast<void**>(specify.ReleaseAndGetAddressOf()));
    CAUUID pages{};
    if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
    if (FAILED(hr)) return Say("the mixer names no property pages", hr);
    if (pages.cElems >= 1)
        hr = CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                              reinterpret_cast<void**>(pPage.ReleaseAndGetAddressOf()));
    else
        hr = E_NOINTERFACE;
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) return Say("cannot create the mixer's property page", hr);

    IUnknown* objects[] = {pMixer.Get()};
    IPropertyPage* pagesToShow[] = {pPage.Get()};
    hr = CPropertyFrame::Create(nullptr, L"Orvalen", 1, objects, 1, pagesToShow, &pFrame);
    if (FAILED(hr)) {
        pPage = nullptr;
        return Say("cannot open the property frame", hr);
    }
    bFrameClosed = false;
    // The frame may not be destroyed from inside its own callback: it is noted, and the frame goes
    // at the next p or at the end of the run.
    pFrame->SetClosedCallback([this](bool) {
        bFrameClosed = true;
        if (g_pOpenState == this) g_pOpenState = nullptr;
    });
    pFrame->Show();
    g_pOpenState = this;
}

void CMixerPropertiesKey::State::CloseFrame()
{
    if (pFrame && !bFrameClosed) pFrame->Press(CPropertyFrame::Button::Cancel);
    pFrame.reset();
    pPage = nullptr;
    if (g_pOpenState == this) g_pOpenState = nullptr;
}

void CMixerPropertiesKey::State::Release()
{
    CloseFrame();
    if (dwClassCookie != 0) (void)CoRevokeClassObject(dwClassCookie);
    dwClassCookie = 0;
    if (bComInitialised) {
        DllEntryPoint(nullptr, DLL_PROCESS_DETACH, nullptr);
        CoUninitialize();
    }
    bComInitialised = false;
    pMixer = nullptr;
}

CMixerPropertiesKey::CMixerPropertiesKey(CPreviewSession* pSession, IBaseFilter* pMixer)
    : m_pSession(pSession), m_pState(std::make_shared<State>())
{
    m_pState->pMixer = ComPtr<IBaseFilter>(pMixer);
    std::shared_ptr<State> state = m_pState;
    m_pSession->SetPropertiesHandler([state] { state->Open(); });
}

CMixerPropertiesKey::~CMixerPropertiesKey()
{
    m_pSession->SetPropertiesHandler({});
    std::shared_ptr<State> state = m_pState;
    m_pSession->CallOnUiThread([state] { state->Release(); });
}

HWND MixerPageDialogForTesting()
{
    if (g_pOpenState == nullptr || !g_pOpenState->pPage) return nullptr;
    return static_cast<CBasePropertyPage*>(g_pOpenState->pPage.Get())->GetDialogWindow();
}

}  // namespace orvalen_mix
