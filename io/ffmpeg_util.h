// Small helpers shared by the FFmpeg-backed reader and writer (only built with FFmpeg).
#pragma once

#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "io/video_format.h"

// The FFmpeg pixel format whose memory layout is exactly that of the packed format.
AVPixelFormat AvPixelFormatOf(PixelLayout format);

// av_strerror as a string.
std::string AvErrorText(int averror);

// The HRESULT that stands for an FFmpeg error code of a file operation.
HRESULT HResultFromAvError(int averror);
