// bench_compositor: the whole cost of one composed frame (clear, N full-frame visible layers, the
// logo, read-back and output conversion, through ComposeFrame on a real mixer in a real graph),
// beside a memcpy of one output frame measured in the same run; and the cost of one input sample
// (acceptance, conversion into the staging frame and upload) per format.
//
// The frames are drawn on the calling thread alone (one core), as on a streaming thread, unless
// their threads argument says otherwise; the device then draws on that many threads.
//
// Opaque full-frame layers at one depth cover one another, and the device draws no colour that a
// later opaque layer covers (their depth tests still run): the opaque cases show what a stack of
// such layers costs. The alpha 50% cases blend every layer, so every layer's texture is read and
// every pixel of every layer is drawn: they show the cost of visible layers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "compositor/compose.h"
#include "filter/filter.h"
#include "filter/input_pin.h"
#include "layers/orvalen_layer_effects.h"
#include "platform/media/allocator.h"
#include "tests/filter/compose_harness.h"

using namespace compose_test;

namespace {

// A mixer with n inputs of the subtype at width x height (the last one at lastWidth x lastHeight
// where given), every one a full-frame visible layer with a picture in its texture, the output
// connected to a sink that keeps no data, running.
struct ComposeScene {
    ComposeScene(const GUID& subtype, LONG width, LONG height, int n, float alpha, BOOL depthTest,
                 int threads, LONG lastWidth = 0, LONG lastHeight = 0)
    {
        const CMediaType mt = VideoType(subtype, width, height);
        const CMediaType mtLast = lastWidth > 0 ? VideoType(subtype, lastWidth, lastHeight) : mt;
        for (int k = 0; k < n; ++k) rig.AddInput(k == n - 1 ? mtLast : mt);
        SetDeviceThreadsForTesting(threads);  // the device is made when the output connects
        if (FAILED(rig.ConnectOutput())) throw std::runtime_error("output not connected");
        rig.Sink()->SetKeepData(false);
        for (int k = 0; k < n; ++k) {
            (void)rig.Control()->SetAlpha(k, alpha);
            (void)rig.Control()->SetDepthTest(k, depthTest);
        }
        (void)rig.Run();
        for (int k = 0; k < n; ++k)
            (void)rig.Push(k, PatternFrame(k == n - 1 ? mtLast : mt, static_cast<unsigned>(k)));

        // The sample that "triggered" the frame: any sample will do, its properties are the
        // pin's record of the last one it accepted.
        pAllocator = ComPtr<IMemAllocator>(new CMemAllocator());
        ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
        (void)pAllocator->SetProperties(&want, &got);
        (void)pAllocator->Commit();
        (void)pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0);
    }
    ~ComposeScene()
    {
        if (pSample) pSample->Release();
        (void)pAllocator->Decommit();
    }

    // One due frame, as the input pin's Receive makes it.
    HRESULT ComposeOne()
    {
        rig.Clock().Advance(CMixerRig::kFrameTicks);
        CAutoLock lock(rig.Mixer()->RenderLock());
        return ComposeFrame(pSample, rig.Mixer(), rig.Mixer()->GetInputPin(0));
    }

    CMixerRig rig;
    ComPtr<IMemAllocator> pAllocator;
    IMediaSample* pSample = nullptr;
};

const GUID* SubtypeOf(int64_t index)
{
    static const GUID* subtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565,
                                     &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_ARGB32};
    return subtypes[index];
}

const char* SubtypeName(int64_t index)
{
    static const char* names[] = {"RGB32", "RGB24", "RGB565", "YUY2", "ARGB32"};
    return names[index];
}

// args: width, height, layers, output format (index into SubtypeOf), alpha in percent, depth
// test of the layers (on by default), the device's threads.
void BM_ComposeFrame(benchmark::State& state)
{
    const auto width = static_cast<LONG>(state.range(0));
    const auto height = static_cast<LONG>(state.range(1));
    const int layers = static_cast<int>(state.range(2));
    ComposeScene scene(*SubtypeOf(state.range(3)), width, height, layers,
                       static_cast<float>(state.range(4)) / 100, static_cast<BOOL>(state.range(5)),
                       static_cast<int>(state.range(6)));
    for (auto _ : state) {
        if (FAILED(scene.ComposeOne())) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.SetLabel(std::string(SubtypeName(state.range(3))) + " alpha " + std::to_string(state.range(4)) +
                   "%" + (state.range(5) ? "" : " no depth test"));
    state.SetBytesProcessed(state.iterations() * width * height * 4);
}

void ComposeArgs(benchmark::internal::Benchmark* b)
{
    for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}}) {
        for (int n : {1, 4, 16}) b->Args({w, h, n, 0, 100, 1, 1});
        for (int n : {1, 2, 4, 8, 16}) b->Args({w, h, n, 0, 50, 1, 1});  // blended layers
        b->Args({w, h, 4, 3, 100, 1, 1});                                // YUY2 output
        b->Args({w, h, 4, 0, 100, 0, 1});                                // layers without the depth test
    }
    for (int threads : {2, 4, 8}) b->Args({1920, 1080, 4, 0, 50, 1, threads});
    for (int threads : {4, 8}) b->Args({1920, 1080, 16, 0, 50, 1, threads});
    b->Args({3840, 2160, 4, 0, 50, 1, 4});
}

BENCHMARK(BM_ComposeFrame)
    ->Apply(ComposeArgs)
    ->ArgNames({"w", "h", "layers", "fmt", "alpha", "z", "threads"})
    ->Unit(benchmark::kMillisecond);

// The layer effects beside the half-transparent normal layer they are measured against, in the
// same run: `layers` full-frame 1080p layers at opacity 50% in each blend mode (effect 0 to 6, 0
// being the normal mode, the reference), ARGB32 inputs whose pictures carry their own alpha (7,
// opacity 100%: the per-texel alpha alone blends), normal layers sampled bilinear (8), multiply
// and screen at opacity 100% (9, 10), normal layers sampled filtered (11), and ARGB32 inputs added
// with their own alpha at opacity 50% (12: the texel's alpha times the opacity).
void BM_ComposeEffects(benchmark::State& state)
{
    const int effect = static_cast<int>(state.range(0));
    const int layers = static_cast<int>(state.range(1));
    const bool alphaInput = effect == 7 || effect == 12;
    const bool opaque = effect == 7 || (effect >= 9 && effect <= 11);
    ComposeScene scene(alphaInput ? MEDIASUBTYPE_ARGB32 : MEDIASUBTYPE_RGB32, 1920, 1080, layers,
                       opaque ? 1.0f : 0.5f, TRUE, static_cast<int>(state.range(2)));
    ComPtr<IOrvalenLayerEffects> pEffects;
    (void)scene.rig.Mixer()->QueryInterface(IID_IOrvalenLayerEffects,
                                            reinterpret_cast<void**>(pEffects.ReleaseAndGetAddressOf()));
    for (int k = 0; k < layers; ++k) {
        if (effect < kOrvalenBlendModeCount) (void)pEffects->SetBlendMode(k, effect);
        if (effect >= 9)
            (void)pEffects->SetBlendMode(k, effect == 9 ? ORVALEN_BLEND_MULTIPLY : ORVALEN_BLEND_SCREEN);
        if (effect == 8) (void)pEffects->SetSamplingFilter(k, ORVALEN_SAMPLING_BILINEAR);
        if (effect == 11) (void)pEffects->SetSamplingFilter(k, ORVALEN_SAMPLING_FILTERED);
        if (effect == 12) (void)pEffects->SetBlendMode(k, ORVALEN_BLEND_ADD);
    }
    for (auto _ : state) {
        if (FAILED(scene.ComposeOne())) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    static const char* names[] = {"normal 50%",    "add 50%",       "subtract 50%", "multiply 50%",
                                  "screen 50%",    "darken",        "lighten",      "ARGB32 own alpha",
                                  "bilinear 50%",  "multiply 100%", "screen 100%",  "filtered 50%",
                                  "ARGB32 add 50%"};
    state.SetLabel(names[effect]);
}
BENCHMARK(BM_ComposeEffects)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 4}, {1}})
    ->ArgNames({"effect", "layers", "threads"})
    ->Unit(benchmark::kMillisecond);

// The scene of scripts/speed.sh: four 1080p inputs, layer 0 opaque and full frame, layers 1 to 3
// at half size and half transparent in three quarters of the frame (their textures read at every
// other texel of every other row), into RGB32 or YUY2 (the format the tool gives these inputs), on
// the device's threads.
void BM_ComposeQuarters(benchmark::State& state)
{
    ComposeScene scene(*SubtypeOf(state.range(0)), 1920, 1080, 4, 1.0f, TRUE,
                       static_cast<int>(state.range(1)));
    const float corners[3][2] = {{-0.25f, 0.25f}, {0.25f, 0.25f}, {0.25f, -0.25f}};
    for (int k = 1; k < 4; ++k) {
        (void)scene.rig.Control()->SetScaling(k, 0.5f, 0.5f);
        (void)scene.rig.Control()->SetTranslation(k, corners[k - 1][0], corners[k - 1][1], 0.0f);
        (void)scene.rig.Control()->SetAlpha(k, 0.5f);
    }
    for (auto _ : state) {
        if (FAILED(scene.ComposeOne())) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.SetLabel(SubtypeName(state.range(0)));
}
BENCHMARK(BM_ComposeQuarters)
    ->ArgsProduct({{0, 3}, {1}})
    ->ArgNames({"fmt", "threads"})
    ->Unit(benchmark::kMillisecond);

// The grid scene: n 1080p inputs as the tiles of the smallest square grid that holds them, at half
// alpha, into YUY2, on the device's threads. The time per input from one n to the next is the
// cost of an input in a grid (inputs_per_s: 1000 / it is the milliseconds per input).
void BM_ComposeGrid(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ComposeScene scene(MEDIASUBTYPE_YUY2, 1920, 1080, n, 0.5f, TRUE, static_cast<int>(state.range(1)));
    int side = 1;
    while (side * side < n) ++side;
    for (int k = 0; k < n && n > 1; ++k) {
        const float tile = 1.0f / static_cast<float>(side);
        (void)scene.rig.Control()->SetScaling(k, tile, tile);
        (void)scene.rig.Control()->SetTranslation(k, -0.5f + tile * (static_cast<float>(k % side) + 0.5f),
                                                  0.5f - tile * (static_cast<float>(k / side) + 0.5f), 0.0f);
    }
    for (auto _ : state) {
        if (FAILED(scene.ComposeOne())) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.counters["inputs_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ComposeGrid)
    ->ArgsProduct({{1, 4, 16, 32, 64}, {1, 8}})
    ->ArgNames({"inputs", "threads"})
    ->Unit(benchmark::kMillisecond);

// A magnified layer: a 1080p output (input 0, hidden) and one layer at half alpha drawn full
// frame, from a 320 x 180 input (stretched 6 times) or from a 1080p one (1:1).
void BM_ComposeStretched(benchmark::State& state)
{
    const bool bSmall = state.range(0) != 0;
    ComposeScene scene(MEDIASUBTYPE_YUY2, 1920, 1080, 2, 0.5f, TRUE, static_cast<int>(state.range(1)),
                       bSmall ? 320 : 1920, bSmall ? 180 : 1080);
    (void)scene.rig.Control()->SetInputVisible(0, FALSE);
    for (auto _ : state) {
        if (FAILED(scene.ComposeOne())) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.SetLabel(bSmall ? "320x180 stretched full frame" : "1920x1080 1:1");
}
BENCHMARK(BM_ComposeStretched)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"small", "threads"})
    ->Unit(benchmark::kMillisecond);

// The reference: one output frame (RGB32) copied, between buffers that live as long as the run.
void BM_MemcpyFrame(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
    std::vector<BYTE> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond);

// The same copy with frames in main memory: each iteration copies the next pair of a ring larger
// than the last-level cache, as a composed frame reads its layers' textures from main memory.
void BM_MemcpyFrameFromMemory(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
    constexpr std::size_t kRingBytes = std::size_t{256} << 20;
    const std::size_t frames = std::max<std::size_t>(2, kRingBytes / bytes);
    std::vector<BYTE> ring(frames * bytes, 1);
    std::size_t k = 0;
    for (auto _ : state) {
        BYTE* src = ring.data() + k * bytes;
        BYTE* dst = ring.data() + ((k + frames / 2) % frames) * bytes;
        std::memcpy(dst, src, bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        k = (k + 1) % frames;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyFrameFromMemory)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond);

// One input sample that makes no frame: acceptance, conversion into the staging frame, upload;
// with key 1 a chroma key, 2 a chroma and a luma key, applied as the sample converts; for a
// hidden layer (hidden = 1) whose source has two buffers, acceptance and keeping the sample only,
// which is what a hidden input costs.
void BM_InputSample(benchmark::State& state)
{
    const auto width = static_cast<LONG>(state.range(0));
    const auto height = static_cast<LONG>(state.range(1));
    const auto keys = state.range(3);
    const bool bHidden = state.range(4) != 0;
    CMixerRig rig;
    const CMediaType mt = VideoType(*SubtypeOf(state.range(2)), width, height);
    rig.AddInput(mt, 0, 2);
    if (FAILED(rig.ConnectOutput())) {
        state.SkipWithError("output not connected");
        return;
    }
    ComPtr<IOrvalenLayerEffects> pEffects;
    (void)rig.Mixer()->QueryInterface(IID_IOrvalenLayerEffects,
                                      reinterpret_cast<void**>(pEffects.ReleaseAndGetAddressOf()));
    if (keys >= 1) (void)pEffects->SetChromaKey(0, TRUE, 0x0000FF00, 0.2f, 0.1f, 0.5f);
    if (keys >= 2) (void)pEffects->SetLumaKey(0, TRUE, 0.1f, 0.9f, 0.05f);
    if (bHidden) (void)rig.Control()->SetInputVisible(0, FALSE);
    (void)rig.Run();
    const std::vector<BYTE> frame = PatternFrame(mt, 1);
    (void)rig.Push(0, frame);  // the clock does not move: no frame is due after the first
    rig.Clock().Advance(0);
    for (auto _ : state) {
        if (FAILED(rig.Push(0, frame))) {
            state.SkipWithError("sample refused");
            break;
        }
    }
    state.SetLabel(std::string(SubtypeName(state.range(2))) +
                   (keys == 0 ? "" : (keys == 1 ? " chroma key" : " chroma and luma keys")) +
                   (bHidden ? " hidden" : ""));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_InputSample)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3, 4}, {0}, {0}})
    ->ArgsProduct({{1920}, {1080}, {0, 3}, {1, 2}, {0}})
    ->ArgsProduct({{1920}, {1080}, {0, 3}, {0}, {1}})
    ->ArgNames({"w", "h", "fmt", "keys", "hidden"})
    ->Unit(benchmark::kMillisecond);

// Inputs streaming side by side: n inputs of the format at 1920 x 1080 (full-frame layers at
// alpha 50%), each pushed by a thread of its own as fast as the mixer takes them; every
// sample of input 0 makes a frame, so there is one frame per n samples, as with n inputs of one
// rate. Reports the samples per second and how long each sample held the render lock (mean and
// longest), and how much of the time somebody held it.
void BM_LiveInputs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const CMediaType mt = VideoType(*SubtypeOf(state.range(1)), 1920, 1080);
    CMixerRig rig;
    for (int k = 0; k < n; ++k) rig.AddInput(mt);
    if (FAILED(rig.ConnectOutput())) {
        state.SkipWithError("output not connected");
        return;
    }
    rig.Sink()->SetKeepData(false);
    for (int k = 0; k < n; ++k) (void)rig.Control()->SetAlpha(k, 0.5f);
    (void)rig.Run();
    std::vector<std::vector<BYTE>> frames;
    for (int k = 0; k < n; ++k) frames.push_back(PatternFrame(mt, static_cast<unsigned>(k)));
    constexpr int kSamplesEach = 8;
    CCritSec* pRender = rig.Mixer()->RenderLock();
    std::chrono::nanoseconds wall{0};
    CCritSec::HoldTimes holds;
    for (auto _ : state) {
        pRender->TrackHoldTimes(true);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int k = 0; k < n; ++k)
            threads.emplace_back([&, k] {
                for (int i = 0; i < kSamplesEach; ++i)
                    (void)(k == 0 ? rig.PushDue(k, frames[std::size_t(k)])
                                  : rig.Push(k, frames[std::size_t(k)]));
            });
        for (std::thread& t : threads) t.join();
        wall += std::chrono::steady_clock::now() - start;
        const CCritSec::HoldTimes h = pRender->GetHoldTimes();
        holds.nHolds += h.nHolds;
        holds.total += h.total;
        holds.longest = std::max(holds.longest, h.longest);
        pRender->TrackHoldTimes(false);
    }
    const double samples = double(state.iterations()) * n * kSamplesEach;
    const double seconds = std::chrono::duration<double>(wall).count();
    state.counters["samples/s"] = samples / seconds;
    state.counters["hold_mean_ms"] =
        holds.nHolds ? 1e-6 * double(holds.total.count()) / double(holds.nHolds) : 0;
    state.counters["hold_max_ms"] = 1e-6 * double(holds.longest.count());
    state.counters["held_%"] = 100.0 * 1e-9 * double(holds.total.count()) / seconds;
    state.SetLabel(SubtypeName(state.range(1)));
    (void)rig.Stop();
}
BENCHMARK(BM_LiveInputs)
    ->ArgsProduct({{16}, {0, 3}})
    ->ArgNames({"inputs", "fmt"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
