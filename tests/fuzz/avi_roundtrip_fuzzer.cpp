// The AVI writer's output read back: a format (any of the four layouts, up to 40 x 40, either
// row order) and frames taken from the input are written, and FFmpeg's reading of the file must
// give every frame back exactly, in the writer's layout and row order as the reader delivers it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/avi_writer.h"
#include "io/ffmpeg_log.h"
#include "io/video_file_reader.h"
#include "tests/fuzz/fuzz_input.h"

using orvalen_fuzz::CFuzzInput;

namespace {

std::string ScratchPath()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/orvalen-avi-fuzz-" + std::to_string(getpid()) + ".avi";
}

// The frame as the reader delivers it: RGB bottom-up, YUY2 top-down, rows packed.
std::vector<BYTE> AsDelivered(const VideoFormat& written, const VideoFormat& delivered,
                              std::vector<BYTE> frame)
{
    if (IsBottomUp(written) == IsBottomUp(delivered)) return frame;
    std::vector<BYTE> flipped(frame.size());
    FlipRows(frame.data(), flipped.data(), PackedStride(written), written.nHeight);
    return flipped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    static const bool s_bQuiet = (SetFFmpegLogging(false), true);
    (void)s_bQuiet;
    if (!CVideoFileReader::IsAvailable()) return 0;
    CFuzzInput in(pData, cb);
    static const PixelLayout kLayouts[] = {PixelLayout::Rgb32, PixelLayout::Rgb24, PixelLayout::Rgb565,
                                           PixelLayout::Yuy2};
    VideoFormat vf;
    vf.format = kLayouts[in.Pick(4)];
    vf.nWidth = 1 + static_cast<int>(in.Pick(40));
    if (vf.format == PixelLayout::Yuy2) vf.nWidth += vf.nWidth % 2;
    vf.nHeight = 1 + static_cast<int>(in.Pick(40));
    vf.bTopDown = in.Pick(2) == 1;
    vf.rtFrame = UNITS / (1 + in.Pick(60));
    const int nFrames = 1 + static_cast<int>(in.Pick(4));

    const std::string path = ScratchPath();
    std::vector<std::vector<BYTE>> frames;
    {
        CAviWriter writer;
        if (writer.Open(path, vf) != S_OK) std::abort();
        for (int n = 0; n < nFrames; ++n) {
            std::vector<BYTE> frame(PackedFrameBytes(vf));
            const auto bytes = in.Bytes(frame.size());
            std::copy(bytes.begin(), bytes.end(), frame.begin());
            if (writer.WriteFrame(frame.data(), frame.size()) != S_OK) std::abort();
            frames.push_back(std::move(frame));
        }
        if (writer.Close() != S_OK) std::abort();
    }

    CVideoFileReader reader;
    if (reader.Open(path, vf.format) != S_OK) std::abort();
    const VideoFormat& delivered = reader.Format();
    if (delivered.nWidth != vf.nWidth || delivered.nHeight != vf.nHeight) std::abort();
    for (const std::vector<BYTE>& written : frames) {
        DecodedFrame frame;
        if (reader.ReadFrame(&frame) != S_OK) std::abort();
        if (frame.data != AsDelivered(vf, delivered, written)) std::abort();
    }
    DecodedFrame extra;
    if (reader.ReadFrame(&extra) != S_FALSE) std::abort();
    std::remove(path.c_str());
    return 0;
}
