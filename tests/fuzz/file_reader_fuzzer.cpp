// The file reader against small damaged files: the input is written to a file of its own and
// read as a video, frame by frame, with a rewind. Every frame given out must have the size of
// the format announced; any failure must be an error result, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/ffmpeg_log.h"
#include "io/video_file_reader.h"

namespace {

const std::string& ScratchPath()
{
    static const std::string s_path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/orvalen-reader-fuzz-" + std::to_string(getpid());
    }();
    return s_path;
}

bool WriteScratch(const std::uint8_t* pData, std::size_t cb)
{
    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(pData, 1, cb, f) == cb;
    return std::fclose(f) == 0 && ok;
}

void ReadSome(CVideoFileReader& reader, int nFrames)
{
    for (int n = 0; n < nFrames; ++n) {
        DecodedFrame frame;
        if (reader.ReadFrame(&frame) != S_OK) return;
        if (frame.data.size() != PackedFrameBytes(reader.Format())) std::abort();
        if (frame.rtStop < frame.rtStart) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    if (cb > 256 * 1024) return 0;  // small files: the fuzzer's time goes into variety
    static const bool s_bQuiet = (SetFFmpegLogging(false), true);
    (void)s_bQuiet;
    if (!WriteScratch(pData, cb)) return 0;
    CVideoFileReader reader;
    if (reader.Open(ScratchPath()) == S_OK) {
        // Pictures beyond what the mixer can draw are refused by the tool before any is read;
        // reading them would spend the fuzzer's memory and time on one picture.
        const VideoFormat& vf = reader.Format();
        if (vf.nWidth <= 8192 && vf.nHeight <= 8192) {
            ReadSome(reader, 16);
            if (reader.Rewind() == S_OK) ReadSome(reader, 2);
        }
    }
    std::remove(ScratchPath().c_str());
    return 0;
}
