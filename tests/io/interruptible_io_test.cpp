// Opens, reads and writes that wait on their file (a FIFO nobody has opened, a pipe whose
// writer stalls) end when they are interrupted, and only then; the same files still work as
// before when their other end comes. The time bounds are hang detectors, far above the tenth of
// a second an interrupt takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "io/ffmpeg_writer.h"
#include "io/file_source_filter.h"
#include "io/video_file_reader.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using namespace std::chrono_literals;
using orvalen_test::TempDir;

constexpr auto kHang = 10s;
// Enough for the stream's first look (the format reads a few frames ahead to know the stream).
constexpr int kFramesWritten = 40;

std::string MakeFifo(const TempDir& dir, const char* name)
{
    const std::string path = dir / name;
    EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
    return path;
}

// A raw 4:2:0 stream of nFrames frames of 16x16 (YUV4MPEG), as a pipe would carry it.
std::string Y4m(int nFrames)
{
    std::string s = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
    for (int k = 0; k < nFrames; ++k)
        s += "FRAME\n" + std::string(16 * 16 * 3 / 2, static_cast<char>(40 + k));
    return s;
}

// An open of a FIFO that nobody writes waits, and ends once interrupted: by the reader's own
// Interrupt, or by the process-wide stop that inputs watch.
TEST(InterruptibleInput, AnOpenWaitingForAWriterEnds)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string fifo = MakeFifo(dir, "in");
    {
        CVideoFileReader reader;
        auto open = std::async(std::launch::async, [&] { return reader.Open(fifo); });
        EXPECT_EQ(std::future_status::timeout, open.wait_for(300ms)) << "it waits for a writer";
        reader.Interrupt();
        ASSERT_EQ(std::future_status::ready, open.wait_for(kHang));
        EXPECT_TRUE(FAILED(open.get()));
    }
    std::atomic<bool> stop{false};
    SetInputStopFlag(&stop);
    {
        CVideoFileReader reader;
        auto open = std::async(std::launch::async, [&] { return reader.Open(fifo); });
        EXPECT_EQ(std::future_status::timeout, open.wait_for(300ms));
        stop = true;
        ASSERT_EQ(std::future_status::ready, open.wait_for(kHang));
        EXPECT_TRUE(FAILED(open.get()));
    }
    SetInputStopFlag(nullptr);
}

// A pipe whose writer stalls: the frames that came are read, the next read waits, and an
// interrupt ends it as the end of the stream. A writer that comes late to a FIFO is waited for
// and its frames are read whole.
TEST(InterruptibleInput, AReadWaitingOnAStalledPipeEnds)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string fifo = MakeFifo(dir, "in");
    CVideoFileReader reader;
    DecodedFrame frame;
    std::future<HRESULT> open = std::async(std::launch::async, [&] { return reader.Open(fifo); });
    std::future<int> read;
    struct Unblock {  // a failed check must not leave the test waiting on its threads
        CVideoFileReader& reader;
        ~Unblock() { reader.Interrupt(); }
    } unblock{reader};
    std::this_thread::sleep_for(100ms);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string some = Y4m(kFramesWritten);
    ASSERT_EQ(static_cast<ssize_t>(some.size()), ::write(fd, some.data(), some.size()));
    ASSERT_EQ(std::future_status::ready, open.wait_for(kHang)) << "the open did not end";
    ASSERT_EQ(S_OK, open.get()) << reader.LastError();
    read = std::async(std::launch::async, [&] {
        int n = 0;
        while (reader.ReadFrame(&frame) == S_OK) ++n;
        return n;
    });
    EXPECT_EQ(std::future_status::timeout, read.wait_for(500ms)) << "it waits for more";
    reader.Interrupt();
    ASSERT_EQ(std::future_status::ready, read.wait_for(kHang));
    EXPECT_GE(read.get(), kFramesWritten - 1) << "the frames that came whole are read";
    ::close(fd);
}

// An output FIFO that nobody reads: the open waits and ends once interrupted. With a reader,
// the same kind of file is written through and plays.
TEST(InterruptibleOutput, AnMp4IntoAFifo)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const VideoFormat vf{PixelLayout::Rgb32, 16, 16, false, UNITS / 25};
    {
        const std::string fifo = MakeFifo(dir, "nobody.mp4");
        CFFmpegWriter writer;
        auto open = std::async(std::launch::async, [&] { return writer.Open(fifo, vf); });
        EXPECT_EQ(std::future_status::timeout, open.wait_for(300ms)) << "it waits for a reader";
        writer.Interrupt();
        ASSERT_EQ(std::future_status::ready, open.wait_for(kHang));
        EXPECT_TRUE(FAILED(open.get()));
    }
    const std::string fifo = MakeFifo(dir, "read.mp4");
    const std::string copy = dir / "copy.mp4";
    auto reader =
        std::async(std::launch::async, [&] { return orvalen_test::Run("cat " + fifo + " > " + copy); });
    CFFmpegWriter writer;
    ASSERT_EQ(S_OK, writer.Open(fifo, vf)) << writer.LastError();
    for (int k = 0; k < 30; ++k) {
        const std::vector<BYTE> f(PackedFrameBytes(vf), static_cast<BYTE>(k * 8));
        ASSERT_EQ(S_OK, writer.WriteFrame(f.data(), f.size())) << writer.LastError();
    }
    ASSERT_EQ(S_OK, writer.Close()) << writer.LastError();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(kHang));
    EXPECT_EQ("30", orvalen_test::ProbeVideo(copy)["nb_read_frames"]);
}

}  // namespace
