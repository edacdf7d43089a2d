// Exact values, row order, pitches and bounds of the eight conversions, run on every path. Rows
// are wide enough (37-40 pixels) that each SIMD path converts part of every row in vector steps
// and the rest in its scalar tail.
#include "formats/conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/formats/conversion_test_support.h"

namespace formats_test {
namespace {

struct Bgrx {
    BYTE b, g, r, x;
    friend bool operator==(const Bgrx&, const Bgrx&) = default;
};

void PrintTo(const Bgrx& p, std::ostream* os)
{
    *os << "(b=" << int(p.b) << " g=" << int(p.g) << " r=" << int(p.r) << " x=" << int(p.x) << ")";
}

Bgrx PixelAt(const BYTE* frame, std::size_t pitch, std::size_t x, std::size_t y)
{
    const BYTE* p = frame + y * pitch + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<BYTE> SolidBgrx(LONG width, LONG height, Bgrx colour)
{
    std::vector<BYTE> frame(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = colour.b;
        frame[i + 1] = colour.g;
        frame[i + 2] = colour.r;
        frame[i + 3] = colour.x;
    }
    return frame;
}

using InputConversionTest = OnEveryPath;
using OutputConversionTest = OnEveryPath;

// ---- YUY2 input ----------------------------------------------------------------------------

struct YuvCase {
    BYTE y, u, v;
    BYTE r, g, b;
};

TEST_P(InputConversionTest, Yuy2MacropixelsGiveTheBt601Colours)
{
    const std::array<YuvCase, 6> cases{{
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {128, 128, 128, 130, 130, 130},
        {81, 90, 240, 255, 0, 0},
        {0, 0, 0, 0, 135, 0},
        {255, 255, 255, 255, 125, 255},
    }};
    constexpr LONG kWidth = 38;
    for (const YuvCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Y=" << int(c.y) << " U=" << int(c.u) << " V=" << int(c.v));
        std::vector<BYTE> src;
        for (int m = 0; m < kWidth / 2; ++m) src.insert(src.end(), {c.y, c.u, c.y, c.v});
        GuardedBuffer dst(kWidth * 4);
        Yuy2ToBgra(src.data(), dst.data(), kWidth * 4, kWidth, 1);
        for (LONG x = 0; x < kWidth; ++x)
            ASSERT_EQ(PixelAt(dst.data(), 0, x, 0), (Bgrx{c.b, c.g, c.r, 255})) << x;
        EXPECT_TRUE(dst.GuardsIntact());
    }
}

TEST_P(InputConversionTest, Yuy2PixelsOfAMacropixelShareChromaButNotLuma)
{
    constexpr LONG kWidth = 40;
    std::vector<BYTE> src;
    for (int m = 0; m < kWidth / 2; ++m) src.insert(src.end(), {16, 128, 235, 128});
    std::vector<BYTE> dst(kWidth * 4);
    Yuy2ToBgra(src.data(), dst.data(), kWidth * 4, kWidth, 1);
    for (LONG x = 0; x < kWidth; x += 2) {
        EXPECT_EQ(PixelAt(dst.data(), 0, x, 0), (Bgrx{0, 0, 0, 255})) << x;
        EXPECT_EQ(PixelAt(dst.data(), 0, x + 1, 0), (Bgrx{255, 255, 255, 255})) << x;
    }
}

// Source row r (top-down) lands in staging row height - 1 - r.
TEST_P(InputConversionTest, Yuy2RowsAreReversed)
{
    constexpr LONG kWidth = 38, kHeight = 3;
    const std::array<BYTE, kHeight> luma{16, 128, 235};
    const std::array<BYTE, kHeight> expected{0, 130, 255};
    std::vector<BYTE> src;
    for (BYTE y : luma)
        for (int m = 0; m < kWidth / 2; ++m) src.insert(src.end(), {y, 128, y, 128});
    GuardedBuffer dst(kWidth * 4 * kHeight);
    Yuy2ToBgra(src.data(), dst.data(), kWidth * 4, kWidth, kHeight);
    for (LONG row = 0; row < kHeight; ++row) {
        const BYTE v = expected[kHeight - 1 - row];
        for (LONG x = 0; x < kWidth; ++x)
            ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, row), (Bgrx{v, v, v, 255}));
    }
    EXPECT_TRUE(dst.GuardsIntact());
}

// An odd width: each row is width x 2 bytes, its last two bytes the Y and U of the last pixel,
// which takes V from the macropixel on its left. Rows stay aligned on their first pixel.
TEST_P(InputConversionTest, Yuy2OddWidthRowsKeepTheirAlignment)
{
    constexpr LONG kWidth = 37, kHeight = 2;
    std::vector<BYTE> src;
    // Top row: grey macropixels with V = 240 and a last half macropixel (Y = 81, U = 90): with the
    // borrowed V = 240 that last pixel is (81, 90, 240), pure red. Bottom row: plain grey.
    for (int m = 0; m < kWidth / 2; ++m) src.insert(src.end(), {128, 128, 128, 240});
    src.insert(src.end(), {81, 90});
    for (int m = 0; m < kWidth / 2; ++m) src.insert(src.end(), {128, 128, 128, 128});
    src.insert(src.end(), {128, 128});
    ASSERT_EQ(src.size(), std::size_t{kWidth * 2 * kHeight});

    GuardedBuffer dst(kWidth * 4 * kHeight);
    Yuy2ToBgra(src.data(), dst.data(), kWidth * 4, kWidth, kHeight);
    // Y=128, U=128, V=240: R = (298*112 + 409*112 + 128) >> 8 = 309 -> 255,
    // G = (298*112 - 208*112 + 128) >> 8 = 39, B = 130.
    for (LONG x = 0; x + 1 < kWidth; ++x)
        ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, 1), (Bgrx{130, 39, 255, 255}));
    EXPECT_EQ(PixelAt(dst.data(), kWidth * 4, kWidth - 1, 1), (Bgrx{0, 0, 255, 255}));
    for (LONG x = 0; x < kWidth; ++x)
        ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, 0), (Bgrx{130, 130, 130, 255}));
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST_P(InputConversionTest, Yuy2SinglePixelRowsUseNeutralV)
{
    // Width 1: no whole macropixel, the pixel is Y, U with V taken as 128.
    const std::vector<BYTE> src{235, 128, 16, 128};  // two rows of one pixel each
    GuardedBuffer dst(8);
    Yuy2ToBgra(src.data(), dst.data(), 4, 1, 2);
    EXPECT_EQ(PixelAt(dst.data(), 4, 0, 1), (Bgrx{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(dst.data(), 4, 0, 0), (Bgrx{0, 0, 0, 255}));
    EXPECT_TRUE(dst.GuardsIntact());
}

// ---- RGB565 input --------------------------------------------------------------------------

struct Rgb565Case {
    WORD word;
    Bgrx staging;
};

TEST_P(InputConversionTest, Rgb565WordsWidenWithZeroLowBits)
{
    const std::array<Rgb565Case, 5> cases{{
        {0xFFFF, {248, 252, 248, 255}},
        {0xF800, {0, 0, 248, 255}},
        {0x07E0, {0, 252, 0, 255}},
        {0x001F, {248, 0, 0, 255}},
        {0x8410, {128, 128, 128, 255}},
    }};
    constexpr LONG kWidth = 37;
    for (const Rgb565Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word);
        std::vector<BYTE> src;
        for (LONG x = 0; x < kWidth; ++x) src.insert(src.end(), {BYTE(c.word & 0xFF), BYTE(c.word >> 8)});
        GuardedBuffer dst(kWidth * 4, 0);
        Rgb565ToBgra(src.data(), kWidth * 2, dst.data(), kWidth * 4, kWidth, 1);
        for (LONG x = 0; x < kWidth; ++x) ASSERT_EQ(PixelAt(dst.data(), 0, x, 0), c.staging) << x;
        EXPECT_TRUE(dst.GuardsIntact());
    }
}

// Rows of odd width are read packed (width x 2 bytes, no alignment) and keep their order.
TEST_P(InputConversionTest, Rgb565OddWidthRowsArePackedAndKeepTheirOrder)
{
    constexpr LONG kWidth = 37, kHeight = 3;
    std::vector<BYTE> src;
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x) {
            const WORD w = static_cast<WORD>((row + 1) << 11 | (x & 31));  // red = row + 1, blue = x
            src.insert(src.end(), {BYTE(w & 0xFF), BYTE(w >> 8)});
        }
    GuardedBuffer dst(kWidth * 4 * kHeight);
    Rgb565ToBgra(src.data(), kWidth * 2, dst.data(), kWidth * 4, kWidth, kHeight);
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x)
            ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, row),
                      (Bgrx{BYTE((x & 31) << 3), 0, BYTE((row + 1) << 3), 255}))
                << x << "," << row;
    EXPECT_TRUE(dst.GuardsIntact());
}

// An odd source pitch counts whole pixels: rows start 2 x (pitch / 2) bytes apart.
TEST_P(InputConversionTest, Rgb565OddPitchIsTruncatedToWholePixels)
{
    constexpr LONG kWidth = 20, kHeight = 2, kPitch = kWidth * 2 + 5;  // rows really 44 bytes apart
    std::vector<BYTE> src(44 + kWidth * 2, 0);
    for (LONG x = 0; x < kWidth; ++x) src[44 + 2 * x + 1] = 0xF8;  // second row: full red
    std::vector<BYTE> dst(kWidth * 4 * kHeight);
    Rgb565ToBgra(src.data(), kPitch, dst.data(), kWidth * 4, kWidth, kHeight);
    for (LONG x = 0; x < kWidth; ++x) {
        ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, 0), (Bgrx{0, 0, 0, 255}));
        ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, 1), (Bgrx{0, 0, 248, 255}));
    }
}

// ---- RGB24 and RGB32 input -----------------------------------------------------------------

// Width 37 is not a multiple of 4: rows are read packed, 111 bytes apart. The fourth byte of
// every staging pixel keeps what it held.
TEST_P(InputConversionTest, Rgb24RowsArePackedKeepOrderAndLeaveTheFourthByte)
{
    constexpr LONG kWidth = 37, kHeight = 3;
    std::vector<BYTE> src;
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x) src.insert(src.end(), {BYTE(x), BYTE(row), BYTE(200 + row)});
    GuardedBuffer dst(kWidth * 4 * kHeight, 0x5C);
    Rgb24ToBgra(src.data(), kWidth * 3, dst.data(), kWidth * 4, kWidth, kHeight);
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x)
            ASSERT_EQ(PixelAt(dst.data(), kWidth * 4, x, row),
                      (Bgrx{BYTE(x), BYTE(row), BYTE(200 + row), 0x5C}));
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST_P(InputConversionTest, Rgb24PitchesBeyondTheRowAreSkippedAndNotWritten)
{
    constexpr LONG kWidth = 37, kHeight = 2, kSrcPitch = kWidth * 3 + 7, kDstPitch = kWidth * 4 + 12;
    std::vector<BYTE> src(kSrcPitch + kWidth * 3, 0xEE);
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x) {
            BYTE* p = src.data() + row * kSrcPitch + 3 * x;
            p[0] = BYTE(x);
            p[1] = BYTE(row);
            p[2] = 9;
        }
    GuardedBuffer dst(kDstPitch + kWidth * 4, 0x33);
    Rgb24ToBgra(src.data(), kSrcPitch, dst.data(), kDstPitch, kWidth, kHeight);
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x)
            ASSERT_EQ(PixelAt(dst.data(), kDstPitch, x, row), (Bgrx{BYTE(x), BYTE(row), 9, 0x33}));
    for (LONG i = kWidth * 4; i < kDstPitch; ++i) EXPECT_EQ(dst.data()[i], 0x33) << "gap byte " << i;
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST_P(InputConversionTest, Rgb32IsCopiedWithItsFourthByteAndRowOrder)
{
    constexpr LONG kWidth = 5, kHeight = 2;
    std::vector<BYTE> src(kWidth * kHeight * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7 + 1);
    GuardedBuffer dst(src.size());
    Rgb32ToBgra(src.data(), dst.data(), kWidth, kHeight);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.data()));
    EXPECT_TRUE(dst.GuardsIntact());
}

// ---- Output --------------------------------------------------------------------------------

struct OutputCase {
    const char* name;
    Bgrx source;
    BYTE red5, green6, blue5;
    BYTE y, u, v;
};

// The last two sit on V's rounding steps, worked by hand: 112 x 100 - 18 x 32 + 128 = 42 x 256
// exactly, and 112 x 100 - 18 x 89 + 128 = 37 x 256 + 254, so a rounding term any smaller, or
// larger by two, moves V. (The sum is always even: a term larger by one cannot show.)
const std::array<OutputCase, 9> kOutputCases{{
    {"white", {255, 255, 255, 0}, 31, 63, 31, 235, 128, 128},
    {"black", {0, 0, 0, 0}, 0, 0, 0, 16, 128, 128},
    {"red", {0, 0, 255, 0}, 31, 0, 0, 82, 90, 240},
    {"green", {0, 255, 0, 0}, 0, 63, 0, 144, 54, 34},
    {"blue", {255, 0, 0, 0}, 0, 0, 31, 41, 240, 110},
    {"grey", {128, 128, 128, 0}, 16, 32, 16, 126, 128, 128},
    {"dark", {7, 3, 7, 0}, 0, 0, 0, 20, 129, 129},
    {"V on a rounding step", {32, 0, 100, 0}, 12, 0, 4, 45, 127, 170},
    {"V just below a rounding step", {89, 0, 100, 0}, 12, 0, 11, 50, 152, 165},
}};

TEST_P(OutputConversionTest, ColoursGiveTheirRgb565Fields)
{
    constexpr LONG kWidth = 37;
    for (const OutputCase& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> src = SolidBgrx(kWidth, 1, c.source);
        GuardedBuffer dst(kWidth * 2);
        BgraToRgb565(src.data(), kWidth * 4, kWidth, 1, dst.data(), kWidth * 2);
        const WORD expected = static_cast<WORD>(c.red5 << 11 | c.green6 << 5 | c.blue5);
        for (LONG x = 0; x < kWidth; ++x)
            ASSERT_EQ(dst.data()[2 * x] | dst.data()[2 * x + 1] << 8, expected) << x;
        EXPECT_TRUE(dst.GuardsIntact());
    }
}

TEST_P(OutputConversionTest, ColoursGiveTheirYuy2Values)
{
    // Odd width: 18 full pairs, then the last pixel writes Y and U and drops V.
    constexpr LONG kWidth = 37;
    for (const OutputCase& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> src = SolidBgrx(kWidth, 1, c.source);
        GuardedBuffer dst(kWidth * 2);
        BgraToYuy2(src.data(), kWidth * 4, kWidth, 1, dst.data(), kWidth * 2);
        for (LONG x = 0; x + 1 < kWidth; x += 2) {
            const BYTE* m = dst.data() + 2 * x;
            ASSERT_EQ((std::array<BYTE, 4>{m[0], m[1], m[2], m[3]}),
                      (std::array<BYTE, 4>{c.y, c.u, c.y, c.v}))
                << x;
        }
        EXPECT_EQ(dst.data()[2 * kWidth - 2], c.y);
        EXPECT_EQ(dst.data()[2 * kWidth - 1], c.u);
        EXPECT_TRUE(dst.GuardsIntact());
    }
}

// The pair's chroma comes from its first pixel alone: red then blue gives 82, 90, 41, 240.
TEST_P(OutputConversionTest, Yuy2ChromaComesFromTheFirstPixelOfEachPair)
{
    constexpr LONG kWidth = 40;
    std::vector<BYTE> src;
    for (LONG x = 0; x < kWidth; x += 2) src.insert(src.end(), {0, 0, 255, 0, 255, 0, 0, 0});
    std::vector<BYTE> dst(kWidth * 2);
    BgraToYuy2(src.data(), kWidth * 4, kWidth, 1, dst.data(), kWidth * 2);
    for (LONG x = 0; x < kWidth; x += 2) {
        const BYTE* m = dst.data() + 2 * x;
        ASSERT_EQ((std::array<BYTE, 4>{m[0], m[1], m[2], m[3]}), (std::array<BYTE, 4>{82, 90, 41, 240})) << x;
    }
}

TEST_P(OutputConversionTest, Rgb32KeepsTheFourthByteAndRgb24DropsIt)
{
    constexpr LONG kWidth = 37;
    const std::vector<BYTE> src = SolidBgrx(kWidth, 1, {10, 20, 30, 0x7B});
    std::vector<BYTE> rgb32(kWidth * 4), rgb24(kWidth * 3);
    BgraToRgb32(src.data(), kWidth * 4, kWidth, 1, rgb32.data(), kWidth * 4);
    BgraToRgb24(src.data(), kWidth * 4, kWidth, 1, rgb24.data(), kWidth * 3);
    EXPECT_EQ(rgb32, src);
    for (LONG x = 0; x < kWidth; ++x)
        ASSERT_EQ((std::array<BYTE, 3>{rgb24[3 * x], rgb24[3 * x + 1], rgb24[3 * x + 2]}),
                  (std::array<BYTE, 3>{10, 20, 30}));
}

// The four output routines, driven alike: source row r becomes destination row r, bytes beyond
// each source row's pixels are skipped and bytes beyond each destination row's pixels untouched.
struct OutputRoutine {
    const char* name;
    void (*convert)(const BYTE*, LONG, LONG, LONG, BYTE*, LONG);
    LONG bytesPerPixel;
};

const std::array<OutputRoutine, 4> kOutputRoutines{{
    {"RGB32", BgraToRgb32, 4},
    {"RGB24", BgraToRgb24, 3},
    {"RGB565", BgraToRgb565, 2},
    {"YUY2", BgraToYuy2, 2},
}};

TEST_P(OutputConversionTest, RowsKeepTheirOrderAndPitchPaddingIsSkipped)
{
    // Row r is one solid colour of the output table; padding on both sides holds other values.
    constexpr LONG kWidth = 37, kHeight = 3, kSrcPitch = kWidth * 4 + 20;
    std::vector<BYTE> src(kSrcPitch * kHeight, 0x99);
    for (LONG row = 0; row < kHeight; ++row) {
        const std::vector<BYTE> solid = SolidBgrx(kWidth, 1, kOutputCases[row + 2].source);
        std::copy(solid.begin(), solid.end(), src.begin() + row * kSrcPitch);
    }
    for (const OutputRoutine& routine : kOutputRoutines) {
        SCOPED_TRACE(routine.name);
        const LONG rowBytes = kWidth * routine.bytesPerPixel;
        const LONG stride = rowBytes + 6;
        GuardedBuffer padded(stride * (kHeight - 1) + rowBytes, 0x11);
        routine.convert(src.data(), kSrcPitch, kWidth, kHeight, padded.data(), stride);
        EXPECT_TRUE(padded.GuardsIntact());
        for (LONG row = 0; row < kHeight; ++row) {
            // Each row alone, from a packed one-row source, is what the row must hold.
            const std::vector<BYTE> solid = SolidBgrx(kWidth, 1, kOutputCases[row + 2].source);
            std::vector<BYTE> expected(rowBytes);
            routine.convert(solid.data(), kWidth * 4, kWidth, 1, expected.data(), rowBytes);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), padded.data() + row * stride))
                << "row " << row;
            if (row + 1 < kHeight) {
                for (LONG i = rowBytes; i < stride; ++i) ASSERT_EQ(padded.data()[row * stride + i], 0x11);
            }
        }
        // The rows differ, so a swapped or repeated row cannot pass.
        EXPECT_FALSE(std::equal(padded.data(), padded.data() + rowBytes, padded.data() + stride));
    }
}

TEST_P(OutputConversionTest, Rgb24RowsOfWidthFiveArePackedAtStrideFifteen)
{
    constexpr LONG kWidth = 5, kHeight = 3;
    std::vector<BYTE> src;
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x) src.insert(src.end(), {BYTE(x), BYTE(row), BYTE(x + row), 0xFF});
    GuardedBuffer dst(kWidth * 3 * kHeight);
    BgraToRgb24(src.data(), kWidth * 4, kWidth, kHeight, dst.data(), kWidth * 3);
    std::vector<BYTE> expected;
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x)
            expected.insert(expected.end(), {BYTE(x), BYTE(row), BYTE(x + row)});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dst.data()));
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST_P(OutputConversionTest, Rgb565OddStrideIsTruncatedToWholePixels)
{
    constexpr LONG kWidth = 20, kHeight = 2, kStride = kWidth * 2 + 3;  // rows 42 bytes apart
    const std::vector<BYTE> src = SolidBgrx(kWidth, kHeight, {255, 255, 255, 0});
    GuardedBuffer dst(42 + kWidth * 2, 0);
    BgraToRgb565(src.data(), kWidth * 4, kWidth, kHeight, dst.data(), kStride);
    for (LONG i = 0; i < kWidth * 2; ++i) ASSERT_EQ(dst.data()[i], 0xFF);
    EXPECT_EQ(dst.data()[40], 0);
    EXPECT_EQ(dst.data()[41], 0);
    for (LONG i = 42; i < 42 + kWidth * 2; ++i) ASSERT_EQ(dst.data()[i], 0xFF);
    EXPECT_TRUE(dst.GuardsIntact());
}

// ---- Empty frames --------------------------------------------------------------------------

TEST_P(InputConversionTest, ZeroWidthOrHeightWritesNothing)
{
    const std::vector<BYTE> src(256, 0x42);
    for (const auto& [width, height] : {std::pair<LONG, LONG>{0, 4}, {4, 0}, {0, 0}}) {
        GuardedBuffer dst(0);
        Rgb24ToBgra(src.data(), width * 3, dst.data(), width * 4, width, height);
        Rgb565ToBgra(src.data(), width * 2, dst.data(), width * 4, width, height);
        Yuy2ToBgra(src.data(), dst.data(), width * 4, width, height);
        Rgb32ToBgra(src.data(), dst.data(), width, height);
        EXPECT_TRUE(dst.GuardsIntact()) << width << "x" << height;
    }
}

TEST_P(OutputConversionTest, ZeroWidthOrHeightWritesNothing)
{
    const std::vector<BYTE> src(256, 0x42);
    for (const auto& [width, height] : {std::pair<LONG, LONG>{0, 4}, {4, 0}, {0, 0}}) {
        for (const OutputRoutine& routine : kOutputRoutines) {
            GuardedBuffer dst(0);
            routine.convert(src.data(), 16, width, height, dst.data(), width * routine.bytesPerPixel);
            EXPECT_TRUE(dst.GuardsIntact()) << routine.name << " " << width << "x" << height;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, InputConversionTest, ::testing::ValuesIn(SupportedPaths()), PathParamName);
INSTANTIATE_TEST_SUITE_P(Paths, OutputConversionTest, ::testing::ValuesIn(SupportedPaths()), PathParamName);

}  // namespace
}  // namespace formats_test
