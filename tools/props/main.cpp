// orvalen-props: the mixer's property page in its property frame, on a running mix.
//
//   orvalen-props [-v] [--screenshot FILE.png] [--seconds N]
//
// Builds a small graph (three test-pattern sources -> the Orvalen mixer -> a sink that discards
// what it gets), runs it, finds the mixer's pages through ISpecifyPropertyPages and opens the
// property frame on the mixer, with each page created by class identifier (CoCreateInstance).
// Every edit on the page reaches the running mixer at once; closing the frame ends the program.
// --screenshot saves a picture of the frame once it is shown and the mix has run a moment, then
// closes it; --seconds closes the frame after that long (for unattended runs).
//
// Like orvalen-mix, the program links none of the mixer's code: the mixer and its page come from
// the Orvalen module, through their registration (CoCreateInstance) when the classes are
// registered, else from the module beside the program (<folder>/../module/Orvalen.so in the build
// tree, <folder>/../lib/orvalen/Orvalen.so in an install, or the path in ORVALEN_MODULE), whose
// class object for the page is then registered for this process so that the frame's
// CoCreateInstance finds it. -v says which was used.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/com_runtime.h"
#include "platform/com/comptr.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "platform/media/filter_graph.h"
#include "platform/media/renderer.h"
#include "platform/media/test_pattern.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/ui_app.h"
#include "platform/ui/ui_testing.h"
#include "tools/common/module_location.h"

namespace {

// {8B0B5E55-3F1C-4C53-9E0E-6A3D1B2C7F41}: this program's own sink.
constexpr CLSID CLSID_DiscardSink{
    0x8B0B5E55, 0x3F1C, 0x4C53, {0x9E, 0x0E, 0x6A, 0x3D, 0x1B, 0x2C, 0x7F, 0x41}};

// A renderer that takes any video and keeps nothing.
class CDiscardSink final : public CBaseRenderer {
public:
    explicit CDiscardSink(HRESULT* phr) : CBaseRenderer(CLSID_DiscardSink, L"discard", nullptr, phr) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* /*pMediaSample*/) override { return S_OK; }
};

int Fail(const std::string& what, HRESULT hr)
{
    std::fprintf(stderr, "orvalen-props: %s: %s\n", what.c_str(), HResultName(hr).c_str());
    return 1;
}

constexpr const char* kUsage =
    "usage: orvalen-props [-v] [--screenshot FILE.png] [--seconds N] [--version]\n";

int Usage(const char* message)
{
    if (message) std::fprintf(stderr, "orvalen-props: %s\n", message);
    std::fputs(kUsage, stderr);
    return 2;
}

// --help: what was asked for goes to standard output.
int Help()
{
    std::fputs(kUsage, stdout);
    std::fputs(
        "\nRuns a small demo mix and opens the mixer's property frame on it; every edit goes to the\n"
        "running mixer at once, and closing the frame ends the program.\n\n"
        "  -v, --verbose        say where the mixer and its page were created from\n"
        "  --screenshot FILE    save a picture of the frame (.png, .jpg ...) and close it\n"
        "  --seconds N          close the frame after N seconds\n"
        "  --version            show the version\n"
        "  -h, --help           show this text\n",
        stdout);
    return 0;
}

struct Options {
    std::string screenshot;
    double seconds = 0;
    bool bVerbose = false;
};

// The mixer, and the page's class made creatable by CoCreateInstance: through the registration of
// both classes, or from the module beside the program, whose page class object is then registered
// for the process (*pdwCookie, for CoRevokeClassObject; 0 when nothing was registered).
HRESULT CreateMixer(ComPtr<IBaseFilter>* ppMixer, DWORD* pdwCookie, std::string* pOrigin)
{
    *pdwCookie = 0;
    HRESULT hr = CoCreateInstance(CLSID_OrvalenFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(ppMixer->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr)) {
        ComPtr<IClassFactory> page;
        hr = CoGetClassObject(CLSID_OrvalenProperties, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(page.ReleaseAndGetAddressOf()));
        *pOrigin = "the mixer and its page were created through their registration in " + RegistryFilePath();
        if (FAILED(hr))
            *pOrigin = "the mixer is registered in " + RegistryFilePath() + " but its page is not";
        return hr;
    }
    std::string lookedFor;
    const std::optional<std::filesystem::path> module = orvalen_tools::FirstModuleCandidate(&lookedFor);
    if (!module) {
        *pOrigin = "cannot create the Orvalen mixer: its class is not registered in " + RegistryFilePath() +
                   " and there is no " + lookedFor;
        return hr;
    }
    const std::string candidate = module->string();
    *pOrigin = "cannot create the Orvalen mixer from " + candidate;
    ComPtr<IClassFactory> mixer;
    ComPtr<IClassFactory> page;
    hr = CoGetClassObjectFromModule(candidate, CLSID_OrvalenFilter, IID_IClassFactory,
                                    reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr))
        hr = mixer->CreateInstance(nullptr, IID_IBaseFilter,
                                   reinterpret_cast<void**>(ppMixer->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr))
        hr = CoGetClassObjectFromModule(candidate, CLSID_OrvalenProperties, IID_IClassFactory,
                                        reinterpret_cast<void**>(page.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(CLSID_OrvalenProperties, page.Get(), CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, pdwCookie);
    if (SUCCEEDED(hr)) *pOrigin = "the mixer and its page were created from the module " + candidate;
    return hr;
}

// The demo scene: bars full frame, a ball scaled down in the upper right at half opacity, a
// checkerboard turned about the vertical axis.
struct DemoInput {
    TestPattern pattern;
    LONG width;
    LONG height;
};
constexpr DemoInput kDemo[] = {
    {TestPattern::Bars, 320, 240},
    {TestPattern::Ball, 160, 120},
    {TestPattern::Checker, 128, 128},
};

HRESULT BuildGraph(CFilterGraph* pGraph, IBaseFilter* pMixer, std::string* pWhat)
{
    HRESULT hr = S_OK;
    *pWhat = "cannot add the mixer to the graph";
    if (FAILED(hr = pGraph->AddFilter(pMixer, L"Orvalen"))) return hr;

    for (std::size_t i = 0; i < std::size(kDemo); ++i) {
        TestPatternConfig config;
        config.pattern = kDemo[i].pattern;
        config.width = kDemo[i].width;
        config.height = kDemo[i].height;
        ComPtr<CTestPatternSource> source;
        *pWhat = "cannot create test source " + std::to_string(i);
        if (FAILED(hr = CTestPatternSource::Create(config, &source))) return hr;
        const std::wstring name = L"source " + std::to_wstring(i);
        if (FAILED(hr = pGraph->AddFilter(source.Get(), name.c_str()))) return hr;
        ComPtr<IPin> in;
        const std::wstring pinName = L"Input" + std::to_wstring(i);
        *pWhat = "cannot connect test source " + std::to_string(i) + " to the mixer";
        if (FAILED(hr = pMixer->FindPin(pinName.c_str(), in.ReleaseAndGetAddressOf()))) return hr;
        if (FAILED(hr = pGraph->Connect(source->OutputPin(), in.Get()))) return hr;
    }

    HRESULT hrSink = S_OK;
    ComPtr<CDiscardSink> sink(new CDiscardSink(&hrSink));  // NOLINT(cppcoreguidelines-owning-memory)
    *pWhat = "cannot add the sink";
    if (FAILED(hrSink)) return hrSink;
    if (FAILED(hr = pGraph->AddFilter(sink.Get(), L"discard"))) return hr;
    ComPtr<IPin> out;
    *pWhat = "cannot connect the mixer's output";
    if (FAILED(hr = pMixer->FindPin(L"Output", out.ReleaseAndGetAddressOf()))) return hr;
    if (FAILED(hr = pGraph->Connect(out.Get(), sink->GetPin(0)))) return hr;

    // The layers of the demo scene.
    ComPtr<IOrvalenControl> control;
    *pWhat = "the mixer offers no IOrvalenControl";
    if (FAILED(hr = pMixer->QueryInterface(IID_IOrvalenControl,
                                           reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()))))
        return hr;
    (void)control->SetScaling(1, 0.4f, 0.4f);
    (void)control->SetTranslation(1, 0.28f, 0.28f, 0.0f);
    (void)control->SetAlpha(1, 0.5f);
    (void)control->SetScaling(2, 0.5f, 0.5f);
    (void)control->SetTranslation(2, -0.25f, -0.2f, 0.3f);
    (void)control->SetRotation(2, 0.0f, 0.6f, 0.0f);
    (void)control->SetDepthTest(2, FALSE);
    (void)control->SetBackgroundColor(0x00402010);
    *pWhat = "cannot run the graph";
    return pGraph->Run();
}

int RunFrame(IBaseFilter* pMixer, const Options& o)
{
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = pMixer->QueryInterface(IID_ISpecifyPropertyPages,
                                        reinterpret_cast<void**>(specify.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return Fail("the mixer names no property pages", hr);
    CAUUID pages{};
    if (FAILED(hr = specify->GetPages(&pages))) return Fail("the mixer names no property pages", hr);
    IUnknown* objects[] = {pMixer};

    if (o.screenshot.empty() && o.seconds <= 0) {
        hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Kestrin Orvalen", 1, objects, pages.cElems,
                                    pages.pElems, 0, 0, nullptr);
        CoTaskMemFree(pages.pElems);
        return FAILED(hr) ? Fail("cannot open the property frame", hr) : 0;
    }
    std::unique_ptr<CPropertyFrame> frame;
    hr = CPropertyFrame::CreateFromClasses(nullptr, L"Kestrin Orvalen", 1, objects, pages.cElems,
                                           pages.pElems, &frame);
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) return Fail("cannot open the property frame", hr);
    frame->Show();
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(o.seconds > 0 ? static_cast<long>(o.seconds * 1000) : 800);
    RunUiLoopUntil([&] { return !frame->IsOpen() || std::chrono::steady_clock::now() >= until; });
    int result = 0;
    if (!o.screenshot.empty() && frame->IsOpen() &&
        !SaveWindowPngForTesting(frame->GetFrameWindow(), o.screenshot.c_str(), true)) {
        std::fprintf(stderr, "orvalen-props: cannot write %s\n", o.screenshot.c_str());
        result = 1;
    }
    frame->Press(CPropertyFrame::Button::Cancel);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return Help();
        if (arg == "--version") {
            std::printf("orvalen-props %s\n", ORVALEN_VERSION);
            return 0;
        }
        if (arg == "-v" || arg == "--verbose") {
            o.bVerbose = true;
            continue;
        }
        if (arg == "--screenshot" || arg == "--seconds") {
            if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
            const std::string value = argv[++i];
            if (arg == "--screenshot") {
                o.screenshot = value;
            } else {
                char* end = nullptr;
                o.seconds = std::strtod(value.c_str(), &end);
                if (end == value.c_str() || *end != 0 || !(o.seconds > 0) || o.seconds > 86400)
                    return Usage("--seconds takes a number of seconds above 0 (at most a day)");
            }
            continue;
        }
        return Usage(("unknown argument " + arg).c_str());
    }
    if (!EnsureUiApplication())
        return std::fprintf(
                   stderr,
                   "orvalen-props: no display to show the property frame on (DISPLAY and WAYLAND_DISPLAY "
                   "are unset; QT_QPA_PLATFORM=offscreen draws without one)\n"),
               1;

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return Fail("cannot initialise COM", E_FAIL);
    int result = 0;
    DWORD cookie = 0;
    {
        ComPtr<IBaseFilter> mixer;
        std::string origin;
        HRESULT hr = CreateMixer(&mixer, &cookie, &origin);
        if (FAILED(hr)) {
            result = Fail(origin, hr);
        } else {
            if (o.bVerbose) std::fprintf(stderr, "orvalen-props: %s\n", origin.c_str());
            ComPtr<CFilterGraph> graph = CFilterGraph::Create();
            std::string what;
            hr = BuildGraph(graph.Get(), mixer.Get(), &what);
            result = FAILED(hr) ? Fail(what, hr) : RunFrame(mixer.Get(), o);
            (void)graph->Stop();
        }
    }
    if (cookie) (void)CoRevokeClassObject(cookie);
    CoUninitialize();  // the last objects are gone: the module is unloaded
    return result;
}
