#include "formats/pixel_formats.h"

#include <algorithm>
#include <array>

#include "formats/conversions.h"
#include "formats/keying.h"
#include "platform/media/media_types.h"

namespace {

// The pins hand over packed rows: source pitch = width x bytes per pixel, staging pitch = width x 4.
void Rgb32SampleToStaging(const BYTE* sample, BYTE* staging, LONG width, LONG height)
{
    Rgb32ToBgra(sample, staging, width, height);
}

void Rgb565SampleToStaging(const BYTE* sample, BYTE* staging, LONG width, LONG height)
{
    Rgb565ToBgra(sample, width * 2, staging, width * 4, width, height);
}

void Rgb24SampleToStaging(const BYTE* sample, BYTE* staging, LONG width, LONG height)
{
    Rgb24ToBgra(sample, width * 3, staging, width * 4, width, height);
}

void Yuy2SampleToStaging(const BYTE* sample, BYTE* staging, LONG width, LONG height)
{
    Yuy2ToBgra(sample, staging, width * 4, width, height);
}

// Staging bytes per band of the keyed conversion: the band stays in the first- or second-level
// cache between its conversion and its keys.
constexpr std::size_t kKeyBandBytes = std::size_t{64} << 10;

// ARGB32 has the staging layout too, its fourth byte being the picture's straight alpha.
const std::array<PixelFormat, 5> kFormats{{
    {&MEDIASUBTYPE_RGB32, "RGB32", 32, Rgb32SampleToStaging, BgraToRgb32},
    {&MEDIASUBTYPE_RGB565, "RGB565", 16, Rgb565SampleToStaging, BgraToRgb565},
    {&MEDIASUBTYPE_RGB24, "RGB24", 24, Rgb24SampleToStaging, BgraToRgb24},
    {&MEDIASUBTYPE_YUY2, "YUY2", 16, Yuy2SampleToStaging, BgraToYuy2, false, true},
    {&MEDIASUBTYPE_ARGB32, "ARGB32", 32, Rgb32SampleToStaging, BgraToRgb32, true},
}};

}  // namespace

std::size_t PixelFormat::RowBytes(LONG width) const
{
    return width > 0 ? static_cast<std::size_t>(width) * nBitsPerPixel / 8 : 0;
}

std::size_t PixelFormat::FrameBytes(LONG width, LONG height) const
{
    return height > 0 ? RowBytes(width) * static_cast<std::size_t>(height) : 0;
}

std::span<const PixelFormat> SupportedPixelFormats()
{
    return kFormats;
}

const PixelFormat* FindPixelFormat(REFGUID subtype)
{
    for (const PixelFormat& format : kFormats)
        if (*format.pSubtype == subtype) return &format;
    return nullptr;
}

void ConvertToStagingWithKeys(const PixelFormat& format, const KeyProgram& program, const BYTE* sample,
                              BYTE* staging, LONG width, LONG height)
{
    if (!program.Active()) {
        format.pfnToStaging(sample, staging, width, height);
        return;
    }
    if (width <= 0 || height <= 0) return;
    const std::size_t cbStagingRow = StagingRowBytes(width);
    const std::size_t cbSampleRow = format.RowBytes(width);
    const LONG nBandRows = static_cast<LONG>(std::max<std::size_t>(1, kKeyBandBytes / cbStagingRow));
    // Every conversion works row by row, so a band of sample rows converted alone gives the
    // staging rows the whole frame's conversion gives them.
    for (LONG top = 0; top < height; top += nBandRows) {
        const LONG rows = std::min(nBandRows, height - top);
        const LONG stagingRow = format.bTopDown ? height - top - rows : top;
        BYTE* pBand = staging + static_cast<std::size_t>(stagingRow) * cbStagingRow;
        format.pfnToStaging(sample + static_cast<std::size_t>(top) * cbSampleRow, pBand, width, rows);
        ApplyKeys(program, pBand, static_cast<std::size_t>(width) * static_cast<std::size_t>(rows),
                  format.bHasAlpha);
    }
}
