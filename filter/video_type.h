// Checks of the video media types that both pin kinds deal in.
#pragma once

#include <cstdint>

#include "formats/pixel_formats.h"
#include "platform/media/media_types.h"

// Major type video, format type FORMAT_VideoInfo and one of the four supported subtypes.
bool IsSupportedVideoType(const AM_MEDIA_TYPE& mt);

// Whether the type carries a format block at all.
inline bool HasFormatBlock(const AM_MEDIA_TYPE& mt)
{
    return mt.pbFormat != nullptr && mt.cbFormat != 0;
}

// The VIDEOINFOHEADER of a type whose format block holds a whole one, else null.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& mt);

// A frame the mixer can hold: width above 0, height not 0, and width x |height| x 4 bytes (a
// frame in the widest format, the size of a staging frame and of an output buffer) fitting in a
// signed 32-bit count, so that every size and pitch derived from it fits too.
bool IsUsableFrameSize(std::int64_t width, std::int64_t height);

// A format block that is a whole VIDEOINFOHEADER of a usable frame size.
bool HasUsableVideoInfo(const AM_MEDIA_TYPE& mt);

// |biHeight| without overflow for the most negative value.
inline std::int64_t AbsHeight(LONG biHeight)
{
    return biHeight < 0 ? -static_cast<std::int64_t>(biHeight) : biHeight;
}
