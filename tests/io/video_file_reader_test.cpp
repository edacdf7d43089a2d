#include "io/video_file_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::DecodeWithFFmpeg;
using orvalen_test::FFmpeg;
using orvalen_test::Quote;
using orvalen_test::TempDir;

// Reads every frame; fails the test on an error.
std::vector<DecodedFrame> ReadAll(CVideoFileReader& reader)
{
    std::vector<DecodedFrame> frames;
    for (;;) {
        DecodedFrame f;
        const HRESULT hr = reader.ReadFrame(&f);
        EXPECT_TRUE(SUCCEEDED(hr)) << reader.LastError();
        if (hr != S_OK) break;
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<BYTE> TopRowFirst(const VideoFormat& vf, const std::vector<BYTE>& f)
{
    if (!IsBottomUp(vf)) return f;
    std::vector<BYTE> out(f.size());
    FlipRows(f.data(), out.data(), PackedStride(vf), vf.nHeight);
    return out;
}

struct Case {
    const char* storedPixFmt;  // the pixel format of the clip's raw video
    PixelLayout expected;      // the closest of the five
    const char* ffmpegPixFmt;  // ffmpeg's name of that layout
};

class ReaderClosestFormat : public ::testing::TestWithParam<Case> {};

// A clip stored in one of the five layouts is delivered in that layout, unchanged, RGB rows
// bottom-up, with the clip's frame times.
TEST_P(ReaderClosestFormat, DeliversTheClipsPixelsAndTimes)
{
    REQUIRE_FFMPEG();
    const Case c = GetParam();
    TempDir dir;
    const std::string clip = dir / "clip.nut";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=34x20:rate=10:duration=0.5 -pix_fmt " +
                       std::string(c.storedPixFmt) + " -c:v rawvideo " + Quote(clip)));
    CVideoFileReader reader;
    ASSERT_EQ(S_OK, reader.Open(clip)) << reader.LastError();
    const VideoFormat vf = reader.Format();
    EXPECT_EQ(c.expected, vf.format);
    EXPECT_EQ(34, vf.nWidth);
    EXPECT_EQ(20, vf.nHeight);
    EXPECT_EQ(1'000'000, vf.rtFrame);

    const std::vector<DecodedFrame> frames = ReadAll(reader);
    ASSERT_EQ(5u, frames.size());
    // The reference converts as the reader does (swscale's fast unscaled converters).
    const std::vector<BYTE> reference = DecodeWithFFmpeg(clip, c.ffmpegPixFmt, "-sws_flags fast_bilinear");
    ASSERT_EQ(5 * PackedFrameBytes(vf), reference.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * 1'000'000, frames[i].rtStart);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i + 1) * 1'000'000, frames[i].rtStop);
        const std::vector<BYTE> top = TopRowFirst(vf, frames[i].data);
        EXPECT_TRUE(std::equal(top.begin(), top.end(), reference.begin() + static_cast<long>(i * top.size())))
            << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FiveLayouts, ReaderClosestFormat,
                         ::testing::Values(Case{"bgr0", PixelLayout::Rgb32, "bgr0"},
                                           Case{"bgr24", PixelLayout::Rgb24, "bgr24"},
                                           Case{"rgb565le", PixelLayout::Rgb565, "rgb565le"},
                                           Case{"yuyv422", PixelLayout::Yuy2, "yuyv422"},
                                           Case{"yuv420p", PixelLayout::Yuy2, "yuyv422"},
                                           Case{"rgb24", PixelLayout::Rgb24, "bgr24"},
                                           Case{"bgra", PixelLayout::Argb32, "bgra"},
                                           Case{"rgba", PixelLayout::Argb32, "bgra"},
                                           Case{"yuva420p", PixelLayout::Argb32, "bgra"}),
                         [](const auto& p) { return std::string(p.param.storedPixFmt); });

// A PNG with a transparent hole and a half-transparent band comes out as ARGB32 with that alpha.
TEST(Reader, APngWithAlphaKeepsIt)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string png = dir / "hole.png";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i \"color=c=red:size=16x8,format=rgba,geq=r=255:g=0:b=0:"
               "a='if(between(X\\,4\\,7)*between(Y\\,2\\,5)\\,0\\,if(gte(X\\,12)\\,128\\,255))'\" "
               "-frames:v 1 " +
               Quote(png)));
    CVideoFileReader reader;
    ASSERT_EQ(S_OK, reader.Open(png)) << reader.LastError();
    const VideoFormat vf = reader.Format();
    ASSERT_EQ(PixelLayout::Argb32, vf.format);
    const std::vector<DecodedFrame> frames = ReadAll(reader);
    ASSERT_FALSE(frames.empty());
    const std::vector<BYTE> top = TopRowFirst(vf, frames[0].data);
    const auto alphaAt = [&](int x, int y) { return top[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
    EXPECT_EQ(alphaAt(5, 3), 0);
    EXPECT_EQ(alphaAt(13, 0), 128);
    EXPECT_EQ(alphaAt(0, 0), 255);
    EXPECT_EQ(top[2], 255);  // red
}

// 4:2:0 clips of sizes at the edges of the reader's direct YUY2 path (rows shorter than one
// vector step, widths between steps, a full 1080p frame) and of odd heights, which it leaves to
// swscale, give exactly the bytes of swscale's conversion, frame after frame.
TEST(Reader, Yuv420ToYuy2MatchesSwscaleAtEverySize)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    for (const char* size : {"2x1", "2x3", "30x5", "32x2", "34x9", "66x7", "1920x1080"}) {
        const std::string clip = dir / (std::string(size) + ".nut");
        // Noise on every plane, so that no two neighbouring bytes agree by chance.
        ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=" + std::string(size) +
                           ":rate=10:duration=0.2 -vf format=yuv420p,noise=alls=60:allf=t -c:v rawvideo " +
                           Quote(clip)));
        CVideoFileReader reader;
        ASSERT_EQ(S_OK, reader.Open(clip)) << reader.LastError();
        ASSERT_EQ(PixelLayout::Yuy2, reader.Format().format) << size;
        const std::vector<DecodedFrame> frames = ReadAll(reader);
        ASSERT_EQ(2u, frames.size()) << size;
        const std::vector<BYTE> reference = DecodeWithFFmpeg(clip, "yuyv422", "-sws_flags fast_bilinear");
        const std::size_t cb = PackedFrameBytes(reader.Format());
        ASSERT_EQ(2 * cb, reference.size()) << size;
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(std::equal(frames[i].data.begin(), frames[i].data.end(),
                                   reference.begin() + static_cast<long>(i * cb)))
                << size << ", frame " << i;
    }
}

// A format asked for is delivered whatever the clip holds; ffmpeg's own conversion is the
// reference within one step of rounding.
TEST(Reader, ConvertsToTheFormatAskedFor)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.mkv";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=32x16:rate=25:duration=0.2 -pix_fmt yuv420p -c:v ffv1 " +
                       Quote(clip)));
    for (PixelLayout f : {PixelLayout::Rgb24, PixelLayout::Rgb32}) {
        CVideoFileReader reader;
        ASSERT_EQ(S_OK, reader.Open(clip, f)) << reader.LastError();
        const std::vector<DecodedFrame> frames = ReadAll(reader);
        ASSERT_EQ(5u, frames.size());
        const std::vector<BYTE> reference =
            DecodeWithFFmpeg(clip, f == PixelLayout::Rgb24 ? "bgr24" : "bgr0");
        const std::vector<BYTE> top = TopRowFirst(reader.Format(), frames[0].data);
        ASSERT_LE(top.size(), reference.size());
        int worst = 0;
        for (std::size_t i = 0; i < top.size(); ++i) {
            if (f == PixelLayout::Rgb32 && i % 4 == 3) continue;
            worst = std::max(worst, std::abs(int{top[i]} - int{reference[i]}));
        }
        EXPECT_LE(worst, 1) << PixelFormatName(f);
    }
}

TEST(Reader, ReportsFilesItCannotPlay)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    CVideoFileReader missing;
    EXPECT_EQ(STG_E_FILENOTFOUND, missing.Open(dir / "missing.mp4"));
    EXPECT_NE(std::string::npos, missing.LastError().find("missing.mp4")) << missing.LastError();

    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(FFmpeg("-f lavfi -i sine=duration=0.2 " + Quote(audio)));
    CVideoFileReader audioOnly;
    EXPECT_EQ(VFW_E_UNSUPPORTED_STREAM, audioOnly.Open(audio));
    EXPECT_NE(std::string::npos, audioOnly.LastError().find("no video stream")) << audioOnly.LastError();

    // A connection refused is a read failure, not a write failure: the port was free a moment ago.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddress = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &cbAddress));
    close(listener);
    CVideoFileReader refused;
    EXPECT_EQ(STG_E_READFAULT, refused.Open("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))))
        << refused.LastError();

    const std::string junk = dir / "notes.txt";
    orvalen_test::WriteFileBytes(junk, std::vector<std::uint8_t>(100, 'x'));
    CVideoFileReader unknown;
    EXPECT_EQ(VFW_E_UNKNOWN_FILE_TYPE, unknown.Open(junk)) << unknown.LastError();

    const std::string odd = dir / "odd.nut";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=33x8:rate=10:duration=0.1 -pix_fmt yuv420p -c:v rawvideo " +
                       Quote(odd)));
    CVideoFileReader yuy2;
    EXPECT_EQ(E_INVALIDARG, yuy2.Open(odd, PixelLayout::Yuy2));
    CVideoFileReader closest;
    ASSERT_EQ(S_OK, closest.Open(odd));
    EXPECT_EQ(PixelLayout::Rgb32, closest.Format().format) << "odd-width YUV cannot be YUY2";
}

// After a rewind the same pictures come again, on a timeline that goes on rising.
TEST(Reader, RewindRepeatsThePicturesWithLaterTimes)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.nut";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=16x16:rate=10:duration=0.3 -pix_fmt bgr24 -c:v rawvideo " +
                       Quote(clip)));
    CVideoFileReader reader;
    ASSERT_EQ(S_OK, reader.Open(clip));
    const std::vector<DecodedFrame> first = ReadAll(reader);
    ASSERT_EQ(3u, first.size());
    ASSERT_EQ(S_OK, reader.Rewind()) << reader.LastError();
    const std::vector<DecodedFrame> second = ReadAll(reader);
    ASSERT_EQ(3u, second.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(first[i].data == second[i].data) << i;
        EXPECT_EQ(first[i].rtStart + 3'000'000, second[i].rtStart) << i;
    }
}

// Narrow frames are where a converter's wide stores run past a row, and past a buffer sized
// exactly: every width from 2 to 24 in each format comes out whole and equal to ffmpeg's own
// conversion. (The overrun lands in heap memory FFmpeg does not own; the io tests also run under
// valgrind, which sees such writes inside an uninstrumented library.)
TEST(Reader, NarrowFramesInEveryFormat)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    for (int width = 2; width <= 24; ++width) {
        const std::string clip = dir / ("w" + std::to_string(width) + ".mkv");
        ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=640x64:rate=10 -vf scale=" + std::to_string(width) +
                           ":8 -pix_fmt yuv420p -t 0.2 -c:v ffv1 " + Quote(clip)));
        for (PixelLayout f :
             {PixelLayout::Rgb32, PixelLayout::Rgb24, PixelLayout::Rgb565, PixelLayout::Yuy2}) {
            if (f == PixelLayout::Yuy2 && width % 2 != 0) continue;
            CVideoFileReader reader;
            ASSERT_EQ(S_OK, reader.Open(clip, f)) << reader.LastError();
            const std::vector<DecodedFrame> frames = ReadAll(reader);
            ASSERT_EQ(2u, frames.size()) << width << " " << PixelFormatName(f);
            for (const DecodedFrame& frame : frames)
                ASSERT_EQ(PackedFrameBytes(reader.Format()), frame.data.size());
        }
        // The picture itself, against ffmpeg's conversion of the same frame.
        CVideoFileReader reader;
        ASSERT_EQ(S_OK, reader.Open(clip, PixelLayout::Rgb24)) << reader.LastError();
        DecodedFrame frame;
        ASSERT_EQ(S_OK, reader.ReadFrame(&frame)) << reader.LastError();
        const std::vector<BYTE> reference = DecodeWithFFmpeg(clip, "bgr24");
        const std::vector<BYTE> top = TopRowFirst(reader.Format(), frame.data);
        ASSERT_LE(top.size(), reference.size());
        int worst = 0;
        for (std::size_t i = 0; i < top.size(); ++i)
            worst = std::max(worst, std::abs(int{top[i]} - int{reference[i]}));
        EXPECT_LE(worst, 1) << "width " << width;
    }
}

// A decoder on several threads gives the very pictures and times of one on a single thread, for
// frame threads (H.264 with B-frames) as for a codec that has none (FFV1 decodes slices).
TEST(Reader, DecoderThreadsGiveTheSamePictures)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    for (const char* codec : {"-c:v libx264 -bf 3 clip.mp4", "-c:v ffv1 -slices 4 clip.mkv"}) {
        const std::string name = std::string(codec).substr(std::string(codec).rfind(' ') + 1);
        ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -pix_fmt yuv420p " +
                           std::string(codec).substr(0, std::string(codec).rfind(' ') + 1) +
                           Quote(dir / name)));
        CVideoFileReader one, four;
        ASSERT_EQ(S_OK, one.Open(dir / name, std::nullopt, 1)) << one.LastError();
        ASSERT_EQ(S_OK, four.Open(dir / name, std::nullopt, 4)) << four.LastError();
        EXPECT_EQ(1, one.DecoderThreads());
        EXPECT_EQ(4, four.DecoderThreads());
        const std::vector<DecodedFrame> a = ReadAll(one), b = ReadAll(four);
        ASSERT_EQ(60u, a.size()) << name;
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(a[i].data == b[i].data) << name << ": frame " << i;
            EXPECT_EQ(a[i].rtStart, b[i].rtStart) << name << ": frame " << i;
        }
    }
}

// ---- Times that jump ----

struct JumpCase {
    const char* name;
    // Shell commands that make clip.<ext> in the current folder: a 3 s clip at 30 fps whose times
    // jump after 1.5 s.
    const char* make;
    const char* file;
    int nJump;  // the sign of the jump: +1 forward, -1 back, 0 none
};

// The halves are made by the ffmpeg command line given ($F); a jump forward by ten hours in an
// .mp4 lies in one frame's stored length, one in an .mkv in the second half's times; a transport
// stream cut together from two recordings goes back.
const JumpCase kJumpCases[] = {
    {"NoJump", "$F -c:v libx264 -bf 0 clip.mp4", "clip.mp4", 0},
    {"TenHoursForwardInAnMp4",
     "$F -c:v libx264 -bf 0 a.mp4 && ffmpeg -v error -i a.mp4 -c copy "
     "-bsf:v 'setts=ts=if(gte(N\\,45)\\,TS+36000/TB\\,TS)' clip.mp4",
     "clip.mp4", 1},
    {"TwentySecondsForwardInAnMkv",
     "$F -c:v ffv1 a.mkv && ffmpeg -v error -i a.mkv -c copy -bsf:v "
     "'setts=ts=if(gte(N\\,45)\\,TS+20/TB\\,TS)' "
     "clip.mkv",
     "clip.mkv", 1},
    {"BackInATransportStream", "$H -output_ts_offset 10 a.ts && $H b.ts && cat a.ts b.ts > clip.ts",
     "clip.ts", -1},
};

class TimeJumps : public ::testing::TestWithParam<JumpCase> {};

// Whatever the times do, the frames keep the clip's pace: each starts one frame time after the
// one before, the rate is the clip's, and the stated length is the frames' own.
TEST_P(TimeJumps, FramesKeepTheirPaceAndTheJumpIsKept)
{
    REQUIRE_FFMPEG();
    const JumpCase& c = GetParam();
    TempDir dir;
    const std::string whole =
        "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30:duration=3 -pix_fmt yuv420p";
    const std::string half =
        "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30:duration=1.5 -c:v mpeg2video -bf 0 -f mpegts";
    const std::string command = "cd " + Quote(dir / "") + " && F=" + Quote(whole) + " && H=" + Quote(half) +
                                " && eval " + Quote(c.make) + " >/dev/null 2>&1";
    ASSERT_EQ(0, orvalen_test::Run(command)) << command;

    CVideoFileReader reader;
    ASSERT_EQ(S_OK, reader.Open(dir / c.file)) << reader.LastError();
    EXPECT_EQ(UNITS / 30, reader.Format().rtFrame);
    const std::vector<DecodedFrame> frames = ReadAll(reader);
    ASSERT_EQ(90u, frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(i) * UNITS / 30, static_cast<double>(frames[i].rtStart), 5000.0)
            << "frame " << i;
        EXPECT_NEAR(UNITS / 30, frames[i].rtStop - frames[i].rtStart, 5000) << "frame " << i;
    }
    const std::optional<TimeJump> jump = reader.FirstTimeJump();
    if (c.nJump == 0) {
        EXPECT_FALSE(jump.has_value());
        EXPECT_NEAR(3.0, static_cast<double>(reader.Duration()) / UNITS, 0.05);
        return;
    }
    ASSERT_TRUE(jump.has_value());
    EXPECT_EQ(c.nJump, jump->rtBy > 0 ? 1 : -1);
    EXPECT_NEAR(1.5, static_cast<double>(jump->rtAt) / UNITS, 0.1);
    // The stated length spans the times: a jump forward is taken out of it.
    if (c.nJump > 0) {
        EXPECT_NEAR(3.0, static_cast<double>(reader.Duration()) / UNITS, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, TimeJumps, ::testing::ValuesIn(kJumpCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
