// Speed of the frame conversions at 640x480 and 1920x1080, each beside a memcpy of its output
// frame and, where libyuv is installed, libyuv's conversion of the same format.
//
// "mem" cases cycle through a ring of frames larger than the last-level cache (at least 96 MiB of
// source and destination together), so every frame comes from and goes to main memory, as a
// sample does in the mixer. "hot" cases convert the same frame again and again, in cache.
// "avx2-no512" and "libyuv-no512" run both with their AVX-512 code turned off, as a processor
// without AVX-512 runs them. Bytes processed count what a conversion reads plus what it writes.
// Run pinned to one core, e.g.
//   taskset -c 3 build/bench/conversion/bench_conversion --benchmark_filter='1920x1080/mem'
// On a shared machine, many short repetitions interleaved at random and the fastest of each
// (--benchmark_repetitions=200 --benchmark_min_time=0.002 --benchmark_enable_random_interleaving)
// compare better than medians of long runs, which other processes' time slices distort.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/conversions.h"
#include "formats/keying.h"
#include "formats/pixel_formats.h"
#include "platform/media/media_types.h"

#if defined(ORVALEN_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

constexpr std::size_t kRingBytes = std::size_t{96} << 20;
constexpr std::size_t kAlign = 4096;

// One arena for every case, allocated and filled once, so that all implementations of a case run
// on the same physical pages (a fresh allocation per case would give each its own page and TLB
// luck, which shows as differences of 10% between identical copies).
class Arena {
public:
    static BYTE* Get(std::size_t bytes)
    {
        static Arena arena(kRingBytes + (std::size_t{16} << 20));
        if (bytes > arena.m_cb) std::abort();
        return arena.m_pStorage.get();
    }

private:
    explicit Arena(std::size_t bytes)
        : m_cb(bytes), m_pStorage(static_cast<BYTE*>(std::aligned_alloc(kAlign, bytes)))
    {
        if (!m_pStorage) std::abort();
        // Touch every page and give the sources varied content before any timing starts.
        std::uint32_t x = 0x12345678;
        for (std::size_t i = 0; i < bytes; i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(m_pStorage.get() + i, &x, 4);
        }
    }
    struct Free {
        void operator()(BYTE* p) const { std::free(p); }
    };

    std::size_t m_cb;
    std::unique_ptr<BYTE, Free> m_pStorage;
};

// Source and destination frames laid out one after the other in the arena, each page-aligned.
class FrameRing {
public:
    FrameRing(std::size_t srcBytes, std::size_t dstBytes, bool inMemory)
        : m_cbSrc(RoundUp(srcBytes)), m_cbDst(RoundUp(dstBytes))
    {
        m_nFrames = inMemory ? (kRingBytes + m_cbSrc + m_cbDst - 1) / (m_cbSrc + m_cbDst) : 1;
        m_pBase = Arena::Get(m_nFrames * (m_cbSrc + m_cbDst));
    }

    BYTE* Src(std::size_t i) const { return m_pBase + i * (m_cbSrc + m_cbDst); }
    BYTE* Dst(std::size_t i) const { return Src(i) + m_cbSrc; }
    std::size_t Frames() const { return m_nFrames; }

private:
    static std::size_t RoundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

    std::size_t m_cbSrc, m_cbDst, m_nFrames = 1;
    BYTE* m_pBase;
};

using Run = std::function<void(const BYTE* src, BYTE* dst, int w, int h)>;

struct Conversion {
    const char* name;
    int srcBytesPerPixel, dstBytesPerPixel;
    Run ours;
    Run libyuv;  // empty when libyuv is not built in
};

const KeyProgram& ChromaKey()
{
    static const KeyProgram program = MakeKeyProgram({TRUE, 0x0000FF00, 0.2f, 0.1f, 0.5f}, {});
    return program;
}

const KeyProgram& LumaKey()
{
    static const KeyProgram program = MakeKeyProgram({}, {TRUE, 0.1f, 0.9f, 0.05f});
    return program;
}

const KeyProgram& BothKeys()
{
    static const KeyProgram program =
        MakeKeyProgram({TRUE, 0x0000FF00, 0.2f, 0.1f, 0.5f}, {TRUE, 0.1f, 0.9f, 0.05f});
    return program;
}

void KeyedConversion(REFGUID subtype, const KeyProgram& program, const BYTE* s, BYTE* d, int w, int h)
{
    ConvertToStagingWithKeys(*FindPixelFormat(subtype), program, s, d, w, h);
}

std::vector<Conversion> Conversions()
{
    std::vector<Conversion> list{
        {"Rgb32ToBgra", 4, 4, [](const BYTE* s, BYTE* d, int w, int h) { Rgb32ToBgra(s, d, w, h); }, {}},
        // The keys as an input applies them, a band of rows at a time right after their
        // conversion; "WholeFrame" keys the frame in a second pass after the whole conversion.
        {"Rgb32ToBgraChromaKey",
         4,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             KeyedConversion(MEDIASUBTYPE_RGB32, ChromaKey(), s, d, w, h);
         },
         {}},
        {"Rgb32ToBgraChromaKeyWholeFrame",
         4,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             Rgb32ToBgra(s, d, w, h);
             ApplyKeys(ChromaKey(), d, static_cast<std::size_t>(w) * h, false);
         },
         {}},
        {"Rgb32ToBgraLumaKey",
         4,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             KeyedConversion(MEDIASUBTYPE_RGB32, LumaKey(), s, d, w, h);
         },
         {}},
        {"Yuy2ToBgraLumaKey",
         2,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             KeyedConversion(MEDIASUBTYPE_YUY2, LumaKey(), s, d, w, h);
         },
         {}},
        {"Rgb32ToBgraBothKeys",
         4,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             KeyedConversion(MEDIASUBTYPE_RGB32, BothKeys(), s, d, w, h);
         },
         {}},
        {"Yuy2ToBgraChromaKey",
         2,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             KeyedConversion(MEDIASUBTYPE_YUY2, ChromaKey(), s, d, w, h);
         },
         {}},
        {"Yuy2ToBgraChromaKeyWholeFrame",
         2,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) {
             Yuy2ToBgra(s, d, w * 4, w, h);
             ApplyKeys(ChromaKey(), d, static_cast<std::size_t>(w) * h, false);
         },
         {}},
        {"Rgb24ToBgra",
         3,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) { Rgb24ToBgra(s, w * 3, d, w * 4, w, h); },
         {}},
        {"Rgb565ToBgra",
         2,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) { Rgb565ToBgra(s, w * 2, d, w * 4, w, h); },
         {}},
        {"Yuy2ToBgra", 2, 4, [](const BYTE* s, BYTE* d, int w, int h) { Yuy2ToBgra(s, d, w * 4, w, h); }, {}},
        {"BgraToRgb32",
         4,
         4,
         [](const BYTE* s, BYTE* d, int w, int h) { BgraToRgb32(s, w * 4, w, h, d, w * 4); },
         {}},
        {"BgraToRgb24",
         4,
         3,
         [](const BYTE* s, BYTE* d, int w, int h) { BgraToRgb24(s, w * 4, w, h, d, w * 3); },
         {}},
        {"BgraToRgb565",
         4,
         2,
         [](const BYTE* s, BYTE* d, int w, int h) { BgraToRgb565(s, w * 4, w, h, d, w * 2); },
         {}},
        {"BgraToYuy2",
         4,
         2,
         [](const BYTE* s, BYTE* d, int w, int h) { BgraToYuy2(s, w * 4, w, h, d, w * 2); },
         {}},
    };
#if defined(ORVALEN_HAVE_LIBYUV)
    const auto set = [&list](const char* name, Run run) {
        for (Conversion& c : list)
            if (std::strcmp(c.name, name) == 0) c.libyuv = run;
    };
    const Run argbCopy = [](const BYTE* s, BYTE* d, int w, int h) {
        libyuv::ARGBCopy(s, w * 4, d, w * 4, w, h);
    };
    set("Rgb32ToBgra", argbCopy);
    set("Rgb24ToBgra",
        [](const BYTE* s, BYTE* d, int w, int h) { libyuv::RGB24ToARGB(s, w * 3, d, w * 4, w, h); });
    set("Rgb565ToBgra",
        [](const BYTE* s, BYTE* d, int w, int h) { libyuv::RGB565ToARGB(s, w * 2, d, w * 4, w, h); });
    // A negative height makes libyuv write the rows in reverse, as Yuy2ToBgra does.
    set("Yuy2ToBgra",
        [](const BYTE* s, BYTE* d, int w, int h) { libyuv::YUY2ToARGB(s, w * 2, d, w * 4, w, -h); });
    set("BgraToRgb32", argbCopy);
    set("BgraToRgb24",
        [](const BYTE* s, BYTE* d, int w, int h) { libyuv::ARGBToRGB24(s, w * 4, d, w * 3, w, h); });
    set("BgraToRgb565",
        [](const BYTE* s, BYTE* d, int w, int h) { libyuv::ARGBToRGB565(s, w * 4, d, w * 2, w, h); });
    set("BgraToYuy2",
        [](const BYTE* s, BYTE* d, int w, int h) { libyuv::ARGBToYUY2(s, w * 4, d, w * 2, w, h); });
#endif
    return list;
}

// Avx2No512 is the AVX2 path with its AVX-512 forms turned off, as a processor without AVX-512
// runs it; LibyuvNo512 is libyuv with its AVX-512 code turned off likewise, its fair reference.
enum class Impl { Avx2, Avx2No512, Sse2, Reference, Libyuv, LibyuvNo512, Memcpy };

#if defined(ORVALEN_HAVE_LIBYUV)
constexpr int kLibyuvAvx512Flags = libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                                   libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI |
                                   libyuv::kCpuHasAVX512VBMI2 | libyuv::kCpuHasAVX512VBITALG |
                                   libyuv::kCpuHasAVX512VPOPCNTDQ;
#endif

// Turns the AVX-512 forms of ours and of libyuv off for one case and back on at its end.
class Avx512Off {
public:
    explicit Avx512Off(bool off) : m_bOff(off)
    {
        if (!m_bOff) return;
        SetAvx512ForTesting(false);
#if defined(ORVALEN_HAVE_LIBYUV)
        libyuv::MaskCpuFlags(~kLibyuvAvx512Flags);
#endif
    }
    ~Avx512Off()
    {
        if (!m_bOff) return;
        SetAvx512ForTesting(true);
#if defined(ORVALEN_HAVE_LIBYUV)
        libyuv::MaskCpuFlags(-1);
#endif
    }
    Avx512Off(const Avx512Off&) = delete;
    Avx512Off& operator=(const Avx512Off&) = delete;

private:
    bool m_bOff;
};

const char* ImplName(Impl impl)
{
    switch (impl) {
        case Impl::Avx2:
            return "avx2";
        case Impl::Avx2No512:
            return "avx2-no512";
        case Impl::Sse2:
            return "sse2";
        case Impl::Reference:
            return "reference";
        case Impl::Libyuv:
            return "libyuv";
        case Impl::LibyuvNo512:
            return "libyuv-no512";
        case Impl::Memcpy:
            return "memcpy";
    }
    return "?";
}

// `nextFrame` is the case's position in its ring, kept across repetitions, so that short
// repetitions still walk the whole ring instead of starting again at its first (cached) frames.
void RunCase(benchmark::State& state, const Conversion& c, int w, int h, bool inMemory, Impl impl,
             std::size_t& nextFrame)
{
    const std::size_t srcBytes = std::size_t(w) * h * c.srcBytesPerPixel;
    const std::size_t dstBytes = std::size_t(w) * h * c.dstBytesPerPixel;
    // memcpy copies an output frame's worth from a source frame of the same size.
    const std::size_t ringSrcBytes = impl == Impl::Memcpy ? dstBytes : srcBytes;
    const FrameRing ring(ringSrcBytes, dstBytes, inMemory);

    bool pathSet = true;
    const Avx512Off avx512Off(impl == Impl::Avx2No512 || impl == Impl::LibyuvNo512);
    if (impl == Impl::Avx2 || impl == Impl::Avx2No512)
        pathSet = SetConversionPathForTesting(ConversionPath::Avx2);
    if (impl == Impl::Sse2) pathSet = SetConversionPathForTesting(ConversionPath::Sse2);
    if (impl == Impl::Reference) pathSet = SetConversionPathForTesting(ConversionPath::Reference);
    if (!pathSet) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    Run run = c.ours;
    if (impl == Impl::Libyuv || impl == Impl::LibyuvNo512) run = c.libyuv;
    if (impl == Impl::Memcpy)
        run = [dstBytes](const BYTE* s, BYTE* d, int, int) { std::memcpy(d, s, dstBytes); };

    std::size_t frame = nextFrame % ring.Frames();
    for (auto _ : state) {
        run(ring.Src(frame), ring.Dst(frame), w, h);
        benchmark::ClobberMemory();
        if (++frame == ring.Frames()) frame = 0;
    }
    nextFrame = frame;
    ResetConversionPathForTesting();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (ringSrcBytes + dstBytes)));
    state.counters["frames_in_ring"] = static_cast<double>(ring.Frames());
}

void RegisterAll()
{
    static const std::vector<Conversion> conversions = Conversions();
    const std::pair<int, int> sizes[] = {{640, 480}, {1920, 1080}};
    for (const Conversion& c : conversions)
        for (const auto& [w, h] : sizes)
            for (bool inMemory : {true, false})
                for (Impl impl : {Impl::Avx2, Impl::Avx2No512, Impl::Sse2, Impl::Reference, Impl::Libyuv,
                                  Impl::LibyuvNo512, Impl::Memcpy}) {
                    if ((impl == Impl::Libyuv || impl == Impl::LibyuvNo512) && !c.libyuv) continue;
                    const std::string name = std::string(c.name) + "/" + std::to_string(w) + "x" +
                                             std::to_string(h) + (inMemory ? "/mem/" : "/hot/") +
                                             ImplName(impl);
                    benchmark::RegisterBenchmark(name.c_str(), [&c, w = w, h = h, inMemory, impl,
                                                                nextFrame = std::make_shared<std::size_t>(0)](
                                                                   benchmark::State& s) {
                        RunCase(s, c, w, h, inMemory, impl, *nextFrame);
                    })->Unit(benchmark::kMillisecond);
                }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
