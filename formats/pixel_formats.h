// The table of the five pixel formats that the mixer's pins deal in, in the order in which they
// are offered: RGB32, RGB565, RGB24, YUY2, ARGB32. Every format is described once here (subtype, bits per
// pixel, row length, the conversion into a staging frame and the one from a rendered frame), so
// that the pins, the compositor and the tests all work from the same descriptor.
#pragma once

#include <cstddef>
#include <span>

#include "platform/com/guid.h"
#include "platform/com/types.h"

// Converts a whole sample of the format (rows packed, width x bytes per pixel apart, in the
// sample's own row order) into a staging frame of width x height pixels (rows width x 4 apart).
using PfnConvertToStaging = void (*)(const BYTE* sample, BYTE* staging, LONG width, LONG height);

// Converts a blue-green-red-X frame (rows srcPitch bytes apart) into rows of the format
// dstStride bytes apart, in the same row order.
using PfnConvertFromBgrx = void (*)(const BYTE* src, LONG srcPitch, LONG width, LONG height, BYTE* dst,
                                    LONG dstStride);

struct PixelFormat {
    const GUID* pSubtype;  // one of the MEDIASUBTYPE_ constants (static storage)
    const char* pszName;   // "RGB32", "RGB565", "RGB24", "YUY2" or "ARGB32"
    WORD nBitsPerPixel;    // biBitCount of the format: 32, 16, 24, 16, 32
    PfnConvertToStaging pfnToStaging;
    PfnConvertFromBgrx pfnFromBgrx;
    // The staging frame's fourth byte is the picture's alpha (ARGB32). Such an input is drawn
    // with that alpha; an output never takes this format (it is offered as RGB32 instead).
    bool bHasAlpha = false;
    // The sample's rows run top-down (YUY2): its first row becomes the staging frame's last.
    bool bTopDown = false;

    // Bytes of one packed row of `width` pixels: width x bits per pixel / 8, not rounded up to a
    // multiple of 4 (the pins read and write rows without gaps).
    std::size_t RowBytes(LONG width) const;
    // Bytes of a packed frame: RowBytes(width) x height.
    std::size_t FrameBytes(LONG width, LONG height) const;
};

// The five formats in offer order.
std::span<const PixelFormat> SupportedPixelFormats();

// The descriptor of a subtype, or nullptr for any other subtype.
const PixelFormat* FindPixelFormat(REFGUID subtype);

struct KeyProgram;

// pfnToStaging followed by ApplyKeys over the staging frame (the picture's alpha multiplied for
// a format with alpha), the same bytes, but done a band of rows at a time so that the keys read
// the pixels the conversion has just written while they are still in the cache. Without an
// active program it is pfnToStaging alone.
void ConvertToStagingWithKeys(const PixelFormat& format, const KeyProgram& program, const BYTE* sample,
                              BYTE* staging, LONG width, LONG height);

// Rows of a staging frame or of a blue-green-red-X frame: width x 4 bytes.
inline std::size_t StagingRowBytes(LONG width)
{
    return width > 0 ? static_cast<std::size_t>(width) * 4 : 0;
}
