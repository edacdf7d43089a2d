#include "io/ffmpeg_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "io/frame_writer.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::DecodeWithFFmpeg;
using orvalen_test::ProbeVideo;
using orvalen_test::TempDir;

// Picture k: the top half bright, the bottom half dark, with a pattern that moves with k, in
// the packed layout of the format (so orientation mistakes show).
std::vector<BYTE> MakeFrame(const VideoFormat& vf, int k)
{
    std::vector<BYTE> f(PackedFrameBytes(vf));
    const std::size_t stride = PackedStride(vf);
    for (int row = 0; row < vf.nHeight; ++row) {
        const int y = IsBottomUp(vf) ? vf.nHeight - 1 - row : row;  // picture row
        const int base = y < vf.nHeight / 2 ? 200 : 40;
        for (std::size_t i = 0; i < stride; ++i)
            f[static_cast<std::size_t>(row) * stride + i] = static_cast<BYTE>(
                base + static_cast<int>((i * 7 + static_cast<std::size_t>(y * 3 + k)) % 16));
    }
    return f;
}

// The packed frame in ffmpeg's order (top row first) and layout.
std::vector<BYTE> TopRowFirst(const VideoFormat& vf, const std::vector<BYTE>& f)
{
    if (!IsBottomUp(vf)) return f;
    std::vector<BYTE> out(f.size());
    FlipRows(f.data(), out.data(), PackedStride(vf), vf.nHeight);
    return out;
}

// RGB565 widened to B, G, R, X by repeating the high bits in the low ones, which is exact and
// what FFmpeg's conversion does; the mkv holds the widened values.
std::vector<BYTE> Widen565(const std::vector<BYTE>& f)
{
    std::vector<BYTE> out;
    for (std::size_t i = 0; i + 1 < f.size(); i += 2) {
        const unsigned v = f[i] | (f[i + 1] << 8);
        const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        out.push_back(static_cast<BYTE>(b << 3 | b >> 2));
        out.push_back(static_cast<BYTE>(g << 2 | g >> 4));
        out.push_back(static_cast<BYTE>(r << 3 | r >> 2));
        out.push_back(0xFF);
    }
    return out;
}

struct Case {
    PixelLayout format;
    bool bTopDown;
    const char* ffmpegPixFmt;
};

class MkvLossless : public ::testing::TestWithParam<Case> {};

// FFV1 keeps every picture exactly, whatever the format and orientation written.
TEST_P(MkvLossless, DecodesToTheSamePictures)
{
    REQUIRE_FFMPEG();
    const Case c = GetParam();
    TempDir dir;
    const std::string path = dir / "out.mkv";
    const VideoFormat vf{c.format, 10, 6, c.bTopDown, UNITS / 25};
    std::vector<BYTE> expected;
    {
        std::unique_ptr<CFrameWriter> writer;
        std::string error;
        ASSERT_EQ(S_OK, OpenFrameWriter(path, vf, &writer, &error)) << error;
        EXPECT_NE(std::string::npos, writer->Describe().find("FFV1")) << writer->Describe();
        for (int k = 0; k < 4; ++k) {
            const std::vector<BYTE> f = MakeFrame(vf, k);
            ASSERT_EQ(S_OK, writer->WriteFrame(f.data(), f.size())) << writer->LastError();
            std::vector<BYTE> top = TopRowFirst(vf, f);
            if (c.format == PixelLayout::Rgb565) top = Widen565(top);
            expected.insert(expected.end(), top.begin(), top.end());
        }
        ASSERT_EQ(S_OK, writer->Close()) << writer->LastError();
    }
    auto info = ProbeVideo(path);
    EXPECT_EQ("ffv1", info["codec_name"]);
    EXPECT_EQ("10", info["width"]);
    EXPECT_EQ("6", info["height"]);
    EXPECT_EQ("4", info["nb_read_frames"]);
    EXPECT_EQ("25/1", info["r_frame_rate"]);
    std::vector<BYTE> decoded = DecodeWithFFmpeg(path, c.ffmpegPixFmt);
    ASSERT_EQ(expected.size(), decoded.size());
    if (c.format == PixelLayout::Rgb32 || c.format == PixelLayout::Rgb565)  // the fourth byte is padding
        for (std::size_t i = 3; i < expected.size(); i += 4) decoded[i] = expected[i];
    EXPECT_TRUE(expected == decoded);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, MkvLossless,
    ::testing::Values(Case{PixelLayout::Rgb32, false, "bgr0"}, Case{PixelLayout::Rgb32, true, "bgr0"},
                      Case{PixelLayout::Rgb24, false, "bgr24"}, Case{PixelLayout::Rgb565, false, "bgr0"},
                      Case{PixelLayout::Yuy2, false, "yuyv422"}),
    [](const auto& p) {
        return std::string(PixelFormatName(p.param.format)) + (p.param.bTopDown ? "_topdown" : "_bottomup");
    });

// Narrow frames, where a converter's wide loads run past an exactly sized row: every width from
// 2 to 24 in each format is written and reads back whole. (Reads past the caller's buffer happen
// inside FFmpeg, which no sanitizer sees; the io tests also run under valgrind, which does.)
TEST(MkvNarrowFrames, EveryWidthFrom2To24)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    for (int width = 2; width <= 24; ++width) {
        for (PixelLayout f :
             {PixelLayout::Rgb32, PixelLayout::Rgb24, PixelLayout::Rgb565, PixelLayout::Yuy2}) {
            if (f == PixelLayout::Yuy2 && width % 2 != 0) continue;
            const std::string path = dir / "narrow.mkv";
            const VideoFormat vf{f, width, 4, false, UNITS / 25};
            std::unique_ptr<CFrameWriter> writer;
            std::string error;
            ASSERT_EQ(S_OK, OpenFrameWriter(path, vf, &writer, &error)) << error;
            const std::vector<BYTE> frame = MakeFrame(vf, width);
            ASSERT_EQ(S_OK, writer->WriteFrame(frame.data(), frame.size())) << writer->LastError();
            ASSERT_EQ(S_OK, writer->Close()) << writer->LastError();
            std::vector<BYTE> top = TopRowFirst(vf, frame);
            if (f == PixelLayout::Rgb565) top = Widen565(top);
            std::vector<BYTE> decoded = DecodeWithFFmpeg(path, f == PixelLayout::Yuy2    ? "yuyv422"
                                                               : f == PixelLayout::Rgb24 ? "bgr24"
                                                                                         : "bgr0");
            ASSERT_EQ(top.size(), decoded.size()) << width << " " << PixelFormatName(f);
            if (f == PixelLayout::Rgb32 || f == PixelLayout::Rgb565)
                for (std::size_t i = 3; i < top.size(); i += 4) decoded[i] = top[i];
            EXPECT_TRUE(top == decoded) << width << " " << PixelFormatName(f);
        }
    }
}

// The narrowest frames into both containers, several of them so that the encoders compare
// frames and flush: every frame decodes at its size. Under valgrind (see the io tests' CMake
// file) this is also where uninitialised row padding handed to swscale or the encoders shows.
TEST(NarrowFrames, OneToThreePixelsIntoMp4AndMkv)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const struct {
        PixelLayout format;
        int width, height;
    } cases[] = {{PixelLayout::Rgb32, 1, 1},
                 {PixelLayout::Rgb24, 3, 1},
                 {PixelLayout::Rgb32, 2, 2},
                 {PixelLayout::Rgb565, 1, 3},
                 {PixelLayout::Yuy2, 2, 1}};
    for (const auto& c : cases) {
        for (const char* ext : {".mp4", ".mkv"}) {
            const std::string path = dir / (std::string("narrow") + ext);
            const VideoFormat vf{c.format, c.width, c.height, false, UNITS / 25};
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                                     PixelFormatName(c.format) + ext;
            std::unique_ptr<CFrameWriter> writer;
            std::string error;
            ASSERT_EQ(S_OK, OpenFrameWriter(path, vf, &writer, &error)) << what << ": " << error;
            for (int k = 0; k < 5; ++k) {
                const std::vector<BYTE> frame = MakeFrame(vf, k);
                ASSERT_EQ(S_OK, writer->WriteFrame(frame.data(), frame.size()))
                    << what << ": " << writer->LastError();
            }
            ASSERT_EQ(S_OK, writer->Close()) << what << ": " << writer->LastError();
            auto info = ProbeVideo(path);
            EXPECT_EQ(std::to_string(c.width), info["width"]) << what;
            EXPECT_EQ(std::to_string(c.height), info["height"]) << what;
            EXPECT_EQ("5", info["nb_read_frames"]) << what;
        }
    }
}

// H.264 is lossy: the file must hold the right number of frames at the right size, the right
// way up, close to the pictures written.
TEST(Mp4, HoldsH264FramesTheRightWayUp)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string path = dir / "out.mp4";
    const VideoFormat vf{PixelLayout::Rgb24, 32, 16, false, UNITS / 25};
    std::vector<BYTE> first;
    {
        CFFmpegWriter writer;
        ASSERT_EQ(S_OK, writer.Open(path, vf)) << writer.LastError();
        EXPECT_NE(std::string::npos, writer.Describe().find("MP4")) << writer.Describe();
        for (int k = 0; k < 10; ++k) {
            const std::vector<BYTE> f = MakeFrame(vf, k);
            if (k == 0) first = TopRowFirst(vf, f);
            ASSERT_EQ(S_OK, writer.WriteFrame(f.data(), f.size())) << writer.LastError();
        }
        ASSERT_EQ(S_OK, writer.Close()) << writer.LastError();
    }
    auto info = ProbeVideo(path);
    EXPECT_TRUE(info["codec_name"] == "h264" || info["codec_name"] == "mpeg4") << info["codec_name"];
    EXPECT_EQ("32", info["width"]);
    EXPECT_EQ("16", info["height"]);
    EXPECT_EQ("10", info["nb_read_frames"]);
    const std::vector<BYTE> decoded = DecodeWithFFmpeg(path, "bgr24");
    ASSERT_GE(decoded.size(), first.size());
    long total = 0;
    for (std::size_t i = 0; i < first.size(); ++i) total += std::abs(int{first[i]} - int{decoded[i]});
    EXPECT_LT(total / static_cast<long>(first.size()), 12)
        << "the first picture is far from what was written";
}

TEST(FrameWriterFactory, RefusesUnknownKindsAndUnwritablePlaces)
{
    TempDir dir;
    const VideoFormat vf{PixelLayout::Rgb32, 8, 8, false, UNITS / 30};
    std::unique_ptr<CFrameWriter> writer;
    std::string error;
    EXPECT_EQ(E_INVALIDARG, OpenFrameWriter(dir / "out.webm", vf, &writer, &error));
    EXPECT_NE(std::string::npos, error.find("out.webm")) << error;
    EXPECT_EQ(nullptr, writer);
    if (CFFmpegWriter::IsAvailable()) {
        EXPECT_TRUE(FAILED(OpenFrameWriter(dir / "no/such/out.mkv", vf, &writer, &error)));
        EXPECT_NE(std::string::npos, error.find("out.mkv")) << error;
    }
    ASSERT_EQ(S_OK, OpenFrameWriter(dir / "OUT.AVI", vf, &writer, &error)) << error;
    EXPECT_EQ("uncompressed AVI", writer->Describe());
}

}  // namespace
