// Every SIMD path against the reference path on seeded random frames of awkward sizes, packed and
// with padded pitches. Destinations start with the same random bytes and carry guard bytes on
// both sides, so a path that writes a byte it should not (in a gap between rows or outside the
// frame) differs from the reference or breaks a guard. Sources are allocated to their exact size,
// so that a sanitizer build catches any read past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats/conversions.h"
#include "tests/formats/conversion_test_support.h"

namespace formats_test {
namespace {

struct Geometry {
    LONG width, height;
    LONG srcPitch, dstPitch;  // as passed to the routine (bytes)
};

// One conversion behind a common signature, with what it reads and writes per row.
struct Conversion {
    const char* name;
    LONG srcBytesPerPixel, dstBytesPerPixel;
    bool srcPitchFixed, dstPitchFixed;  // the routine takes no such pitch: rows are packed
    LONG srcPitchUnit, dstPitchUnit;    // rows start a multiple of this many bytes apart
    std::function<void(const BYTE*, LONG, BYTE*, LONG, LONG, LONG)> run;
};

const std::vector<Conversion>& Conversions()
{
    static const std::vector<Conversion> conversions{
        {"Rgb32ToBgra", 4, 4, true, true, 1, 1,
         [](const BYTE* s, LONG, BYTE* d, LONG, LONG w, LONG h) { Rgb32ToBgra(s, d, w, h); }},
        {"Rgb24ToBgra", 3, 4, false, false, 1, 1, Rgb24ToBgra},
        {"Rgb565ToBgra", 2, 4, false, false, 2, 1, Rgb565ToBgra},
        {"Yuy2ToBgra", 2, 4, true, false, 1, 1,
         [](const BYTE* s, LONG, BYTE* d, LONG dp, LONG w, LONG h) { Yuy2ToBgra(s, d, dp, w, h); }},
        {"BgraToRgb32", 4, 4, false, false, 1, 1,
         [](const BYTE* s, LONG sp, BYTE* d, LONG dp, LONG w, LONG h) { BgraToRgb32(s, sp, w, h, d, dp); }},
        {"BgraToRgb24", 4, 3, false, false, 1, 1,
         [](const BYTE* s, LONG sp, BYTE* d, LONG dp, LONG w, LONG h) { BgraToRgb24(s, sp, w, h, d, dp); }},
        {"BgraToRgb565", 4, 2, false, false, 1, 2,
         [](const BYTE* s, LONG sp, BYTE* d, LONG dp, LONG w, LONG h) { BgraToRgb565(s, sp, w, h, d, dp); }},
        {"BgraToYuy2", 4, 2, false, false, 1, 1,
         [](const BYTE* s, LONG sp, BYTE* d, LONG dp, LONG w, LONG h) { BgraToYuy2(s, sp, w, h, d, dp); }},
    };
    return conversions;
}

// Bytes spanned by `height` rows of `rowBytes` that start `step` bytes apart.
std::size_t SpanBytes(LONG rowBytes, LONG step, LONG height)
{
    return static_cast<std::size_t>(step) * (height - 1) + rowBytes;
}

std::vector<BYTE> RandomBytes(std::size_t size, std::mt19937& rng)
{
    std::vector<BYTE> bytes(size);
    for (BYTE& b : bytes) b = static_cast<BYTE>(rng());
    return bytes;
}

class SimdMatchesReference : public ::testing::TestWithParam<ConversionPath> {
protected:
    void TearDown() override
    {
        ResetConversionPathForTesting();
        SetAvx512ForTesting(true);
    }

    void RandomFramesOfAwkwardSizes();
    void AcrossStepBoundaries();
    void Yuy2OnEveryCombination();

    void Compare(const Conversion& c, LONG width, LONG height, LONG srcPad, LONG dstPad, std::uint32_t seed)
    {
        SCOPED_TRACE(::testing::Message()
                     << c.name << " " << width << "x" << height << " pads " << srcPad << "/" << dstPad);
        const LONG srcRow = width * c.srcBytesPerPixel, dstRow = width * c.dstBytesPerPixel;
        const LONG srcPitch = c.srcPitchFixed ? srcRow : srcRow + srcPad;
        const LONG dstPitch = c.dstPitchFixed ? dstRow : dstRow + dstPad;
        const LONG srcStep = srcPitch / c.srcPitchUnit * c.srcPitchUnit;
        const LONG dstStep = dstPitch / c.dstPitchUnit * c.dstPitchUnit;

        std::mt19937 rng(seed);
        const std::vector<BYTE> src = RandomBytes(SpanBytes(srcRow, srcStep, height), rng);
        const std::vector<BYTE> prefill = RandomBytes(SpanBytes(dstRow, dstStep, height), rng);
        GuardedBuffer expected(prefill.size()), actual(prefill.size());
        std::copy(prefill.begin(), prefill.end(), expected.data());
        std::copy(prefill.begin(), prefill.end(), actual.data());

        ASSERT_TRUE(SetConversionPathForTesting(ConversionPath::Reference));
        c.run(src.data(), srcPitch, expected.data(), dstPitch, width, height);
        ASSERT_TRUE(SetConversionPathForTesting(GetParam()));
        c.run(src.data(), srcPitch, actual.data(), dstPitch, width, height);

        EXPECT_TRUE(actual.GuardsIntact());
        EXPECT_TRUE(expected.GuardsIntact());
        if (actual.all() != expected.all()) {
            std::size_t i = 0;
            while (actual.all()[i] == expected.all()[i]) ++i;
            ADD_FAILURE() << "first difference at byte " << static_cast<long>(i) - long(GuardedBuffer::kGuard)
                          << " of the frame: " << int(actual.all()[i]) << " instead of "
                          << int(expected.all()[i]);
        }
        // The gaps between destination rows hold the prefill in both.
        for (LONG row = 0; row + 1 < height; ++row)
            for (LONG i = dstRow; i < dstStep; ++i)
                ASSERT_EQ(actual.data()[row * dstStep + i], prefill[row * dstStep + i]) << "row " << row;
    }
};

TEST_P(SimdMatchesReference, OnRandomFramesOfAwkwardSizes)
{
    RandomFramesOfAwkwardSizes();
}

// Widths around every vector step (8, 16, 32 and 64 pixels) and odd ones, packed and padded, so
// each kernel's hand-over from its vector body to its shorter steps, masked step and scalar tail
// is covered.
TEST_P(SimdMatchesReference, AcrossVectorStepBoundaries)
{
    AcrossStepBoundaries();
}

TEST_P(SimdMatchesReference, Yuy2OnEveryLumaAndChromaCombination)
{
    Yuy2OnEveryCombination();
}

// The AVX2 path runs AVX-512 forms of some kernels where the processor has them; their AVX2
// forms, which other processors run, are checked here the same way.
TEST_P(SimdMatchesReference, WithoutTheAvx512Kernels)
{
    if (GetParam() != ConversionPath::Avx2) GTEST_SKIP() << "the AVX2 path only";
    SetAvx512ForTesting(false);
    RandomFramesOfAwkwardSizes();
    AcrossStepBoundaries();
    Yuy2OnEveryCombination();
    SetAvx512ForTesting(true);
}

void SimdMatchesReference::RandomFramesOfAwkwardSizes()
{
    const std::vector<std::pair<LONG, LONG>> sizes{{1, 1}, {3, 2}, {641, 7}, {1920, 1080}};
    std::uint32_t seed = 1;
    for (const Conversion& c : Conversions())
        for (const auto& [width, height] : sizes) {
            Compare(c, width, height, 0, 0, seed++);
            if (width < 1920) Compare(c, width, height, 13, 7, seed++);
        }
}

void SimdMatchesReference::AcrossStepBoundaries()
{
    std::uint32_t seed = 1000;
    for (const Conversion& c : Conversions())
        for (LONG width : {2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 127, 128, 129, 161})
            for (LONG pad : {0, 5}) Compare(c, width, 3, pad, pad * 2 + 1, seed++);
}

// YUY2 through every (Y, U, V) combination: frames of 256 x 256, one per U, each row one V and
// its 128 macropixels Y = 0..255 in turn. The vector arithmetic splits each product into parts
// that must neither saturate nor wrap, so every extreme of the three bytes matters.
void SimdMatchesReference::Yuy2OnEveryCombination()
{
    constexpr LONG kSide = 256;
    std::vector<BYTE> src(kSide * kSide * 2);
    std::vector<BYTE> expected(kSide * kSide * 4), actual(kSide * kSide * 4);
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < kSide; ++v)
            for (int k = 0; k < kSide / 2; ++k) {
                BYTE* m = src.data() + (v * kSide + 2 * k) * 2;
                m[0] = static_cast<BYTE>(2 * k);
                m[1] = static_cast<BYTE>(u);
                m[2] = static_cast<BYTE>(2 * k + 1);
                m[3] = static_cast<BYTE>(v);
            }
        ASSERT_TRUE(SetConversionPathForTesting(ConversionPath::Reference));
        Yuy2ToBgra(src.data(), expected.data(), kSide * 4, kSide, kSide);
        ASSERT_TRUE(SetConversionPathForTesting(GetParam()));
        Yuy2ToBgra(src.data(), actual.data(), kSide * 4, kSide, kSide);
        ASSERT_EQ(actual, expected) << "U " << u;
    }
}

std::vector<ConversionPath> SimdPaths()
{
    std::vector<ConversionPath> paths;
    for (ConversionPath path : SupportedPaths())
        if (path != ConversionPath::Reference) paths.push_back(path);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, SimdMatchesReference, ::testing::ValuesIn(SimdPaths()), PathParamName);

TEST(ConversionPathTest, ForcingAPathIsReportedAndResetReturnsToTheDefault)
{
    for (ConversionPath path : SupportedPaths()) {
        ASSERT_TRUE(SetConversionPathForTesting(path));
        EXPECT_EQ(ActiveConversionPath(), path);
    }
    ResetConversionPathForTesting();
    EXPECT_EQ(ActiveConversionPath(), DefaultConversionPath());
    if (!IsConversionPathSupported(ConversionPath::Avx2)) {
        EXPECT_FALSE(SetConversionPathForTesting(ConversionPath::Avx2));
        EXPECT_EQ(ActiveConversionPath(), DefaultConversionPath());
    }
}

// Run by CTest a second time with ORVALEN_NO_SIMD=1 in the environment (formats_no_simd).
TEST(ConversionPathTest, EnvironmentSwitchSelectsTheReferencePath)
{
    const char* noSimd = std::getenv("ORVALEN_NO_SIMD");
    if (noSimd == nullptr || std::string(noSimd) != "1") GTEST_SKIP() << "ORVALEN_NO_SIMD=1 not set";
    EXPECT_EQ(DefaultConversionPath(), ConversionPath::Reference);
    EXPECT_EQ(ActiveConversionPath(), ConversionPath::Reference);
}

}  // namespace
}  // namespace formats_test
