// orvalen-mix run as a user runs it, on clips made by the ffmpeg program, its files checked by
// ffprobe and ffmpeg. The sources are live, so every run takes its stream time in real time:
// the clips are short and small.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "formats/conversions.h"
#include "io/video_file_reader.h"
#include "io/video_format.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::DecodeWithFFmpeg;
using orvalen_test::FFmpeg;
using orvalen_test::ProbeVideo;
using orvalen_test::Quote;
using orvalen_test::TempDir;

struct Result {
    int exitCode;
    std::string messages;  // standard error
};

Result Mix(const std::string& args)
{
    std::string err;
    const int rc =
        orvalen_test::Run(std::string(ORVALEN_MIX_PATH) + " -q " + args + " 2>&1 >/dev/null", &err);
    return {rc, err};
}

// A still clip: frame 0 of ffmpeg's test source repeated, stored as raw video of pixFmt.
std::string MakeStillClip(const TempDir& dir, const std::string& name, const std::string& pixFmt, int w,
                          int h, double seconds, int rate = 10)
{
    const std::string clip = dir / name;
    const int frames = static_cast<int>(seconds * rate);
    EXPECT_TRUE(FFmpeg("-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                       ":rate=" + std::to_string(rate) + " -vf trim=end_frame=1,loop=loop=" +
                       std::to_string(frames - 1) + ":size=1 -frames:v " + std::to_string(frames) +
                       " -pix_fmt " + pixFmt + " -c:v rawvideo " + Quote(clip)))
        << name;
    return clip;
}

// The logo strip covers at most the top 42 rows of the picture (32 rows, sliding in from 50
// above the top to 10 below it); pictures are compared below it.
constexpr int kBelowLogo = 42;

struct FormatCase {
    const char* name;    // --format value
    const char* pixFmt;  // ffmpeg's name of the same layout
    int bytesPerPixel;
};

class IdentityMix : public ::testing::TestWithParam<FormatCase> {};

// One input, no layer changes: the output is the input's picture again, exactly for the RGB
// formats, and as the YUY2 -> BGRX -> YUY2 conversions predict for YUY2.
TEST_P(IdentityMix, OutputIsTheInputOutsideTheLogo)
{
    REQUIRE_FFMPEG();
    const FormatCase c = GetParam();
    TempDir dir;
    constexpr int W = 64, H = 60;
    const std::string clip = MakeStillClip(dir, "still.nut", c.pixFmt, W, H, 1.0);
    const std::string out = dir / "out.avi";
    const Result r = Mix("-i " + Quote(clip) + " --format " + c.name + " -o " + Quote(out));
    ASSERT_EQ(0, r.exitCode) << r.messages;

    auto info = ProbeVideo(out);
    EXPECT_EQ("64", info["width"]);
    EXPECT_EQ("60", info["height"]);
    const int frames = std::atoi(info["nb_read_frames"].c_str());
    EXPECT_NEAR(10, frames, 1) << "one second at 10 frames per second";

    std::vector<BYTE> expected = DecodeWithFFmpeg(clip, c.pixFmt, "-frames:v 1");
    ASSERT_EQ(static_cast<std::size_t>(W * H * c.bytesPerPixel), expected.size());
    if (std::string(c.name) == "yuy2") {
        // Into the mixer's 32-bit staging frame and back, rows kept top first.
        std::vector<BYTE> bgrx(W * H * 4), top(W * H * 4);
        Yuy2ToBgra(expected.data(), bgrx.data(), W * 4, W, H);
        FlipRows(bgrx.data(), top.data(), W * 4, H);
        BgraToYuy2(top.data(), W * 4, W, H, expected.data(), W * 2);
    }
    const std::vector<BYTE> decoded = DecodeWithFFmpeg(out, c.pixFmt);
    ASSERT_EQ(expected.size() * static_cast<std::size_t>(frames), decoded.size());
    const std::size_t stride = static_cast<std::size_t>(W * c.bytesPerPixel);
    int mismatches = 0;
    for (int f = 0; f < frames; ++f) {
        for (int y = kBelowLogo; y < H; ++y) {
            for (std::size_t i = 0; i < stride; ++i) {
                if (c.bytesPerPixel == 4 && i % 4 == 3) continue;  // X has no defined value
                const BYTE want = expected[static_cast<std::size_t>(y) * stride + i];
                const BYTE got = decoded[static_cast<std::size_t>(f * H + y) * stride + i];
                if (want != got && ++mismatches < 5)
                    ADD_FAILURE() << "frame " << f << " row " << y << " byte " << i << ": " << int{got}
                                  << " instead of " << int{want};
            }
        }
    }
    EXPECT_EQ(0, mismatches);
}

INSTANTIATE_TEST_SUITE_P(EachInputFormat, IdentityMix,
                         ::testing::Values(FormatCase{"rgb32", "bgr0", 4}, FormatCase{"rgb24", "bgr24", 3},
                                           FormatCase{"rgb565", "rgb565le", 2},
                                           FormatCase{"yuy2", "yuyv422", 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// The average of a decoded bgr24 picture's rows [y0, y1) in one channel.
double Mean(const std::vector<BYTE>& frame, int w, int y0, int y1, int channel)
{
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x) sum += frame[static_cast<std::size_t>((y * w + x) * 3 + channel)];
    return sum / ((y1 - y0) * w);
}

std::string MakeSolidClip(const TempDir& dir, const std::string& name, const char* colour, int w, int h,
                          double seconds)
{
    const std::string clip = dir / name;
    EXPECT_TRUE(FFmpeg("-f lavfi -i color=c=" + std::string(colour) + ":size=" + std::to_string(w) + "x" +
                       std::to_string(h) + ":rate=10:duration=" + std::to_string(seconds) +
                       " -pix_fmt bgr24 -c:v rawvideo " + Quote(clip)));
    return clip;
}

// Input 1 at opacity 0.5 over input 0: every pixel is half of each, to within one step.
TEST(MixEndToEnd, TwoInputsAtHalfOpacity)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string red = MakeSolidClip(dir, "red.nut", "0xC80000", 48, 64, 1.0);
    const std::string blue = MakeSolidClip(dir, "blue.nut", "0x000064", 48, 64, 1.0);
    const std::string out = dir / "out.avi";
    const Result r = Mix("-i " + Quote(red) + " -i " + Quote(blue) + " --layer 1:alpha=0.5 -o " + Quote(out));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    const std::vector<BYTE> decoded = DecodeWithFFmpeg(out, "bgr24", "-frames:v 1 -ss 0.5");
    ASSERT_EQ(48u * 64 * 3, decoded.size());
    EXPECT_NEAR(100.0, Mean(decoded, 48, kBelowLogo, 64, 2), 1.0) << "red: 200 x 0.5";
    EXPECT_NEAR(50.0, Mean(decoded, 48, kBelowLogo, 64, 0), 1.0) << "blue: 100 x 0.5";
}

// --size sets the output frame; ffprobe sees it and the frame count of --duration x rate.
TEST(MixEndToEnd, OutputSizeAndDuration)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = MakeStillClip(dir, "still.nut", "bgr24", 40, 30, 2.0);
    const std::string out = dir / "out.avi";
    const Result r = Mix("-i " + Quote(clip) + " --size 50x46 --duration 1 -o " + Quote(out));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    auto info = ProbeVideo(out);
    EXPECT_EQ("50", info["width"]);
    EXPECT_EQ("46", info["height"]);
    EXPECT_EQ("bgr24", info["pix_fmt"]);
    EXPECT_NEAR(10, std::atoi(info["nb_read_frames"].c_str()), 1);
}

// A layer matrix whose values overflow the rasteriser's arithmetic still mixes every frame asked
// for; the layers it cannot place are left out of the picture.
TEST(MixEndToEnd, ExtremeLayerMatricesStillMixEveryFrame)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string out = dir / "out.avi";
    const Result r =
        Mix("-q -i test:bars:size=32x24 -i test:checker:size=16x16 --layer "
            "0:matrix=1,0,0,1e12,0,1,0,0,0,0,1,0,0,0,0,1 --layer 1:scale=1e30,1e-30 --frames 3 -o " +
            Quote(out));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    EXPECT_EQ("3", ProbeVideo(out)["nb_read_frames"]);
}

// FFV1 keeps the mixed pictures exactly: the .mkv decodes to what the .avi of the same mix holds.
TEST(MixEndToEnd, MkvHoldsTheSamePicturesAsAvi)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = MakeStillClip(dir, "still.nut", "bgr0", 32, 48, 1.0);
    const Result avi = Mix("-i " + Quote(clip) + " --frames 5 -o " + Quote(dir / "out.avi"));
    ASSERT_EQ(0, avi.exitCode) << avi.messages;
    const Result mkv = Mix("-i " + Quote(clip) + " --frames 5 -o " + Quote(dir / "out.mkv"));
    ASSERT_EQ(0, mkv.exitCode) << mkv.messages;
    EXPECT_EQ("ffv1", ProbeVideo(dir / "out.mkv")["codec_name"]);
    const std::vector<BYTE> a = DecodeWithFFmpeg(dir / "out.avi", "bgr24");
    const std::vector<BYTE> m = DecodeWithFFmpeg(dir / "out.mkv", "bgr24");
    ASSERT_EQ(a.size(), m.size());
    ASSERT_EQ(5u * 32 * 48 * 3, a.size());
    // Below the logo (whose position differs between runs) the pictures are the same.
    const std::size_t frame = 32 * 48 * 3, row = 32 * 3;
    for (std::size_t f = 0; f < 5; ++f)
        EXPECT_TRUE(std::equal(a.begin() + static_cast<long>(f * frame + kBelowLogo * row),
                               a.begin() + static_cast<long>((f + 1) * frame),
                               m.begin() + static_cast<long>(f * frame + kBelowLogo * row)))
            << "frame " << f;
}

// --at applies a layer change at its stream time: the input vanishes (leaving the background)
// from then on.
TEST(MixEndToEnd, AtChangesALayerAtItsTime)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string green = MakeSolidClip(dir, "green.nut", "0x00C800", 32, 64, 2.0);
    const std::string out = dir / "out.avi";
    const Result r =
        Mix("-i " + Quote(green) + " --background 000080 --at 1 --layer 0:visible=0 -o " + Quote(out));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    const std::vector<BYTE> all = DecodeWithFFmpeg(out, "bgr24");
    const std::size_t frame = 32 * 64 * 3;
    ASSERT_GE(all.size() / frame, 18u);
    const std::vector<BYTE> early(all.begin() + static_cast<long>(5 * frame),
                                  all.begin() + static_cast<long>(6 * frame));
    const std::vector<BYTE> late(all.begin() + static_cast<long>(16 * frame),
                                 all.begin() + static_cast<long>(17 * frame));
    EXPECT_NEAR(200.0, Mean(early, 32, kBelowLogo, 64, 1), 1.0) << "green at 0.5 s";
    EXPECT_NEAR(128.0, Mean(late, 32, kBelowLogo, 64, 0), 1.0) << "background blue 0x80 at 1.6 s";
    EXPECT_NEAR(0.0, Mean(late, 32, kBelowLogo, 64, 1), 1.0) << "no green left at 1.6 s";
}

// A top-down RGB input leaves the mixer as an upright picture in a top-down file, the same
// picture that the bottom-up form of the input gives. The gradient's red (across) and green
// (down) do not change with time, so frames of the two runs can be compared.
TEST(MixEndToEnd, TopDownInputComesOutUpright)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    constexpr int W = 64, H = 100;
    std::vector<BYTE> pictures[2];
    for (int topDown = 0; topDown < 2; ++topDown) {
        const std::string out = dir / (topDown ? "topdown.avi" : "bottomup.avi");
        const Result r = Mix("-i test:gradient:size=64x100:format=rgb24" +
                             std::string(topDown ? ":topdown" : "") + " --frames 3 -o " + Quote(out));
        ASSERT_EQ(0, r.exitCode) << r.messages;
        pictures[topDown] = DecodeWithFFmpeg(out, "bgr24", "-frames:v 1");
        ASSERT_EQ(static_cast<std::size_t>(W * H * 3), pictures[topDown].size());
    }
    auto at = [&](int which, int x, int y, int channel) {
        return int{pictures[which][static_cast<std::size_t>((y * W + x) * 3 + channel)]};
    };
    // The rows between the logo's two possible places (the top 42 rows, or the bottom 42 where
    // a scene drawn for top-down output puts it).
    for (int y = kBelowLogo; y < H - kBelowLogo; ++y)
        for (int x = 0; x < W; ++x)
            for (int channel : {1, 2}) ASSERT_EQ(at(0, x, y, channel), at(1, x, y, channel)) << x << "," << y;
    EXPECT_LT(at(1, 10, kBelowLogo, 1), at(1, 10, H - kBelowLogo - 1, 1)) << "green grows downwards";
    EXPECT_LT(at(1, 0, 50, 2), at(1, W - 1, 50, 2)) << "red grows to the right";
}

// Ctrl-C ends the run early with the output finalised: the file plays, with the frames so far.
// While the run goes on, the frames go to a temporary file beside the output and nothing is
// under the output's name; the finalised file is renamed into place. The interrupt comes once
// frames are on disk, however slowly a loaded machine starts the tool.
TEST(MixEndToEnd, InterruptFinalisesTheOutput)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string out = dir / "out.avi";
    std::string status;
    orvalen_test::Run(
        "cd " + Quote(dir.path().string()) + " && ( " + std::string(ORVALEN_MIX_PATH) +
            " -q -i test:ball:size=320x240:rate=30 --duration 3600 -o out.avi 2>/dev/null & pid=$!;"
            " for i in $(seq 200); do"
            " [ \"$(cat .out.*.avi 2>/dev/null | wc -c)\" -gt 1500000 ] && break; sleep 0.1; done;"
            " ls -A; kill -INT $pid; wait $pid; echo $?; ls -A )",
        &status);
    // The folder while the run goes on, the exit code, the folder after it.
    std::istringstream lines(status);
    std::vector<std::string> during, after;
    std::string line, code;
    while (std::getline(lines, line) && line != "130" && !line.empty() && line[0] == '.')
        during.push_back(line);
    code = line;
    while (std::getline(lines, line)) after.push_back(line);
    std::sort(during.begin(), during.end(), [](const std::string& a, const std::string& b) {
        return (a.find(".lock") != std::string::npos) > (b.find(".lock") != std::string::npos);
    });
    ASSERT_EQ(2u, during.size()) << status;
    EXPECT_EQ(".out.avi.lock", during[0]) << "the output is locked while it is written\n" << status;
    EXPECT_EQ(".out.", during[1].substr(0, 5)) << status;
    EXPECT_EQ("130", code) << status;
    EXPECT_EQ(std::vector<std::string>{"out.avi"}, after)
        << "the finalised file under its name, no temporary or lock file left\n"
        << status;
    EXPECT_GE(std::atoi(ProbeVideo(out)["nb_read_frames"].c_str()), 4);
}

// An output named through a symbolic link is written to the link's target (renamed into place
// there), and the link stays a link.
TEST(MixEndToEnd, OutputThroughASymbolicLinkGoesToItsTarget)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink("../target.avi", dir / "sub/link.avi");
    const Result r = Mix("-i test:bars:size=32x32 --frames 2 -o " + Quote(dir / "sub/link.avi"));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "sub/link.avi"));
    EXPECT_EQ("2", ProbeVideo(dir / "target.avi")["nb_read_frames"]);
}

// An .mp4 whose run is killed outright still plays up to its last fragment. The kill comes once
// the file has grown past its first fragments, however slowly a loaded machine runs the tool.
TEST(MixEndToEnd, KilledMp4PlaysUpToItsLastFragment)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string out = dir / "out.mp4";
    std::string status;
    orvalen_test::Run("( " + std::string(ORVALEN_MIX_PATH) +
                          " -q -i test:ball:size=320x240 --duration 3600 -o " + Quote(out) +
                          " 2>/dev/null & pid=$!; for i in $(seq 200); do"
                          " [ \"$(stat -c %s " +
                          Quote(out) +
                          " 2>/dev/null || echo 0)\" -gt 20000 ] && break;"
                          " sleep 0.1; done; kill -KILL $pid; wait $pid; echo $? )",
                      &status);
    EXPECT_EQ("137\n", status);
    auto info = ProbeVideo(out);
    EXPECT_FALSE(info["codec_name"].empty()) << "the file opens";
    EXPECT_GE(std::atoi(info["nb_read_frames"].c_str()), 12) << "at least one whole fragment";
}

// With the output blocked (a pipe whose reader never reads), SIGINT and SIGTERM still end the run
// promptly with the interrupt's exit code. The signal comes once the pipe is surely full (the
// tool has written more than a pipe holds and is blocked), and the run is timed in the shell:
// without the flush that releases the blocked delivery it would never end (the bound here is
// only a hang detector, far above the second the tool takes).
TEST(MixEndToEnd, SignalsEndARunWhoseOutputIsBlocked)
{
    // The third case has reached its frame limit and is waiting for the writer to take the rest.
    struct {
        const char* signal;
        const char* extra;
    } cases[] = {{"INT", ""}, {"TERM", ""}, {"TERM", " --frames 20"}};
    for (const auto& c : cases) {
        const char* signal = c.signal;
        std::string status;
        orvalen_test::Run("fifo=$(mktemp -u); mkfifo $fifo; exec 3<>$fifo; rm $fifo; " +
                              std::string(ORVALEN_MIX_PATH) + " -q -i test:ball:size=320x240" + c.extra +
                              " -o - >&3 2>/dev/null & pid=$!; sleep 1.5; "
                              "start=$(date +%s%N); kill -" +
                              signal +
                              " $pid; for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1;"
                              " done; kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo hung; }; wait $pid;"
                              " echo $? $(( ($(date +%s%N) - start) / 1000000 ))",
                          &status);
        int exitCode = -1, ms = -1;
        ASSERT_EQ(2, std::sscanf(status.c_str(), "%d %d", &exitCode, &ms)) << signal << ": " << status;
        EXPECT_EQ(std::string(signal) == "INT" ? 130 : 143, exitCode)
            << signal << ": 128 + the signal's number";
        EXPECT_LT(ms, 5000) << signal << ": the run went on after the signal";
    }
}

// Every stop ends the run within about a second, whatever blocks it, and leaves the output's
// name holding a finished file or nothing. Each case starts the tool in a folder of its own
// (after `setup`, its messages in err.txt), waits until `ready`, sends `signals` ($pid is the
// tool) and times the end from there; the bound of 3 s is far above the tenth of a second the
// tool takes and far below the tens of seconds of a run that waits for its blockage. The second
// signal (sent while the tool is stopped, so that both arrive together) ends the run at once.
TEST(MixEndToEnd, StopsEndPromptlyWhateverBlocks)
{
    REQUIRE_FFMPEG();
    const std::string mix = ORVALEN_MIX_PATH;
    const std::string bigTemp = "[ \"$(cat .out.*.avi 2>/dev/null | wc -c)\" -gt 1500000 ]";
    const std::string twice = "kill -STOP $pid; kill -INT $pid; kill -TERM $pid; kill -CONT $pid";
    struct Case {
        const char* name;
        std::string setup, start, ready, signals, cleanup;
        std::vector<int> exitCodes;
        std::vector<std::string> files;  // the folder afterwards, besides clip.y4m and err.txt
        std::string said;                // a part of the messages
        int minFrames;                   // of out.avi or out.mp4, when it is left (0: not played)
    } cases[] = {
        {"a pipe whose writer stalls",
         "mkfifo in; (head -c 1000000 clip.y4m; exec sleep 30) > in & prod=$!",
         mix + " -q -y -i /dev/stdin --duration 2 -o out.avi < in",
         "[ -e .out.avi.lock ] && sleep 1",
         "kill -INT $pid",
         "kill $prod; rm in",
         {130},
         {"out.avi"},
         "",
         1},
        {"a FIFO that nobody writes",
         "mkfifo in",
         mix + " -q -y -i in --duration 2 -o out.avi",
         "sleep 1",
         "kill -INT $pid",
         "rm in",
         {130},
         {},
         "interrupted while opening input 0 (in)",
         0},
        {"an output FIFO that nobody reads",
         "mkfifo out.mp4",
         mix + " -q -y -i test:bars --frames 30 -o out.mp4",
         "sleep 1",
         "kill -INT $pid",
         "",
         {130},
         {"out.mp4"},
         "interrupted while opening output out.mp4",
         0},
        {"--control answers that nobody reads",
         "mkfifo answers; exec 3<>answers; rm answers",
         "yes 'layer 0 alpha=0.5' | " + mix + " -q -y --control -i test:bars --duration 60 -o out.avi >&3",
         "[ -e .out.avi.lock ] && sleep 1",
         "kill -INT $pid",
         "",
         {130},
         {"out.avi"},
         "",
         1},
        {"a hang-up",
         "",
         mix + " -q -i test:ball:size=320x240 --duration 3600 -o out.avi",
         bigTemp,
         "kill -HUP $pid",
         "",
         {129},
         {"out.avi"},
         "",
         4},
        {"a second signal, .avi",
         "",
         mix + " -q -i test:ball:size=320x240 --duration 3600 -o out.avi",
         bigTemp,
         twice,
         "",
         {130, 143},
         {},
         "the unfinished out.avi was removed",
         0},
        {"a second signal, .mp4",
         "",
         mix + " -q -i test:ball:size=320x240 --duration 3600 -o out.mp4",
         "[ \"$(stat -c %s out.mp4 2>/dev/null || echo 0)\" -gt 20000 ]",
         twice,
         "",
         {130, 143},
         {"out.mp4"},
         "the partial output is in out.mp4",
         12},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 -pix_fmt yuv420p " +
                           Quote(dir / "clip.y4m")));
        std::string out;
        orvalen_test::Run(
            "cd " + Quote(dir.path().string()) + " || exit 1; " + c.setup + "\n" + c.start +
                " 2>err.txt & pid=$!\nfor i in $(seq 200); do { " + c.ready +
                "; } && break; sleep 0.05; done\nstart=$(date +%s%N); " + c.signals +
                "\nfor i in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done\n"
                "kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo hung; }\n"
                "wait $pid; echo \"$? $(( ($(date +%s%N) - start) / 1000000 ))\"\n" +
                c.cleanup + "\nls -A",
            &out);
        std::istringstream lines(out);
        std::string line;
        std::getline(lines, line);
        int exitCode = -1, ms = -1;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "%d %d", &exitCode, &ms)) << c.name << ": " << out;
        std::vector<std::string> files;
        while (std::getline(lines, line))
            if (line != "clip.y4m" && line != "err.txt") files.push_back(line);
        const auto messages = orvalen_test::ReadFileBytes(dir / "err.txt");
        const std::string said(messages.begin(), messages.end());
        EXPECT_NE(c.exitCodes.end(), std::find(c.exitCodes.begin(), c.exitCodes.end(), exitCode))
            << c.name << ": exit " << exitCode << "\n"
            << said;
        EXPECT_LT(ms, 3000) << c.name << ": the run went on after the signal";
        EXPECT_EQ(c.files, files) << c.name << ": what is left in the folder\n" << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << c.name << ": " << said;
        for (const std::string& f : c.minFrames > 0 ? files : std::vector<std::string>{})
            EXPECT_GE(std::atoi(ProbeVideo(dir / f)["nb_read_frames"].c_str()), c.minFrames)
                << c.name << ": " << f << " plays";
    }
}

// A full disk: the output goes to a 2 MiB tmpfs mounted for the test in a mount namespace of
// its own (skipped where that is not allowed). The run fails with exit 1 naming the full disk,
// and the AVI left behind is finalised: it plays the frames that fitted.
TEST(MixEndToEnd, FullDiskFailsAndLeavesAPlayableAvi)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    if (orvalen_test::Run("unshare -m sh -c 'mount -t tmpfs -o size=2m tmpfs " + mnt + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string kept = dir / "kept.avi";
    std::string out;
    orvalen_test::Run(
        "unshare -m sh -c " +
            Quote("mount -t tmpfs -o size=2m tmpfs " + Quote(mnt) + " && " + std::string(ORVALEN_MIX_PATH) +
                  " -q -i test:ball:size=320x240 --frames 100 -o " + Quote(mnt + "/out.avi") +
                  " 2>&1; echo \"exit $?\"; cp " + Quote(mnt + "/out.avi") + " " + Quote(kept)),
        &out);
    EXPECT_NE(std::string::npos, out.find("exit 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("STG_E_MEDIUMFULL")) << out;
    auto info = ProbeVideo(kept);
    const int frames = std::atoi(info["nb_read_frames"].c_str());
    EXPECT_EQ(info["nb_frames"], info["nb_read_frames"]) << "the header counts the frames that made it";
    EXPECT_GE(frames, 3) << "320 x 240 RGB32 frames, 300 KiB each, in 2 MiB";
    EXPECT_LE(frames, 7);
}

// A disk too small for an encoded file (an 8 KiB tmpfs, as above): the run fails with exit 1,
// and the output's name never holds a file that does not play. Matroska without its closing
// parts is removed; the fragmented MP4 is cut back to its whole fragments, which play, or
// removed. The sentence says which, and no temporary or lock file stays behind.
TEST(MixEndToEnd, FullDiskNeverLeavesAnEncodedFileThatDoesNotPlay)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    if (orvalen_test::Run("unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs " + mnt + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    for (const char* ext : {".mkv", ".mp4"}) {
        const std::string kept = dir / (std::string("kept") + ext);
        std::string out;
        orvalen_test::Run(
            "unshare -m sh -c " +
                Quote("mount -t tmpfs -o size=8k tmpfs " + Quote(mnt) + " && " +
                      std::string(ORVALEN_MIX_PATH) + " -q -i test:ball:size=320x240 --frames 100 -o " +
                      Quote(mnt + "/out" + ext) + " 2>&1; echo \"exit $?\"; ls -A " + Quote(mnt) + "; cp " +
                      Quote(mnt + "/out" + ext) + " " + Quote(kept) + " 2>/dev/null"),
            &out);
        EXPECT_NE(std::string::npos, out.find("exit 1\n")) << ext << ": " << out;
        EXPECT_NE(std::string::npos, out.find("STG_E_MEDIUMFULL")) << ext << ": " << out;
        const std::string listing = out.substr(out.find("exit 1\n") + 7);
        if (std::string(ext) == ".mkv") {
            EXPECT_EQ("", listing) << "nothing under the output's name, nothing hidden left";
            EXPECT_NE(std::string::npos, out.find("the unfinished file was removed")) << out;
        } else if (listing.empty()) {
            EXPECT_NE(std::string::npos, out.find("was removed")) << out;
        } else {
            EXPECT_EQ("out.mp4\n", listing);
            EXPECT_NE(std::string::npos, out.find("keeps the whole fragments")) << out;
            EXPECT_GE(std::atoi(ProbeVideo(kept)["nb_read_frames"].c_str()), 1) << "what is kept plays";
        }
    }
}

// Two runs writing the same output at once: the second is refused at once (exit 1, the
// first's file untouched) and the first finishes as if alone. The first runs in real time for
// 4 s, so that the second surely comes while it writes, however loaded the machine. Temporary
// files that killed runs left beside an output are removed by the next run that writes it.
TEST(MixEndToEnd, TwoRunsNeverWriteTheSameOutput)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    for (const char* ext : {".mp4", ".avi"}) {
        const std::string out = dir / (std::string("same") + ext);
        std::string status;
        orvalen_test::Run(
            "cd " + Quote(dir.path().string()) + " || exit; " + std::string(ORVALEN_MIX_PATH) +
                " -q -y --realtime --allow-drops -i test:ball:size=160x120:rate=30 --frames 120 -o same" +
                ext + " 2>/dev/null & pid=$!; for i in $(seq 100); do [ -e .same" + ext +
                ".lock ] && break; sleep 0.05; done; " + std::string(ORVALEN_MIX_PATH) +
                " -q -y -i test:bars:size=160x120 --frames 3 -o same" + ext +
                " 2>&1; echo \"second $?\"; wait $pid; echo \"first $?\"",
            &status);
        EXPECT_NE(std::string::npos, status.find("is being written by another run")) << status;
        EXPECT_NE(std::string::npos, status.find("second 1\n")) << status;
        EXPECT_NE(std::string::npos, status.find("first 0\n")) << status;
        EXPECT_EQ("120", ProbeVideo(out)["nb_read_frames"]) << ext << ": the first run's file, whole";
    }
    for (const char* name : {".clip.Ab12Cd.avi", ".clip.zz99ZZ.avi", ".clip.notours.avi"})
        orvalen_test::Run("touch " + Quote(dir / name));
    const Result r = Mix("-i test:bars:size=32x32 --frames 2 -o " + Quote(dir / "clip.avi"));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    EXPECT_FALSE(std::filesystem::exists(dir / ".clip.Ab12Cd.avi"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".clip.zz99ZZ.avi"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".clip.notours.avi")) << "not a name of ours";
}

// ffprobe's start time and duration of a file's first stream of a type ("a" or "v"), in seconds.
struct StreamTimes {
    bool bPresent = false;
    std::string codec;
    double start = 0;
    double duration = 0;
};
StreamTimes ProbeStream(const std::string& path, const char* type)
{
    std::string out;
    orvalen_test::Run("ffprobe -v error -select_streams " + std::string(type) +
                          ":0 -show_entries stream=codec_name,start_time,duration:format=duration -of "
                          "default=nw=1 " +
                          Quote(path) + " 2>/dev/null",
                      &out);
    StreamTimes t;
    std::istringstream lines(out);
    std::string line;
    double formatDuration = 0;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") {
            t.bPresent = true;
            t.codec = value;
        } else if (key == "start_time") {
            t.start = std::atof(value.c_str());
        } else if (key == "duration" && value != "N/A") {
            // The stream's own, else (Matroska) the file's, which comes last.
            if (t.duration == 0) t.duration = std::atof(value.c_str());
            formatDuration = std::atof(value.c_str());
        }
    }
    if (t.duration == 0) t.duration = formatDuration;
    return t;
}

// A file's audio decoded by ffmpeg (mono, 48 kHz): how long it lasts and its root mean square.
struct DecodedAudio {
    double seconds = 0;
    double level = 0;
};
DecodedAudio DecodeAudio(const std::string& path)
{
    std::string pcm;
    orvalen_test::Run(
        "ffmpeg -nostdin -v error -i " + Quote(path) + " -vn -ac 1 -ar 48000 -f s16le - 2>/dev/null", &pcm);
    DecodedAudio a;
    const std::size_t n = pcm.size() / 2;
    if (n == 0) return a;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                 static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
        sum += static_cast<double>(v) * v;
    }
    a.seconds = static_cast<double>(n) / 48000;
    a.level = std::sqrt(sum / static_cast<double>(n));
    return a;
}

// The output carries input 0's audio, copied where the container takes the codec and encoded
// where it does not, starting with the pictures (within one frame) and as long as they are
// (within one frame), for the whole input or a --duration. --audio none leaves it out.
TEST(MixEndToEnd, AudioOfInputZeroIsCarriedInSync)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string aacClip = dir / "aac.mp4", pcmClip = dir / "pcm.mkv";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
               "sine=frequency=440:duration=2:sample_rate=44100 -c:v libx264 -c:a aac -shortest " +
               Quote(aacClip)));
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
               "sine=frequency=440:duration=2 -c:v ffv1 -c:a pcm_s16le " +
               Quote(pcmClip)));
    // ADPCM, which Matroska does not take: encoded as Opus there.
    const std::string adpcmClip = dir / "adpcm.avi";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
               "-c:v rawvideo -pix_fmt bgr24 -c:a adpcm_ima_wav " +
               Quote(adpcmClip)));
    // FLAC, which MP4 takes only as an experiment: encoded as AAC there, kept in Matroska.
    const std::string flacClip = dir / "flac.mkv";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
               "-c:v ffv1 -c:a flac " +
               Quote(flacClip)));
    constexpr double kFrame = 1.0 / 25;
    struct {
        std::string input;
        std::string output;
        std::string extra;
        const char* codec;  // of the output's audio
        double seconds;
    } cases[] = {
        {aacClip, "copied.mkv", "", "aac", 2.0},
        {pcmClip, "kept.mkv", "", "pcm_s16le", 2.0},
        {aacClip, "copied.mp4", "", "aac", 2.0},
        {pcmClip, "encoded.mp4", "", "aac", 2.0},
        {adpcmClip, "encoded.mkv", "", "opus", 2.0},
        {flacClip, "flac.mp4", "", "aac", 2.0},
        {flacClip, "flac-copied.mkv", "", "flac", 2.0},
        {aacClip, "decoded.avi", "", "pcm_s16le", 2.0},
        {pcmClip, "short.avi", "--duration 1", "pcm_s16le", 1.0},
        {pcmClip, "short.mkv", "--duration 1", "pcm_s16le", 1.0},
    };
    for (const auto& c : cases) {
        const std::string out = dir / c.output;
        const Result r = Mix("-i " + Quote(c.input) + " " + c.extra + " -o " + Quote(out));
        ASSERT_EQ(0, r.exitCode) << c.output << ": " << r.messages;
        const StreamTimes v = ProbeStream(out, "v"), a = ProbeStream(out, "a");
        ASSERT_TRUE(a.bPresent) << c.output;
        EXPECT_EQ(c.codec, a.codec) << c.output;
        EXPECT_NEAR(v.start, a.start, kFrame) << c.output << ": audio and pictures start together";
        // Where the audio ends: in MP4 by its times (an encoder's priming samples come before
        // time 0 and are not played), elsewhere by what decodes.
        const DecodedAudio decoded = DecodeAudio(out);
        const bool bMp4 = out.size() > 4 && out.compare(out.size() - 4, 4, ".mp4") == 0;
        const double end = bMp4 ? a.start + a.duration : decoded.seconds;
        EXPECT_NEAR(c.seconds, end, kFrame) << c.output << ": the audio is as long as the pictures";
        EXPECT_NEAR(c.seconds, v.duration, kFrame) << c.output;
        EXPECT_GT(decoded.level, 1000.0) << c.output << ": the tone is there";
    }
    const std::string none = dir / "none.mkv";
    ASSERT_EQ(0, Mix("-i " + Quote(aacClip) + " --audio none -o " + Quote(none)).exitCode);
    EXPECT_FALSE(ProbeStream(none, "a").bPresent);
}

// --audio picks another input; one without audio is an error that says so, as is a number
// with no input; raw frames say once that they carry no audio.
TEST(MixEndToEnd, AudioChoiceAndItsErrors)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string silent = dir / "silent.nut", tone = dir / "tone.mkv";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=32x32:rate=10:duration=1 -c:v rawvideo " + Quote(silent)));
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=32x32:rate=10:duration=1 -f lavfi -i sine=duration=1 -c:v ffv1 "
               "-c:a pcm_s16le " +
               Quote(tone)));
    const std::string picked = dir / "picked.mkv";
    const Result r = Mix("-i " + Quote(silent) + " -i " + Quote(tone) + " --audio 1 -o " + Quote(picked));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    EXPECT_TRUE(ProbeStream(picked, "a").bPresent);

    const Result noAudio = Mix("-i " + Quote(silent) + " --audio 0 -o " + Quote(dir / "x.mkv"));
    EXPECT_EQ(1, noAudio.exitCode);
    EXPECT_NE(std::string::npos, noAudio.messages.find("has no audio")) << noAudio.messages;
    EXPECT_EQ(2, Mix("-i " + Quote(tone) + " --audio 3 -o " + Quote(dir / "y.mkv")).exitCode);

    std::string err;
    orvalen_test::Run(std::string(ORVALEN_MIX_PATH) + " -i " + Quote(tone) + " -o - 2>&1 >/dev/null", &err);
    EXPECT_NE(std::string::npos, err.find("carry no audio")) << err;
    orvalen_test::Run(std::string(ORVALEN_MIX_PATH) + " -i " + Quote(tone) + " --loop --duration 1.5 -o " +
                          Quote(dir / "looped.mkv") + " 2>&1 >/dev/null",
                      &err);
    EXPECT_NE(std::string::npos, err.find("plays once, not with each pass")) << err;
}

// A file cut short still mixes (its last picture held to the length its header states), and the
// run says so in one line; the whole file says nothing.
TEST(MixEndToEnd, AnInputCutShortIsSaid)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string whole = dir / "whole.mkv", cut = dir / "cut.mkv";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=4 -c:v ffv1 " + Quote(whole)));
    std::vector<std::uint8_t> bytes = orvalen_test::ReadFileBytes(whole);
    bytes.resize(bytes.size() / 4);
    orvalen_test::WriteFileBytes(cut, bytes);

    const Result full = Mix("-i " + Quote(whole) + " -o " + Quote(dir / "whole.avi"));
    EXPECT_EQ(0, full.exitCode) << full.messages;
    EXPECT_EQ("", full.messages);
    const Result r = Mix("-i " + Quote(cut) + " -o " + Quote(dir / "cut.avi"));
    EXPECT_EQ(0, r.exitCode) << r.messages;
    EXPECT_EQ(r.messages.find('\n'), r.messages.size() - 1) << "one line: " << r.messages;
    EXPECT_NE(std::string::npos, r.messages.find("input 0 (" + cut + ")")) << r.messages;
    EXPECT_NE(std::string::npos, r.messages.find("though the file says it lasts 4.00 s")) << r.messages;
    EXPECT_EQ("120", ProbeVideo(dir / "cut.avi")["nb_read_frames"]);

    // An AVI cut in half rebuilds its index from what is left, so only its header's frame count
    // tells that the rest is missing.
    const std::string wholeAvi = dir / "whole.avi", cutAvi = dir / "cut_in_half.avi";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=2 -pix_fmt bgr24 -c:v rawvideo " +
                       Quote(wholeAvi)));
    bytes = orvalen_test::ReadFileBytes(wholeAvi);
    const Result fullAvi = Mix("-i " + Quote(wholeAvi) + " -o " + Quote(dir / "from_whole.avi"));
    EXPECT_EQ("", fullAvi.messages);
    bytes.resize(bytes.size() / 2);
    orvalen_test::WriteFileBytes(cutAvi, bytes);
    const Result half = Mix("-i " + Quote(cutAvi) + " -o " + Quote(dir / "from_half.avi"));
    EXPECT_EQ(0, half.exitCode) << half.messages;
    EXPECT_EQ(half.messages.find('\n'), half.messages.size() - 1) << "one line: " << half.messages;
    EXPECT_NE(std::string::npos, half.messages.find("input 0 (" + cutAvi + ")")) << half.messages;
    EXPECT_NE(std::string::npos, half.messages.find("though the file says it holds 60")) << half.messages;
}

// A pipe is read once, for its pictures: every frame arrives (no second open for the audio takes
// the stream's bytes), the output carries no audio, and asking for the pipe's audio is refused.
TEST(MixEndToEnd, APipeInputGivesEveryFrameAndNoAudio)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.mkv";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=32x32:rate=10:duration=2 -f lavfi -i sine=duration=2 -c:v ffv1 "
               "-c:a pcm_s16le " +
               Quote(clip)));
    const std::string fromFile = dir / "file.avi", fromPipe = dir / "pipe.avi";
    ASSERT_EQ(0, Mix("-i " + Quote(clip) + " -o " + Quote(fromFile)).exitCode);
    std::string err;
    const std::vector<std::uint8_t> pictures = DecodeWithFFmpeg(fromFile, "bgr24");
    EXPECT_EQ(20u * 32 * 32 * 3, pictures.size());
    for (const char* stdinName : {"pipe:0", "-"}) {
        const int rc = orvalen_test::Run("cat " + Quote(clip) + " | " + ORVALEN_MIX_PATH + " -y -q -i " +
                                             stdinName + " -o " + Quote(fromPipe) + " 2>&1 >/dev/null",
                                         &err);
        ASSERT_EQ(0, rc) << stdinName << ": " << err;
        EXPECT_TRUE(pictures == DecodeWithFFmpeg(fromPipe, "bgr24"))
            << stdinName << ": the pipe's pictures differ";
        EXPECT_FALSE(ProbeStream(fromPipe, "a").bPresent);
    }

    const int rcAsked =
        orvalen_test::Run("cat " + Quote(clip) + " | " + ORVALEN_MIX_PATH + " -q -i pipe:0 --audio 0 -o " +
                              Quote(dir / "asked.avi") + " 2>&1 >/dev/null",
                          &err);
    EXPECT_EQ(2, rcAsked);
    EXPECT_NE(std::string::npos, err.find("is a pipe")) << err;
}

TEST(MixEndToEnd, FailuresAreOneSentenceWithTheirExitCode)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string audio = dir / "tone.wav";
    ASSERT_TRUE(FFmpeg("-f lavfi -i sine=duration=0.3 " + Quote(audio)));
    // An MP4 whose index comes first, cut just after it: it opens, but not one frame decodes.
    const std::string whole = dir / "whole.mp4", cut = dir / "cut.mp4";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=2 -c:v libx264 -movflags +faststart " +
               Quote(whole)));
    std::vector<std::uint8_t> bytes = orvalen_test::ReadFileBytes(whole);
    const std::string mdat = "mdat";
    const auto at = std::search(bytes.begin(), bytes.end(), mdat.begin(), mdat.end());
    ASSERT_NE(bytes.end(), at);
    bytes.resize(static_cast<std::size_t>(at - bytes.begin()) + 4);  // no byte of any frame
    orvalen_test::WriteFileBytes(cut, bytes);
    struct {
        std::string args;
        int exitCode;
        std::vector<std::string> mentions;
    } cases[] = {
        {"-i " + Quote(dir / "missing.mp4") + " -o " + Quote(dir / "a.avi"),
         1,
         {"input 0 (" + (dir / "missing.mp4") + ")", "STG_E_FILENOTFOUND (0x80030002)"}},
        {"-i " + Quote(audio) + " -o " + Quote(dir / "b.avi"),
         1,
         {"input 0 (" + audio + ")", "no video stream", "VFW_E_UNSUPPORTED_STREAM (0x80040265)"}},
        // Files are opened side by side; of several that fail, the first in input order is said.
        {"-i test:bars:size=16x16 -i " + Quote(audio) + " -i " + Quote(dir / "missing.mp4") + " -o " +
             Quote(dir / "f.avi"),
         1,
         {"input 1 (" + audio + ")", "no video stream", "VFW_E_UNSUPPORTED_STREAM (0x80040265)"}},
        {"--size 12 -o " + Quote(dir / "c.avi"), 2, {"--size 12: expected WxH"}},
        {"-i " + Quote(cut) + " -o " + Quote(dir / "e.avi"),
         1,
         {"input 0 (" + cut + ")", "no frame of the file could be decoded", "VFW_E_INVALID_FILE_FORMAT"}},
        {"-i test:bars:size=16x16 --frames 2 -o " + Quote(dir / "no/such/folder/d.avi"),
         1,
         {"output " + (dir / "no/such/folder/d.avi"), "STG_E_FILENOTFOUND (0x80030002)"}},
        {"-i test:bars:size=16x16 -i test:bars:size=8200x8 --frames 1 -o " + Quote(dir / "e.avi"),
         1,
         {"input 1 (test:bars:size=8200x8)", "8200x8", "at most 8192", "VFW_E_TYPE_NOT_ACCEPTED"}},
        {"--wobble", 2, {"--wobble"}},
    };
    for (const auto& c : cases) {
        const Result r = Mix(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.args << "\n" << r.messages;
        ASSERT_FALSE(r.messages.empty());
        EXPECT_EQ(r.messages.find('\n'), r.messages.size() - 1) << "one line: " << r.messages;
        for (const std::string& m : c.mentions)
            EXPECT_NE(std::string::npos, r.messages.find(m)) << r.messages;
    }
    // A failed run leaves nothing under the output's name, nor a temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(".avi", entry.path().extension()) << entry.path();
}

}  // namespace

// A thread count in the environment that is not one is said (the run still draws on every
// core); a good one, or --threads, which overrides it, says nothing.
TEST(MixEndToEnd, AnUnusableThreadsSettingIsSaid)
{
    TempDir dir;
    auto run = [&](const std::string& env, const std::string& options) {
        std::string err;
        const int rc = orvalen_test::Run(env + " " + ORVALEN_MIX_PATH + options +
                                             " -y -i test:bars:size=16x16 --frames 2 -o " +
                                             Quote(dir / "out.avi") + " 2>&1 >/dev/null",
                                         &err);
        EXPECT_EQ(0, rc) << err;
        return err;
    };
    for (const std::string value : {"abc", "0", "-2", "3x"}) {
        const std::string err = run("ORVALEN_THREADS=" + value, "");
        EXPECT_NE(err.find("ORVALEN_THREADS=" + value + " is not a number of threads"), std::string::npos)
            << err;
    }
    EXPECT_EQ(run("ORVALEN_THREADS=3", "").find("ORVALEN_THREADS"), std::string::npos);
    EXPECT_EQ(run("ORVALEN_THREADS=abc", " --threads 2").find("ORVALEN_THREADS"), std::string::npos);
}
