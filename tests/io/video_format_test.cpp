#include "io/video_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/com/memory.h"

namespace {

TEST(VideoFormat, FrameRatesAreRecognisedFromTheirDurations)
{
    struct {
        REFERENCE_TIME rt;
        std::int64_t num, den;
    } cases[] = {{333333, 30, 1},    {400000, 25, 1},       {166666, 60, 1},
                 {166667, 60, 1},    {333667, 30000, 1001}, {417083, 24000, 1001},
                 {10'000'000, 1, 1}, {3'000'000, 10, 3},    {123000, 10000, 123}};
    for (const auto& c : cases) {
        const FrameRate r = RateFromFrameTime(c.rt);
        EXPECT_EQ(c.num, r.num) << c.rt;
        EXPECT_EQ(c.den, r.den) << c.rt;
    }
    EXPECT_EQ(333333, FrameTimeFromRate(30, 1));
    EXPECT_EQ(333667, FrameTimeFromRate(30000, 1001));
}

// Audio is cut at the sample a frame starts in, from the exact rate: the rounded frame times of
// 30 fps add up to 19999980 units at frame 60, which would put its start one sample early.
TEST(VideoFormat, AudioSamplesAtFramesCountWithTheExactRate)
{
    struct {
        std::int64_t nFrame;
        REFERENCE_TIME rtFrame;
        int nRate;
        std::int64_t nSample;
    } cases[] = {{0, 333333, 48000, 0},      {60, 333333, 48000, 96000},
                 {1, 333333, 44100, 1470},   {108000, 333333, 48000, 172'800'000},
                 {1, 333667, 44100, 1471},   {30000, 333667, 48000, 48'048'000},
                 {50, 400000, 44100, 88200}, {7, 166667, 8000, 933},
                 {3, 123000, 48000, 1771}};
    for (const auto& c : cases)
        EXPECT_EQ(c.nSample, AudioSampleAtFrame(c.nFrame, c.rtFrame, c.nRate))
            << c.nFrame << " x " << c.rtFrame;
}

// Any positive fraction gives a frame time, with terms too large for their products and rates
// beyond either end clamped: no overflow, no zero-length frame.
TEST(VideoFormat, FrameTimesFromExtremeRates)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct {
        std::int64_t num, den;
        REFERENCE_TIME rt;
    } cases[] = {{kMax, kMax, UNITS},
                 {kMax / 3, kMax / 3 * 2, 2 * UNITS},
                 {1, 3600, kLongestFrameTime},
                 {1, 92233720368547, kLongestFrameTime},
                 {1, 922337203685, kLongestFrameTime},
                 {1, kMax, kLongestFrameTime},
                 {kMax, 1, 1},
                 {30000, 1, 333}};
    for (const auto& c : cases) EXPECT_EQ(c.rt, FrameTimeFromRate(c.num, c.den)) << c.num << "/" << c.den;
}

// A media type made from a format reads back as that format, orientation included, and the
// reader refuses what the mixer would not offer.
TEST(VideoFormat, MediaTypeRoundTripAndRefusals)
{
    for (PixelLayout f : {PixelLayout::Rgb32, PixelLayout::Rgb24, PixelLayout::Rgb565, PixelLayout::Yuy2}) {
        for (bool bTopDown : {false, true}) {
            const VideoFormat vf{f, 6, 4, bTopDown, 400000};
            AM_MEDIA_TYPE mt;
            ASSERT_EQ(S_OK, MediaTypeFromVideoFormat(vf, &mt));
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
            EXPECT_EQ(static_cast<DWORD>(PackedFrameBytes(vf)), vih->bmiHeader.biSizeImage);
            VideoFormat back;
            ASSERT_EQ(S_OK, VideoFormatFromMediaType(mt, &back));
            EXPECT_EQ(f, back.format);
            EXPECT_EQ(6, back.nWidth);
            EXPECT_EQ(4, back.nHeight);
            EXPECT_EQ(bTopDown && f != PixelLayout::Yuy2, back.bTopDown);
            EXPECT_EQ(400000, back.rtFrame);

            mt.subtype = MEDIASUBTYPE_RGB555;
            EXPECT_EQ(VFW_E_INVALIDSUBTYPE, VideoFormatFromMediaType(mt, &back));
            mt.formattype = FORMAT_VideoInfo2;
            EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, VideoFormatFromMediaType(mt, &back));
            CoTaskMemFree(mt.pbFormat);
        }
    }
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(S_OK, MediaTypeFromVideoFormat(VideoFormat{PixelLayout::Yuy2, 6, 4, false, 400000}, &mt));
    reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth = 5;
    VideoFormat back;
    EXPECT_EQ(E_INVALIDARG, VideoFormatFromMediaType(mt, &back));
    CoTaskMemFree(mt.pbFormat);

    SetTaskMemFailureForTesting(1);
    AM_MEDIA_TYPE untouched{};
    untouched.lSampleSize = 77;
    EXPECT_EQ(E_OUTOFMEMORY, MediaTypeFromVideoFormat(VideoFormat{}, &untouched));
    EXPECT_EQ(77u, untouched.lSampleSize);
    SetTaskMemFailureForTesting(0);
}

TEST(VideoFormat, FlipRowsReversesRowOrder)
{
    const BYTE src[] = {1, 2, 3, 4, 5, 6};
    BYTE dst[6];
    FlipRows(src, dst, 2, 3);
    const BYTE expected[] = {5, 6, 3, 4, 1, 2};
    EXPECT_EQ(0, std::memcmp(expected, dst, 6));
}

}  // namespace
