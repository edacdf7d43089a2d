// Plays the source scene (tests/windows/source_frames.h) through this build's graph, mixer and
// software device, and writes its last frame as <folder>/source_scene.ppm: the
// reference picture that the Windows build's graph of the same scene is compared with.
//   source_scene_reference <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"
#include "tests/windows/device_scenes.h"
#include "tests/windows/source_frames.h"

namespace {

HRESULT PlayScene(std::vector<BYTE>* pPicture)
{
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    HRESULT hr = S_OK;
    CUnknown* pUnk = CFilter::CreateInstance(nullptr, &hr);
    if (pUnk == nullptr || FAILED(hr)) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    ComPtr<CFilter> mixer(static_cast<CFilter*>(pUnk));
    ComPtr<CCaptureSink> sink = CCaptureSink::Create();
    if (FAILED(hr = graph->AddFilter(mixer.Get(), L"Orvalen"))) return hr;
    if (FAILED(hr = graph->AddFilter(sink.Get(), L"Sink"))) return hr;
    std::vector<ComPtr<CFrameSource>> sources(2);
    for (int i = 0; i < 2; ++i) {
        if (FAILED(hr = CFrameSource::Create(SourceSceneInput(i), &sources[static_cast<std::size_t>(i)])))
            return hr;
        const std::wstring name = L"Source" + std::to_wstring(i);
        if (FAILED(hr = graph->AddFilter(sources[static_cast<std::size_t>(i)].Get(), name.c_str())))
            return hr;
        if (FAILED(hr = graph->Connect(sources[static_cast<std::size_t>(i)]->Stream(), mixer->GetPin(i + 1))))
            return hr;
    }
    if (FAILED(hr = graph->Connect(mixer->GetPin(0), sink->GetPin(0)))) return hr;
    ComPtr<IOrvalenControl> control;
    if (FAILED(hr = mixer->QueryInterface(IID_IOrvalenControl,
                                          reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()))))
        return hr;
    if (FAILED(hr = ApplySourceScene(control.Get()))) return hr;
    if (FAILED(hr = graph->Run())) return hr;
    LONG code = 0;
    hr = graph->WaitForCompletion(30000, &code);
    (void)graph->Stop();
    if (FAILED(hr)) return hr;
    const std::vector<CapturedSample> samples = sink->Samples();
    if (samples.empty() || samples.back().tStart < 2 * UNITS / 10 ||
        samples.back().data.size() < static_cast<std::size_t>(kSourceSceneWidth * kSourceSceneHeight * 2))
        return E_FAIL;
    *pPicture = Rgb565FrameToBgrx(samples.back().data.data(), kSourceSceneWidth, kSourceSceneHeight);
    return S_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::vector<BYTE> picture;
    const HRESULT hr = PlayScene(&picture);
    const std::string path = (folder / "source_scene.ppm").string();
    if (FAILED(hr) || !WriteScenePpm(path, picture, kSourceSceneWidth, kSourceSceneHeight)) {
        std::fprintf(stderr, "source_scene: not played or not written (0x%08lx)\n",
                     static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}
