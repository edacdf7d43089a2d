// The description of an uncompressed video stream that io/ readers and writers share, and its
// mapping to and from the framework's media types.
//
// Frames handed between io/ classes are packed: consecutive rows follow one another without
// padding (bits per pixel / 8 x width bytes per row), in the orientation the format names. RGB
// frames are bottom-up (first row in memory is the bottom of the picture) unless bTopDown is
// set; YUY2 frames are always top-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/media/media_types.h"

// Argb32: blue, green, red and straight alpha, for pictures that carry alpha of their own.
enum class PixelLayout { Rgb32, Rgb24, Rgb565, Yuy2, Argb32 };

struct VideoFormat {
    PixelLayout format = PixelLayout::Rgb32;
    int nWidth = 0;                       // pixels, > 0
    int nHeight = 0;                      // pixels, > 0 (orientation is in bTopDown)
    bool bTopDown = false;                // RGB only; YUY2 is top-down by definition and ignores the flag
    REFERENCE_TIME rtFrame = UNITS / 30;  // duration of one frame, 100 ns units
};

// A frame rate as a reduced fraction num / den frames per second.
struct FrameRate {
    std::int64_t num = 30;
    std::int64_t den = 1;
};

int BitsPerPixel(PixelLayout format);
const char* PixelFormatName(PixelLayout format);  // "rgb32", "rgb24", "rgb565", "yuy2"
std::optional<PixelLayout> ParsePixelFormat(std::string_view name);
const GUID& SubtypeOf(PixelLayout format);

// Bytes per packed row and per packed frame.
std::size_t PackedStride(const VideoFormat& vf);
std::size_t PackedFrameBytes(const VideoFormat& vf);

// Whether rows are stored bottom row first (RGB bottom-up); YUY2 never is.
bool IsBottomUp(const VideoFormat& vf);

// The rate a frame duration stands for: whole rates (25, 30, 60 ...) and the NTSC rates
// (30000/1001 ...) are recognised from their rounded 100 ns durations; anything else is the
// exact fraction UNITS / rtFrame.
FrameRate RateFromFrameTime(REFERENCE_TIME rtFrame);

// The audio sample that the start of frame nFrame (nFrame >= 0) falls in, at nSampleRate samples
// a second, for frames of rtFrame: counted with the exact rate the frame time
// stands for (RateFromFrameTime), so that 60 frames at 30 fps start sample 96000 although their
// rounded 100 ns times add up to 19999980 units.
std::int64_t AudioSampleAtFrame(std::int64_t nFrame, REFERENCE_TIME rtFrame, int nSampleRate);

// The longest frame time a rate gives: slower rates (a file may announce any) are taken as one
// frame an hour, so frame times and their running sums stay far inside REFERENCE_TIME.
inline constexpr REFERENCE_TIME kLongestFrameTime = REFERENCE_TIME{3600} * UNITS;

// UNITS * den / num rounded to 100 ns, within 1 .. kLongestFrameTime, for any positive num and
// den (a rate of num / den frames per second); 1/30 s for a rate that is not positive.
REFERENCE_TIME FrameTimeFromRate(std::int64_t num, std::int64_t den);

// Reads a VIDEOINFOHEADER media type of one of the four subtypes. Fails with
// VFW_E_INVALIDMEDIATYPE when the type is not video with a VIDEOINFOHEADER format block, with
// VFW_E_INVALIDSUBTYPE for another subtype, and E_INVALIDARG for a zero or odd-for-YUY2 size.
[[nodiscard]] HRESULT VideoFormatFromMediaType(const AM_MEDIA_TYPE& mt, VideoFormat* pvf);

// Fills *pmt with a Video / VIDEOINFOHEADER type for the format; the format block is allocated
// with CoTaskMemAlloc and belongs to the caller. E_OUTOFMEMORY leaves *pmt untouched.
[[nodiscard]] HRESULT MediaTypeFromVideoFormat(const VideoFormat& vf, AM_MEDIA_TYPE* pmt);

// "rgb32 640x480 bottom-up 30 fps" for messages and --verbose.
std::string DescribeVideoFormat(const VideoFormat& vf);

// Copies a packed frame, reversing the row order (bottom-up <-> top-down).
void FlipRows(const BYTE* src, BYTE* dst, std::size_t cbStride, int nRows);
