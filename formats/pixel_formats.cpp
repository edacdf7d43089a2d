#include "formats/pixel_formats.h"

#include <array>

#include "formats/conversions.h"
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

// ARGB32 has the staging layout too, its fourth byte being the picture's straight alpha.
const std::array<PixelFormat, 5> kFormats{{
    {&MEDIASUBTYPE_RGB32, "RGB32", 32, Rgb32SampleToStaging, BgraToRgb32},
    {&MEDIASUBTYPE_RGB565, "RGB565", 16, Rgb565SampleToStaging, BgraToRgb565},
    {&MEDIASUBTYPE_RGB24, "RGB24", 24, Rgb24SampleToStaging, BgraToRgb24},
    {&MEDIASUBTYPE_YUY2, "YUY2", 16, Yuy2SampleToStaging, BgraToYuy2},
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
