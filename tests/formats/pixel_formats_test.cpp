#include "formats/pixel_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/media_types.h"

namespace {

TEST(PixelFormatsTest, FiveFormatsInOfferOrder)
{
    const auto formats = SupportedPixelFormats();
    ASSERT_EQ(formats.size(), 5u);
    const GUID* subtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB24,
                              &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_ARGB32};
    const char* names[] = {"RGB32", "RGB565", "RGB24", "YUY2", "ARGB32"};
    const WORD bits[] = {32, 16, 24, 16, 32};
    const bool alpha[] = {false, false, false, false, true};
    for (std::size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(*formats[i].pSubtype, *subtypes[i]) << i;
        EXPECT_STREQ(formats[i].pszName, names[i]);
        EXPECT_EQ(formats[i].nBitsPerPixel, bits[i]);
        EXPECT_EQ(formats[i].bHasAlpha, alpha[i]);
        EXPECT_EQ(FindPixelFormat(*subtypes[i]), &formats[i]);
    }
}

TEST(PixelFormatsTest, OtherSubtypesAreNotFound)
{
    EXPECT_EQ(FindPixelFormat(MEDIASUBTYPE_RGB555), nullptr);
    EXPECT_EQ(FindPixelFormat(MEDIASUBTYPE_NULL), nullptr);
    EXPECT_EQ(FindPixelFormat(MEDIATYPE_Video), nullptr);
}

TEST(PixelFormatsTest, RowsArePackedWithoutRoundingToFourBytes)
{
    struct Case {
        const GUID* subtype;
        LONG width;
        std::size_t rowBytes;
    };
    const Case cases[] = {
        {&MEDIASUBTYPE_RGB32, 5, 20}, {&MEDIASUBTYPE_RGB24, 5, 15}, {&MEDIASUBTYPE_RGB565, 5, 10},
        {&MEDIASUBTYPE_YUY2, 5, 10},  {&MEDIASUBTYPE_RGB24, 0, 0},  {&MEDIASUBTYPE_RGB24, -3, 0},
    };
    for (const Case& c : cases) {
        const PixelFormat* format = FindPixelFormat(*c.subtype);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->RowBytes(c.width), c.rowBytes) << format->pszName << " " << c.width;
        EXPECT_EQ(format->FrameBytes(c.width, 3), c.rowBytes * 3);
    }
    EXPECT_EQ(FindPixelFormat(MEDIASUBTYPE_RGB24)->FrameBytes(5, 0), 0u);
    EXPECT_EQ(StagingRowBytes(5), 20u);
    // 1920 x 1080 x 4 does not fit a 32-bit signed count's headroom for larger frames; sizes are size_t.
    EXPECT_EQ(FindPixelFormat(MEDIASUBTYPE_RGB32)->FrameBytes(40000, 20000), std::size_t{40000} * 20000 * 4);
}

// Each descriptor's two conversions belong to its format: a frame of colours that every format
// holds exactly (black and two greys; RGB565 cannot hold 255) goes out through pfnFromBgrx and comes back
// through pfnToStaging unchanged, except that YUY2 samples are top-down and come back flipped.
TEST(PixelFormatsTest, EachFormatRoundTripsExactColours)
{
    constexpr LONG kWidth = 6, kHeight = 2;
    const BYTE levels[kHeight][3] = {{0, 64, 128}, {128, 0, 64}};
    std::vector<BYTE> frame;
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x) {
            const BYTE v = levels[row][x / 2];  // pairs of equal pixels, so YUY2 chroma is exact
            frame.insert(frame.end(), {v, v, v, 0xFF});
        }
    for (const PixelFormat& format : SupportedPixelFormats()) {
        SCOPED_TRACE(format.pszName);
        std::vector<BYTE> sample(format.FrameBytes(kWidth, kHeight));
        format.pfnFromBgrx(frame.data(), kWidth * 4, kWidth, kHeight, sample.data(),
                           static_cast<LONG>(format.RowBytes(kWidth)));
        std::vector<BYTE> staging(frame.size(), 0xFF);
        format.pfnToStaging(sample.data(), staging.data(), kWidth, kHeight);
        const bool flipped = *format.pSubtype == MEDIASUBTYPE_YUY2;
        for (LONG row = 0; row < kHeight; ++row) {
            const LONG from = flipped ? kHeight - 1 - row : row;
            EXPECT_TRUE(std::equal(staging.begin() + row * kWidth * 4,
                                   staging.begin() + (row + 1) * kWidth * 4,
                                   frame.begin() + from * kWidth * 4))
                << "row " << row;
        }
    }
}

}  // namespace
