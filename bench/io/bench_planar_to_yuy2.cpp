// The file reader's conversion of a decoded 1080p 4:2:0 frame into a YUY2 sample: the direct
// interleave it uses now, the swscale conversion into a padded frame plus the row copy into the
// sample that it used before (the same bytes), and a memcpy of one YUY2 frame as the floor.
//
// A ring of frames larger than the last-level cache, as decoded frames and samples are in a
// running mix; bytes processed count what is read plus what is written. Run pinned to one core:
//   taskset -c 3 build/bench/io/bench_planar_to_yuy2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "io/planar_to_yuy2.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kLuma = std::size_t{kWidth} * kHeight;
constexpr std::size_t kChroma = kLuma / 4;
constexpr std::size_t kYuy2 = kLuma * 2;
constexpr int kRing = 16;  // 16 x (3 MB + 4 MB): past any last-level cache of this machine

struct Ring {
    std::vector<std::uint8_t> planes = std::vector<std::uint8_t>(kRing * (kLuma + 2 * kChroma));
    std::vector<std::uint8_t> samples = std::vector<std::uint8_t>(kRing * kYuy2);
    Ring()
    {
        std::uint32_t x = 12345;
        for (auto& b : planes) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    }
    PlanarYuv420 Planes(int i) const
    {
        const std::uint8_t* p = planes.data() + static_cast<std::size_t>(i) * (kLuma + 2 * kChroma);
        return {p, p + kLuma, p + kLuma + kChroma, kWidth, kWidth / 2, kWidth / 2};
    }
    std::uint8_t* Sample(int i) { return samples.data() + static_cast<std::size_t>(i) * kYuy2; }
};

Ring& TheRing()
{
    static Ring ring;
    return ring;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kLuma + 2 * kChroma + kYuy2));
}

void BM_Direct(benchmark::State& state)
{
    Ring& ring = TheRing();
    int i = 0;
    for (auto _ : state) {
        PlanarYuv420ToYuy2(ring.Planes(i), ring.Sample(i), kWidth, kHeight);
        benchmark::ClobberMemory();
        i = (i + 1) % kRing;
    }
    SetBytes(state);
}

void BM_SwscaleAndCopy(benchmark::State& state)
{
    Ring& ring = TheRing();
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_YUYV422,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* scaled = av_frame_alloc();
    scaled->format = AV_PIX_FMT_YUYV422;
    scaled->width = kWidth;
    scaled->height = kHeight;
    if (sws == nullptr || av_frame_get_buffer(scaled, 0) < 0) {
        state.SkipWithError("swscale could not be set up");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        const PlanarYuv420 p = ring.Planes(i);
        const std::uint8_t* const src[3] = {p.pY, p.pU, p.pV};
        const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
        sws_scale(sws, src, strides, 0, kHeight, scaled->data, scaled->linesize);
        std::uint8_t* dst = ring.Sample(i);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y) * kWidth * 2,
                        scaled->data[0] + static_cast<std::ptrdiff_t>(y) * scaled->linesize[0], kWidth * 2);
        benchmark::ClobberMemory();
        i = (i + 1) % kRing;
    }
    av_frame_free(&scaled);
    sws_freeContext(sws);
    SetBytes(state);
}

void BM_MemcpyOfOneYuy2Frame(benchmark::State& state)
{
    Ring& ring = TheRing();
    int i = 0;
    for (auto _ : state) {
        std::memcpy(ring.Sample(i), ring.Sample((i + kRing / 2) % kRing), kYuy2);
        benchmark::ClobberMemory();
        i = (i + 1) % kRing;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(2 * kYuy2));
}

}  // namespace

BENCHMARK(BM_MemcpyOfOneYuy2Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwscaleAndCopy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
