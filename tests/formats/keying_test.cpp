// The chroma and luma keys: hand-worked pixels through the reference pass, and the SSE2, AVX2
// and AVX-512 passes against the reference on seeded random pictures and settings.
#include "formats/keying.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "formats/conversions.h"
#include "formats/pixel_formats.h"

namespace {

struct Pixel {
    BYTE b, g, r, a;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "(b " << int{p.b} << ", g " << int{p.g} << ", r " << int{p.r} << ", a " << int{p.a} << ")";
}

Pixel KeyOne(const KeyProgram& program, Pixel p, bool bPictureAlpha)
{
    BYTE bytes[4] = {p.b, p.g, p.r, p.a};
    ApplyKeysReference(program, bytes, 1, bPictureAlpha);
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

ChromaKeySettings Green(float tolerance, float softness, float spill)
{
    return {TRUE, 0x0000FF00, tolerance, softness, spill};
}

// Green screen, tolerance 0.2 and softness 0.1: T = 51, O = round(76.5) = 77, so d2 <= 2601 is
// transparent, d2 >= 5929 kept, and between alpha = ((d2 - 2601) x floor(255 x 65536 / 3328)) >>
// 16 (factor 5021). The key's (Cb, Cr) is (-85, -107).
TEST(KeyingTest, ChromaKeyPixelsByHand)
{
    const KeyProgram program = MakeKeyProgram(Green(0.2f, 0.1f, 0.0f), {});
    ASSERT_EQ(program.nKeyCb, -85);
    ASSERT_EQ(program.nKeyCr, -107);
    ASSERT_EQ(program.nInner2, 2601);
    ASSERT_EQ(program.nChromaRange, 5929 - 2601);
    ASSERT_EQ(program.nChromaFactor, 5021);
    struct Case {
        const char* name;
        Pixel in;
        Pixel out;
    } cases[] = {
        // The key colour itself: d2 = 0.
        {"key", {0, 255, 0, 77}, {0, 255, 0, 0}},
        // A darker green, (Cb, Cr) = (-10752 >> 8, -13568 >> 8) = (-42, -53): d2 = 43^2 + 54^2 =
        // 4765, alpha (2164 x 5021) >> 16 = 165.
        {"soft edge", {0, 128, 0, 9}, {0, 128, 0, 165}},
        // Grey has no chroma: d2 = 85^2 + 107^2 = 18674, kept.
        {"grey", {128, 128, 128, 0}, {128, 128, 128, 255}},
        // Red: (Cb, Cr) = (-43, 128), far from green.
        {"red", {0, 0, 255, 0}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyOne(program, c.in, false), c.out) << c.name;
}

// Spill 0.5 (S = 128) lowers green by half of its excess over the larger of red and blue, on the
// pixels kept; the key is decided on the colour before. (100, 200, 90) as R, G, B: (Cb, Cr) =
// (-38, -41), d2 = 47^2 + 66^2 = 6565, kept; green 200 - ((200 - 100) x 128 >> 8) = 150.
TEST(KeyingTest, SpillPullsTheKeyChannelDown)
{
    const KeyProgram program = MakeKeyProgram(Green(0.2f, 0.1f, 0.5f), {});
    EXPECT_EQ(KeyOne(program, {90, 200, 100, 0}, false), (Pixel{90, 150, 100, 255}));
    // Green below the others: untouched.
    EXPECT_EQ(KeyOne(program, {120, 150, 200, 0}, false), (Pixel{120, 150, 200, 255}));
    // A blue key pulls blue down instead.
    const KeyProgram blue = MakeKeyProgram({TRUE, 0x00FF0000, 0.0f, 0.0f, 1.0f}, {});
    EXPECT_EQ(blue.nSpillChannel, 0);
    EXPECT_EQ(KeyOne(blue, {220, 100, 160, 0}, false), (Pixel{160, 100, 160, 255}));
}

// Luma between 0.2 and 0.8 (L = 51, H = 204) with softness 0.1 (F = 26, factor 642731): a grey's
// luma is its level ((77 + 150 + 29) v >> 8 = v).
TEST(KeyingTest, LumaKeyPixelsByHand)
{
    const KeyProgram program = MakeKeyProgram({}, {TRUE, 0.2f, 0.8f, 0.1f});
    ASSERT_EQ(program.nLow, 51);
    ASSERT_EQ(program.nHigh, 204);
    ASSERT_EQ(program.nLumaSoft, 26);
    struct Case {
        BYTE level;
        BYTE alpha;
    } cases[] = {
        {51, 255},  {204, 255}, {128, 255}, {25, 0},  // 26 below: the whole ramp
        {0, 0},     {255, 0},                         // 51 above
        {38, 128},                                    // 13 below: 255 - ((13 x 642731) >> 16) = 255 - 127
        {217, 128},                                   // 13 above
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyOne(program, {c.level, c.level, c.level, 0}, false).a, c.alpha) << int{c.level};
}

// The keys multiply the picture's own alpha, and each other: a kept pixel keeps its alpha, one
// halfway down the ramp at alpha 128 gives (128 x 128 + 128 + 64) >> 8 = 64.
TEST(KeyingTest, KeysMultiplyThePicturesAlpha)
{
    const KeyProgram luma = MakeKeyProgram({}, {TRUE, 0.2f, 0.8f, 0.1f});
    EXPECT_EQ(KeyOne(luma, {128, 128, 128, 77}, true).a, 77);
    EXPECT_EQ(KeyOne(luma, {38, 38, 38, 128}, true).a, 64);
    EXPECT_EQ(KeyOne(luma, {38, 38, 38, 128}, false).a, 128);
    // Both keys: green transparent by chroma whatever its luma.
    const KeyProgram both = MakeKeyProgram(Green(0.2f, 0.1f, 0.0f), {TRUE, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(KeyOne(both, {0, 255, 0, 255}, true).a, 0);
    EXPECT_EQ(KeyOne(both, {0, 0, 255, 200}, true).a, 200);
}

TEST(KeyingTest, NoKeysChangeNothing)
{
    const KeyProgram none = MakeKeyProgram({FALSE, 0x0000FF00, 0.5f, 0.5f, 1.0f}, {FALSE, 0.5f, 0.5f, 0.0f});
    EXPECT_FALSE(none.Active());
    std::vector<BYTE> pixels = {0, 255, 0, 7, 1, 2, 3, 4};
    const std::vector<BYTE> before = pixels;
    ApplyKeys(none, pixels.data(), 2, false);
    EXPECT_EQ(pixels, before);
}

// Random settings (hard and soft edges, every spill channel, both keys alone and together) over
// random pictures whose length is no multiple of the vector width: the same bytes.
TEST(KeyingTest, SimdPassesMatchTheReference)
{
    if (!IsConversionPathSupported(ConversionPath::Avx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        // Every eighth round keys a corner of the colour cube, whose chroma lies at the ends of
        // its range (-127 and 128).
        static const COLORREF corners[] = {0xFF0000, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x00FF00};
        const COLORREF key =
            round % 8 == 3 ? corners[(round / 8) % 6] : static_cast<COLORREF>(rng() & 0xFFFFFF);
        // Every tenth round a wide key whose ramp spans more than 16 bits of squared distance.
        const float reach = round % 10 == 7 ? 1.0f : 0.5f;
        ChromaKeySettings chroma{round % 3 != 1, key, unit(rng) * reach,
                                 round % 5 == 0 ? 0.0f : (1.0f - reach) + unit(rng) * 0.5f,
                                 round % 6 == 0 ? 0.0f : unit(rng)};
        float low = unit(rng), high = unit(rng);
        if (low > high) std::swap(low, high);
        LumaKeySettings luma{round % 3 != 0, low, high, round % 4 == 0 ? 0.0f : unit(rng) * 0.3f};
        const KeyProgram program = MakeKeyProgram(chroma, luma);
        const std::size_t count = 1 + static_cast<std::size_t>(rng() % 300);
        std::vector<BYTE> pixels(count * 4);
        for (BYTE& b : pixels) b = static_cast<BYTE>(byte(rng));
        // Some pixels of the key colour and near it, so that every part of the ramp is met; in
        // odd rounds whole runs of them and runs far from the key, so that the vector steps also
        // meet runs that lie wholly inside the key, wholly outside its edge, and mixed ones.
        const bool bRuns = round % 2 == 1;
        for (std::size_t i = 0; i < count; ++i) {
            const bool bNearKey = bRuns ? (i / 24) % 3 != 1 : i % 7 == 0;
            if (!bNearKey) {
                if (bRuns) pixels[4 * i + 1] = static_cast<BYTE>(((chroma.crKey >> 8) & 0xFF) ^ 0x80);
                continue;
            }
            const std::size_t jitter = bRuns && (i / 24) % 3 == 0 ? 0 : (i & 31);
            pixels[4 * i] = static_cast<BYTE>((chroma.crKey >> 16) & 0xFF);
            pixels[4 * i + 1] = static_cast<BYTE>(((chroma.crKey >> 8) & 0xFF) ^ jitter);
            pixels[4 * i + 2] = static_cast<BYTE>(chroma.crKey & 0xFF);
        }
        // And the cube's corners among them, the pixels of the largest chroma.
        for (std::size_t i = 5; i < count; i += 11)
            for (int c = 0; c < 3; ++c) pixels[4 * i + c] = ((i / 11) >> c) & 1 ? 255 : 0;
        for (bool alpha : {false, true}) {
            std::vector<BYTE> reference = pixels, sse2 = pixels, avx2 = pixels, avx512 = pixels;
            ApplyKeysReference(program, reference.data(), count, alpha);
            ApplyKeysSse2(program, sse2.data(), count, alpha);
            ASSERT_EQ(sse2, reference) << "SSE2, round " << round << " alpha " << alpha;
            ApplyKeysAvx2(program, avx2.data(), count, alpha);
            ASSERT_EQ(avx2, reference) << "round " << round << " alpha " << alpha;
            if (ProcessorHasAvx512Keys()) {
                ApplyKeysAvx512(program, avx512.data(), count, alpha);
                ASSERT_EQ(avx512, reference) << "AVX-512, round " << round << " alpha " << alpha;
            }
        }
    }
}

// The keyed conversion works a band of rows at a time: for every format (YUY2's rows reversed,
// ARGB32's alpha multiplied), an odd width and a height that ends in a partial band, it gives the
// bytes of the whole frame's conversion followed by the keys over it.
TEST(KeyingTest, KeyedConversionMatchesConversionThenKeys)
{
    constexpr LONG kWidth = 1921, kHeight = 37;
    std::mt19937 rng(99);
    const KeyProgram program =
        MakeKeyProgram({TRUE, 0x0000FF00, 0.2f, 0.1f, 0.5f}, {TRUE, 0.1f, 0.9f, 0.05f});
    for (const PixelFormat& format : SupportedPixelFormats()) {
        std::vector<BYTE> sample(format.FrameBytes(kWidth, kHeight));
        for (BYTE& b : sample) b = static_cast<BYTE>(rng());
        std::vector<BYTE> expected(StagingRowBytes(kWidth) * kHeight);
        for (BYTE& b : expected) b = static_cast<BYTE>(rng());
        std::vector<BYTE> banded = expected;
        format.pfnToStaging(sample.data(), expected.data(), kWidth, kHeight);
        ApplyKeys(program, expected.data(), static_cast<std::size_t>(kWidth) * kHeight, format.bHasAlpha);
        ConvertToStagingWithKeys(format, program, sample.data(), banded.data(), kWidth, kHeight);
        EXPECT_EQ(banded, expected) << format.pszName;
    }
}

}  // namespace
