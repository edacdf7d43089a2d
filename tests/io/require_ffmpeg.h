// Skips a test that needs FFmpeg: in a build without it, or on a machine without the ffmpeg and
// ffprobe programs that make the clips and check the files.
#pragma once

#include <gtest/gtest.h>

#include "io/video_file_reader.h"
#include "tests/io/media_test_util.h"

#define REQUIRE_FFMPEG()                                                                          \
    do {                                                                                          \
        if (!CVideoFileReader::IsAvailable()) GTEST_SKIP() << "this build has no FFmpeg";         \
        if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed"; \
    } while (0)
