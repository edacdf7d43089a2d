#include "io/ffmpeg_util.h"

extern "C" {
#include <libavutil/error.h>
}

#include "io/frame_writer.h"

AVPixelFormat AvPixelFormatOf(PixelLayout format)
{
    switch (format) {
        case PixelLayout::Rgb32:
            return AV_PIX_FMT_BGR0;  // bytes B, G, R, X
        case PixelLayout::Rgb24:
            return AV_PIX_FMT_BGR24;
        case PixelLayout::Rgb565:
            return AV_PIX_FMT_RGB565LE;
        case PixelLayout::Yuy2:
            return AV_PIX_FMT_YUYV422;
        case PixelLayout::Argb32:
            return AV_PIX_FMT_BGRA;  // bytes B, G, R, A
    }
    return AV_PIX_FMT_BGR0;
}

std::string AvErrorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

HRESULT HResultFromAvError(int averror)
{
    if (averror == AVERROR_INVALIDDATA) return VFW_E_UNKNOWN_FILE_TYPE;
    if (averror == AVERROR_STREAM_NOT_FOUND || averror == AVERROR_DECODER_NOT_FOUND)
        return VFW_E_UNSUPPORTED_STREAM;
    if (averror == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    if (averror < 0 && averror > -4096) return HResultFromErrno(-averror);  // AVERROR(errno)
    return E_FAIL;
}
