#include "io/avi_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/io/media_test_util.h"

namespace {

using orvalen_test::DecodeWithFFmpeg;
using orvalen_test::ProbeVideo;
using orvalen_test::TempDir;

// A packed frame whose bytes differ from frame to frame and from row to row.
std::vector<BYTE> MakeFrame(const VideoFormat& vf, int index)
{
    std::vector<BYTE> f(PackedFrameBytes(vf));
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(index + 1);
    for (std::size_t i = 0; i < f.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        f[i] = static_cast<BYTE>(x);
        // ffmpeg may read the fourth byte of RGB32 as alpha or as padding: keep it opaque.
        if (vf.format == PixelLayout::Rgb32 && i % 4 == 3) f[i] = 0xFF;
    }
    return f;
}

// The frame as ffmpeg hands it out: top row first.
std::vector<BYTE> TopRowFirst(const VideoFormat& vf, const std::vector<BYTE>& f)
{
    if (!IsBottomUp(vf)) return f;
    std::vector<BYTE> out(f.size());
    FlipRows(f.data(), out.data(), PackedStride(vf), vf.nHeight);
    return out;
}

const char* FFmpegPixFmt(PixelLayout f)
{
    switch (f) {
        case PixelLayout::Rgb32:
            return "bgra";
        case PixelLayout::Rgb24:
            return "bgr24";
        case PixelLayout::Rgb565:
            return "rgb565le";
        case PixelLayout::Yuy2:
            return "yuyv422";
        case PixelLayout::Argb32:
            return "bgra";
    }
    return "";
}

struct Case {
    PixelLayout format;
    int width;
    int height;
    bool bTopDown;
    const char* probedPixFmt;
};

class AviWriterFormats : public ::testing::TestWithParam<Case> {};

// Every format and orientation is readable by ffprobe/ffmpeg and decodes to exactly the frames
// written; odd widths exercise the 4-byte row padding of RGB24 and RGB565.
TEST_P(AviWriterFormats, FFmpegReadsBackTheExactFrames)
{
    if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    const Case c = GetParam();
    TempDir dir;
    const std::string path = dir / "out.avi";
    VideoFormat vf{c.format, c.width, c.height, c.bTopDown, UNITS / 25};
    std::vector<BYTE> expected;
    {
        CAviWriter writer;
        ASSERT_EQ(S_OK, writer.Open(path, vf)) << writer.LastError();
        for (int i = 0; i < 3; ++i) {
            const std::vector<BYTE> f = MakeFrame(vf, i);
            ASSERT_EQ(S_OK, writer.WriteFrame(f.data(), f.size())) << writer.LastError();
            const std::vector<BYTE> top = TopRowFirst(vf, f);
            expected.insert(expected.end(), top.begin(), top.end());
        }
        ASSERT_EQ(S_OK, writer.Close()) << writer.LastError();
        EXPECT_EQ(3, writer.FramesWritten());
    }
    auto info = ProbeVideo(path);
    EXPECT_EQ(std::to_string(c.width), info["width"]);
    EXPECT_EQ(std::to_string(c.height), info["height"]);
    EXPECT_EQ(c.probedPixFmt, info["pix_fmt"]);
    EXPECT_EQ("3", info["nb_read_frames"]);
    EXPECT_EQ("25/1", info["r_frame_rate"]);
    const std::vector<BYTE> decoded = DecodeWithFFmpeg(path, FFmpegPixFmt(c.format));
    ASSERT_EQ(expected.size(), decoded.size());
    EXPECT_TRUE(expected == decoded) << "the decoded frames differ from the frames written";
}

INSTANTIATE_TEST_SUITE_P(AllFormats, AviWriterFormats,
                         ::testing::Values(Case{PixelLayout::Rgb32, 5, 3, false, "bgra"},
                                           Case{PixelLayout::Rgb32, 4, 3, true, "bgra"},
                                           Case{PixelLayout::Rgb24, 5, 3, false, "bgr24"},
                                           Case{PixelLayout::Rgb24, 7, 2, true, "bgr24"},
                                           Case{PixelLayout::Rgb565, 5, 3, false, "rgb565le"},
                                           Case{PixelLayout::Rgb565, 6, 3, true, "rgb565le"},
                                           Case{PixelLayout::Yuy2, 6, 4, false, "yuyv422"}),
                         [](const auto& p) {
                             return std::string(PixelFormatName(p.param.format)) +
                                    (p.param.bTopDown ? "_topdown" : "_bottomup") + "_" +
                                    std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

std::uint32_t Rd32(const std::vector<BYTE>& b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The RIFF types at the top level of the file, in order.
std::vector<std::string> TopLevelRiffs(const std::vector<BYTE>& file)
{
    std::vector<std::string> types;
    std::size_t at = 0;
    while (at + 12 <= file.size() && std::memcmp(file.data() + at, "RIFF", 4) == 0) {
        types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 8), 4);
        at += 8 + Rd32(file, at + 4);
    }
    EXPECT_EQ(file.size(), at) << "RIFF sizes do not add up to the file size";
    return types;
}

// Files beyond one RIFF continue in AVIX RIFFs with their own ix00 indexes; readers that follow
// the super index see every frame in order.
TEST(AviWriterOpenDml, FramesBeyondTheFirstRiffStayReadable)
{
    if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir dir;
    const std::string path = dir / "long.avi";
    const VideoFormat vf{PixelLayout::Rgb24, 16, 8, false, UNITS / 30};
    std::vector<BYTE> expected;
    constexpr int kFrames = 40;
    {
        CAviWriter writer;
        writer.SetRiffLimitForTesting(4096);  // about ten frames of 392 bytes per RIFF
        ASSERT_EQ(S_OK, writer.Open(path, vf)) << writer.LastError();
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<BYTE> f = MakeFrame(vf, i);
            ASSERT_EQ(S_OK, writer.WriteFrame(f.data(), f.size()));
            const std::vector<BYTE> top = TopRowFirst(vf, f);
            expected.insert(expected.end(), top.begin(), top.end());
        }
        ASSERT_EQ(S_OK, writer.Close()) << writer.LastError();
    }
    const std::vector<std::string> riffs = TopLevelRiffs(orvalen_test::ReadFileBytes(path));
    ASSERT_GE(riffs.size(), 4u);
    EXPECT_EQ("AVI ", riffs[0]);
    for (std::size_t i = 1; i < riffs.size(); ++i) EXPECT_EQ("AVIX", riffs[i]);

    auto info = ProbeVideo(path);
    EXPECT_EQ(std::to_string(kFrames), info["nb_read_frames"]);
    EXPECT_TRUE(expected == DecodeWithFFmpeg(path, "bgr24"));
}

// When the header has no room for another RIFF, the writer refuses the frame with a clear error
// and still leaves a finished file holding the frames so far.
TEST(AviWriterOpenDml, FullSuperIndexRefusesMoreFramesAndKeepsTheFile)
{
    if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir dir;
    const std::string path = dir / "full.avi";
    const VideoFormat vf{PixelLayout::Rgb32, 8, 8, false, UNITS / 30};
    int written = 0;
    {
        CAviWriter writer;
        writer.SetRiffLimitForTesting(1024);
        writer.SetSuperIndexSizeForTesting(2);
        ASSERT_EQ(S_OK, writer.Open(path, vf));
        HRESULT hr = S_OK;
        for (int i = 0; i < 100 && hr == S_OK; ++i) {
            const std::vector<BYTE> f = MakeFrame(vf, i);
            hr = writer.WriteFrame(f.data(), f.size());
            if (hr == S_OK) ++written;
        }
        EXPECT_EQ(STG_E_MEDIUMFULL, hr);
        EXPECT_NE(std::string::npos, writer.LastError().find("largest size")) << writer.LastError();
    }  // the destructor finalises
    EXPECT_GT(written, 1);
    EXPECT_EQ(std::to_string(written), ProbeVideo(path)["nb_read_frames"]);
}

// A full disk (the file cannot grow beyond a limit) ends the writing with STG_E_MEDIUMFULL, and
// the file is still finalised: its header counts and indexes name exactly the frames that made
// it whole, which decode to the frames written. Large frames meet the limit while being
// written; small ones all fit, and it is the indexes that find no room at the end, so a few
// last frames are given up for them.
TEST(AviWriterErrors, FullDiskLeavesAReadableFileOfTheFramesThatMadeIt)
{
    if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir dir;
    struct {
        const char* name;
        VideoFormat vf;
        int nFrames;
        int nMinKept;
        int nMaxKept;
    } cases[] = {
        {"large", {PixelLayout::Rgb32, 640, 480, false, UNITS / 30}, 8, 3, 3},
        {"small", {PixelLayout::Rgb24, 15, 16, false, UNITS / 30}, 200, 150, 199},
    };
    for (const auto& c : cases) {
        const std::string full = dir / (std::string(c.name) + "-unlimited.avi");
        {
            CAviWriter writer;
            ASSERT_EQ(S_OK, writer.Open(full, c.vf));
            for (int i = 0; i < c.nFrames; ++i) {
                const std::vector<BYTE> f = MakeFrame(c.vf, i);
                ASSERT_EQ(S_OK, writer.WriteFrame(f.data(), f.size()));
            }
            ASSERT_EQ(S_OK, writer.Close());
        }
        const auto cbFull = std::filesystem::file_size(full);
        const std::uint64_t cbFrame = PackedFrameBytes(c.vf);
        // Large: room for the header and three and a half frames. Small: room for all but the
        // last 100 bytes of the complete file, which the indexes need.
        const std::uint64_t limit = std::string(c.name) == "large" ? 3 * cbFrame + cbFrame / 2 : cbFull - 100;

        const std::string path = dir / (std::string(c.name) + ".avi");
        CAviWriter writer;
        writer.SetFileLimitForTesting(limit);
        ASSERT_EQ(S_OK, writer.Open(path, c.vf));
        HRESULT hr = S_OK;
        for (int i = 0; i < c.nFrames && hr == S_OK; ++i) {
            const std::vector<BYTE> f = MakeFrame(c.vf, i);
            hr = writer.WriteFrame(f.data(), f.size());
        }
        if (hr != S_OK) {
            EXPECT_EQ(STG_E_MEDIUMFULL, hr) << c.name;
            const std::vector<BYTE> f = MakeFrame(c.vf, 0);
            EXPECT_EQ(STG_E_MEDIUMFULL, writer.WriteFrame(f.data(), f.size())) << "later frames are refused";
        }
        EXPECT_EQ(STG_E_MEDIUMFULL, writer.Close()) << c.name;
        EXPECT_NE(std::string::npos, writer.LastError().find(path)) << writer.LastError();
        EXPECT_LE(std::filesystem::file_size(path), limit);

        const int kept = static_cast<int>(writer.FramesWritten());
        EXPECT_GE(kept, c.nMinKept) << c.name;
        EXPECT_LE(kept, c.nMaxKept) << c.name;
        auto info = ProbeVideo(path);
        EXPECT_EQ(std::to_string(kept), info["nb_read_frames"]) << c.name;
        EXPECT_EQ(std::to_string(kept), info["nb_frames"]) << c.name << ": the header's count";
        std::vector<BYTE> expected;
        for (int i = 0; i < kept; ++i) {
            const std::vector<BYTE> f = TopRowFirst(c.vf, MakeFrame(c.vf, i));
            expected.insert(expected.end(), f.begin(), f.end());
        }
        EXPECT_TRUE(expected == DecodeWithFFmpeg(path, FFmpegPixFmt(c.vf.format))) << c.name;
    }
}

// Stereo PCM whose sample i is (i, -i) mod 2^15: every sample differs from its neighbours.
class CCountingPcm final : public CPcmSource {
public:
    explicit CCountingPcm(int rate) : m_nRate(rate) {}
    int Channels() const override { return 2; }
    int Rate() const override { return m_nRate; }
    std::int64_t Position() const override { return m_nPosition; }
    std::string Describe() const override { return "counting"; }
    HRESULT ReadTo(std::int64_t nEnd, std::vector<BYTE>* pOut) override
    {
        for (; m_nPosition < nEnd; ++m_nPosition) AppendSample(m_nPosition, pOut);
        return S_OK;
    }
    HRESULT SkipTo(std::int64_t nSample) override
    {
        m_nPosition = std::max(m_nPosition, nSample);
        return S_OK;
    }
    static void AppendSample(std::int64_t i, std::vector<BYTE>* pOut)
    {
        for (const auto v : {static_cast<std::int16_t>(i % 32768), static_cast<std::int16_t>(-(i % 32768))}) {
            pOut->push_back(static_cast<BYTE>(v & 0xFF));
            pOut->push_back(static_cast<BYTE>((v >> 8) & 0xFF));
        }
    }

private:
    int m_nRate;
    std::int64_t m_nPosition = 0;
};

// With audio, the file holds a PCM stream beside the pictures: as many samples as the frames
// last, every one of them in order, also across several RIFFs (an index of its own in each),
// and after a full disk as many as go with the frames kept.
TEST(AviWriterAudio, PcmFollowsTheFramesAcrossRiffsAndAFullDisk)
{
    if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir dir;
    const VideoFormat vf{PixelLayout::Rgb24, 16, 16, false, UNITS / 25};
    constexpr int kRate = 8000, kFrames = 60;
    std::uintmax_t cbWhole = 0;
    for (const bool bFullDisk : {false, true}) {
        const std::string path = dir / (bFullDisk ? "full.avi" : "riffs.avi");
        CAviWriter writer;
        writer.SetRiffLimitForTesting(20000);  // about ten frames with their audio a RIFF
        if (bFullDisk) writer.SetFileLimitForTesting(cbWhole * 3 / 4);
        ASSERT_EQ(S_OK, writer.Open(path, vf, std::make_unique<CCountingPcm>(kRate)));
        HRESULT hr = S_OK;
        for (int i = 0; i < kFrames && hr == S_OK; ++i) {
            const std::vector<BYTE> f = MakeFrame(vf, i);
            hr = writer.WriteFrame(f.data(), f.size());
        }
        const HRESULT hrClose = writer.Close();
        EXPECT_EQ(bFullDisk ? STG_E_MEDIUMFULL : S_OK, hrClose) << writer.LastError();
        const int frames = static_cast<int>(writer.FramesWritten());
        if (bFullDisk) {
            EXPECT_GT(frames, 10);
            EXPECT_LT(frames, kFrames);
        } else {
            EXPECT_EQ(kFrames, frames);
        }
        EXPECT_EQ(std::to_string(frames), ProbeVideo(path)["nb_read_frames"]);
        std::vector<BYTE> expected;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(frames) * kRate / 25; ++i)
            CCountingPcm::AppendSample(i, &expected);
        std::string pcm;
        orvalen_test::Run(
            "ffmpeg -nostdin -v error -i " + orvalen_test::Quote(path) + " -vn -f s16le - 2>/dev/null", &pcm);
        EXPECT_EQ(expected.size(), pcm.size()) << (bFullDisk ? "full disk" : "riffs");
        const std::vector<BYTE> decoded(pcm.begin(), pcm.end());
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), decoded.begin(), decoded.end());
        EXPECT_TRUE(mismatch.first == expected.end())
            << "first difference at byte " << (mismatch.first - expected.begin());
        EXPECT_GT(TopLevelRiffs(orvalen_test::ReadFileBytes(path)).size(), 2u);
        if (!bFullDisk) cbWhole = std::filesystem::file_size(path);
    }
}

TEST(AviWriterErrors, RefusesBadFramesFormatsAndPaths)
{
    TempDir dir;
    const VideoFormat vf{PixelLayout::Rgb24, 4, 4, false, UNITS / 30};
    CAviWriter writer;
    ASSERT_EQ(S_OK, writer.Open(dir / "a.avi", vf));
    std::vector<BYTE> shortFrame(PackedFrameBytes(vf) - 1);
    EXPECT_EQ(E_INVALIDARG, writer.WriteFrame(shortFrame.data(), shortFrame.size()));
    EXPECT_EQ(E_POINTER, writer.WriteFrame(nullptr, PackedFrameBytes(vf)));
    EXPECT_EQ(0, writer.FramesWritten());
    EXPECT_EQ(S_OK, writer.Close());

    CAviWriter odd;
    EXPECT_EQ(E_INVALIDARG, odd.Open(dir / "b.avi", VideoFormat{PixelLayout::Yuy2, 5, 4, false, UNITS / 30}));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.avi"));

    CAviWriter missing;
    EXPECT_EQ(STG_E_FILENOTFOUND, missing.Open(dir / "no/such/folder/c.avi", vf));
    EXPECT_NE(std::string::npos, missing.LastError().find("c.avi")) << missing.LastError();
}

// A file with no frames at all is still a well-formed AVI.
TEST(AviWriterErrors, EmptyFileIsWellFormed)
{
    if (!orvalen_test::HaveFFmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir dir;
    const std::string path = dir / "empty.avi";
    {
        CAviWriter writer;
        ASSERT_EQ(S_OK, writer.Open(path, VideoFormat{PixelLayout::Rgb32, 8, 8, false, UNITS / 30}));
    }
    EXPECT_EQ(1u, TopLevelRiffs(orvalen_test::ReadFileBytes(path)).size());
    auto info = ProbeVideo(path);
    EXPECT_EQ("8", info["width"]);
    EXPECT_TRUE(info["nb_read_frames"] == "0" || info["nb_read_frames"] == "N/A") << info["nb_read_frames"];
}

}  // namespace
