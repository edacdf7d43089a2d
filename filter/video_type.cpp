#include "filter/video_type.h"

#include <limits>

bool IsSupportedVideoType(const AM_MEDIA_TYPE& mt)
{
    return mt.formattype == FORMAT_VideoInfo && mt.majortype == MEDIATYPE_Video &&
           FindPixelFormat(mt.subtype) != nullptr;
}

const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat == nullptr || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

bool IsUsableFrameSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height == 0) return false;
    if (height < 0) height = -height;
    // Both are at most 2^31, so their product cannot overflow 64 bits.
    return width * height <= std::numeric_limits<std::int32_t>::max() / 4;
}

bool HasUsableVideoInfo(const AM_MEDIA_TYPE& mt)
{
    const VIDEOINFOHEADER* vih = VideoInfo(mt);
    return vih != nullptr && IsUsableFrameSize(vih->bmiHeader.biWidth, vih->bmiHeader.biHeight);
}
