// orvalen-mix as a user runs it, for the things that make it safe for real work: offline runs
// that are exact and repeatable, stills that last, layers that keep their aspect, outputs that
// never destroy an input or an existing file, and live runs that report what real time cost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/media/test_pattern.h"
#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::DecodeWithFFmpeg;
using orvalen_test::FFmpeg;
using orvalen_test::ProbeVideo;
using orvalen_test::Quote;
using orvalen_test::ReadFileBytes;
using orvalen_test::TempDir;

struct Result {
    int exitCode;
    std::string messages;  // standard error
};

// Runs the tool with standard input from /dev/null (so never a terminal) and standard output
// discarded; args are given to the shell as they stand.
Result Mix(const std::string& args)
{
    std::string err;
    const int rc =
        orvalen_test::Run(std::string(ORVALEN_MIX_PATH) + " " + args + " </dev/null 2>&1 >/dev/null", &err);
    return {rc, err};
}

int FrameCount(const std::string& file)
{
    return std::atoi(ProbeVideo(file)["nb_read_frames"].c_str());
}

// The logo strip stays above row 0 for the first 18 composed frames; later it covers at most the
// top 42 rows.
constexpr int kBelowLogo = 42;

using Picture = std::vector<std::uint8_t>;

std::vector<Picture> Frames(const std::string& file, int w, int h)
{
    const Picture all = DecodeWithFFmpeg(file, "bgr24");
    const std::size_t size = static_cast<std::size_t>(w * h * 3);
    std::vector<Picture> frames;
    for (std::size_t at = 0; at + size <= all.size(); at += size)
        frames.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size));
    return frames;
}

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

Bgr At(const Picture& p, int w, int x, int y)
{
    const std::size_t i = static_cast<std::size_t>((y * w + x) * 3);
    return {p[i], p[i + 1], p[i + 2]};
}

// Colours that went through ffmpeg's own conversions come back within a step or two.
bool Close(const Bgr& a, const Bgr& b)
{
    return std::abs(a.b - b.b) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.r - b.r) <= 3;
}

std::ostream& operator<<(std::ostream& os, const Bgr& c)
{
    return os << "(" << c.b << "," << c.g << "," << c.r << ")";
}

// ---- Offline rendering ----

// One moving test pattern offline: every output frame is the pattern's own frame of that number
// (nothing dropped, nothing repeated, nothing late), and a second run writes the same bytes.
TEST(MixOffline, RunsAreFrameExactAndRepeatable)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    constexpr int W = 64, H = 96, N = 45;
    const std::string args = "-q -i test:gradient:size=64x96 --frames " + std::to_string(N) + " -o ";
    ASSERT_EQ(0, Mix(args + Quote(dir / "a.avi")).exitCode);
    ASSERT_EQ(0, Mix(args + Quote(dir / "b.avi")).exitCode);
    EXPECT_EQ(ReadFileBytes(dir / "a.avi"), ReadFileBytes(dir / "b.avi"));
    // An encoded file too: the container carries no random identifier or date.
    ASSERT_EQ(0, Mix(args + Quote(dir / "a.mkv")).exitCode);
    ASSERT_EQ(0, Mix(args + Quote(dir / "b.mkv")).exitCode);
    EXPECT_EQ(ReadFileBytes(dir / "a.mkv"), ReadFileBytes(dir / "b.mkv"));

    const std::vector<Picture> frames = Frames(dir / "a.avi", W, H);
    ASSERT_EQ(static_cast<std::size_t>(N), frames.size());
    TestPatternConfig config;
    config.pattern = TestPattern::Gradient;
    config.width = W;
    config.height = H;
    std::vector<BYTE> expected(static_cast<std::size_t>(W * H * 4));
    for (int k = 0; k < N; ++k) {
        RenderTestPatternFrame(config, k, expected.data());
        for (int y = kBelowLogo; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The pattern is bottom-up BGRX; the decoded picture top row first.
                const BYTE* e = &expected[static_cast<std::size_t>(((H - 1 - y) * W + x) * 4)];
                ASSERT_EQ(At(frames[static_cast<std::size_t>(k)], W, x, y), (Bgr{e[0], e[1], e[2]}))
                    << "frame " << k << " at " << x << "," << y;
            }
    }
}

// Two inputs at different rates: the same bytes in two runs, and the overlay's first picture is
// already in output frame 0.
TEST(MixOffline, SeveralInputsAreRepeatableAndStartTogether)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string args =
        "-q -i test:solid=000080:size=64x48 -i test:solid=00C800:size=32x32:rate=25 "
        "--layer 1:scale=0.5,0.5 --duration 2 -o ";
    ASSERT_EQ(0, Mix(args + Quote(dir / "a.avi")).exitCode);
    ASSERT_EQ(0, Mix(args + Quote(dir / "b.avi")).exitCode);
    EXPECT_EQ(ReadFileBytes(dir / "a.avi"), ReadFileBytes(dir / "b.avi"));
    const std::vector<Picture> frames = Frames(dir / "a.avi", 64, 48);
    ASSERT_EQ(60u, frames.size());
    EXPECT_EQ(At(frames[0], 64, 32, 24), (Bgr{0, 200, 0})) << "the overlay in frame 0";
    EXPECT_EQ(At(frames[0], 64, 2, 46), (Bgr{128, 0, 0})) << "the background input around it";
}

// Decoders and the mixer on one thread or many write the same bytes: H.264 clips with B-frames
// (frame threads), one alone (which gets every thread) and two side by side.
TEST(MixOffline, AnyThreadCountWritesTheSameBytes)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string a = dir / "a.mp4", b = dir / "b.mp4";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -pix_fmt yuv420p -c:v libx264 " +
                       Quote(a)));
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i mandelbrot=size=160x120:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 " + Quote(b)));
    for (const std::string& inputs :
         {"-i " + Quote(a), "-i " + Quote(a) + " -i " + Quote(b) + " --layer 1:scale=0.5,0.5:alpha=0.5"}) {
        std::vector<std::uint8_t> first;
        for (const char* threads : {"1", "3", "8"}) {
            const std::string out = dir / (std::string("t") + threads + ".avi");
            const Result r =
                Mix("-y -q --threads " + std::string(threads) + " " + inputs + " -o " + Quote(out));
            ASSERT_EQ(0, r.exitCode) << r.messages;
            if (first.empty()) {
                first = ReadFileBytes(out);
                ASSERT_FALSE(first.empty());
            } else {
                EXPECT_TRUE(first == ReadFileBytes(out)) << inputs << " with " << threads << " threads";
            }
        }
        EXPECT_EQ(60, FrameCount(dir / "t1.avi")) << inputs;
    }
}

// A still picture lasts as long as --duration asks; a run of stills alone needs a length.
TEST(MixOffline, StillImageIsHeldForTheDuration)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string still = dir / "still.png";
    ASSERT_TRUE(FFmpeg("-f lavfi -i color=c=0x3060C0:size=48x40 -frames:v 1 " + Quote(still)));
    const std::string out = dir / "held.avi";
    const Result r = Mix("-q -i " + Quote(still) + " --duration 3 -o " + Quote(out));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    const std::map<std::string, std::string> probe = ProbeVideo(out);
    ASSERT_FALSE(probe.empty());
    const std::vector<Picture> frames = Frames(out, 48, 40);
    ASSERT_FALSE(frames.empty());
    // Three seconds at the still's own rate (the image reader's 25 a second).
    EXPECT_EQ(75u, frames.size()) << probe.at("r_frame_rate");
    EXPECT_PRED2(Close, At(frames.back(), 48, 5, 30), (Bgr{0xC0, 0x60, 0x30}));
    // Every frame is composed, as for a moving input 0, so the logo strip slides in over the
    // picture as it does over a clip (10 pixels from the left, 10 from the top once in).
    EXPECT_PRED2(Close, At(frames[0], 48, 24, 30), (Bgr{0xC0, 0x60, 0x30})) << "not in yet";
    EXPECT_FALSE(Close(At(frames.back(), 48, 24, 30), Bgr{0xC0, 0x60, 0x30})) << "the logo strip is in";

    const Result alone = Mix("-q -i " + Quote(still) + " -o " + Quote(dir / "alone.avi"));
    EXPECT_EQ(2, alone.exitCode);
    EXPECT_NE(std::string::npos, alone.messages.find("--duration")) << alone.messages;
}

// --shortest ends with the first input that ends; without it an input that ends keeps its last
// picture to the end of the run.
TEST(MixOffline, ShortestEndsWithTheFirstInputThatEnds)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "one_second.avi";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i color=c=green:size=32x32:rate=10:duration=1 -pix_fmt bgr24 -c:v rawvideo " +
               Quote(clip)));
    const std::string shortest = dir / "shortest.avi";
    ASSERT_EQ(
        0,
        Mix("-q -i test:ball:size=64x48 -i " + Quote(clip) + " --shortest -o " + Quote(shortest)).exitCode);
    EXPECT_EQ(30, FrameCount(shortest));
    const std::string longer = dir / "longer.avi";
    ASSERT_EQ(
        0,
        Mix("-q -i test:ball:size=64x48 -i " + Quote(clip) + " --duration 2 -o " + Quote(longer)).exitCode);
    const std::vector<Picture> frames = Frames(longer, 64, 48);
    ASSERT_EQ(60u, frames.size());
    EXPECT_PRED2(Close, At(frames.back(), 64, 32, 46), (Bgr{0, 128, 0})) << "the clip's last picture stays";
}

// The run lasts as long as its longest file: patterns and stills over it hold until it ends.
// With nothing that ends, an offline run into a file would never stop, and is refused.
TEST(MixOffline, ARunEndsWithItsLongestFile)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "one_second.avi", still = dir / "still.png";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i color=c=green:size=32x32:rate=10:duration=1 -pix_fmt bgr24 -c:v rawvideo " +
               Quote(clip)));
    ASSERT_TRUE(FFmpeg("-f lavfi -i color=c=red:size=16x16 -frames:v 1 " + Quote(still)));
    const std::string over = dir / "over.avi";
    const Result r =
        Mix("-q -i test:ball:size=64x48 -i " + Quote(clip) + " -i " + Quote(still) + " -o " + Quote(over));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    EXPECT_EQ(30, FrameCount(over));

    for (const char* endless :
         {"-i test:ball:size=64x48", "-i test:ball:size=64x48 -i STILL", "--loop -i CLIP"}) {
        std::string args = endless;
        if (const auto at = args.find("STILL"); at != std::string::npos) args.replace(at, 5, Quote(still));
        if (const auto at = args.find("CLIP"); at != std::string::npos) args.replace(at, 4, Quote(clip));
        const Result refused = Mix(args + " -o " + Quote(dir / "endless.avi"));
        EXPECT_EQ(2, refused.exitCode) << endless;
        EXPECT_EQ(refused.messages.find('\n'), refused.messages.size() - 1)
            << "one line: " << refused.messages;
        EXPECT_NE(std::string::npos, refused.messages.find("--duration or --frames")) << refused.messages;
        EXPECT_FALSE(std::filesystem::exists(dir / "endless.avi"));
    }
}

// An .mp4 whose times jump ten hours ahead plays at its own rate for its own length, with or
// without a pattern over it, and live; the jump is said once, naming the input.
TEST(MixOffline, AJumpInAnInputsTimesKeepsTheRunsRateAndLength)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string plain = dir / "plain.mp4", jumpy = dir / "jumpy.mp4";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=3 -pix_fmt yuv420p -c:v libx264 -bf 0 " +
               Quote(plain)));
    ASSERT_TRUE(FFmpeg("-i " + Quote(plain) +
                       " -c copy -bsf:v 'setts=ts=if(gte(N\\,45)\\,TS+36000/TB\\,TS)' " + Quote(jumpy)));
    struct Case {
        const char* args;
        int nFrames;
    } cases[] = {{"-i JUMPY", 90},
                 {"-i JUMPY -i test:ball:size=32x32", 90},
                 {"-i test:ball:size=32x32 -i JUMPY", 90},
                 {"--realtime -i JUMPY --duration 2", 60}};
    for (const Case& c : cases) {
        std::string args = c.args;
        args.replace(args.find("JUMPY"), 5, Quote(jumpy));
        const std::string out = dir / "out.avi";
        const Result r = Mix("-y " + args + " -o " + Quote(out));
        ASSERT_EQ(0, r.exitCode) << c.args << ": " << r.messages;
        EXPECT_EQ(c.nFrames, FrameCount(out)) << c.args;
        EXPECT_EQ("30/1", ProbeVideo(out)["r_frame_rate"]) << c.args;
        const std::string said = "(" + jumpy + "): its time stamps jump 10:00:00 forward at 1.50 s";
        EXPECT_NE(std::string::npos, r.messages.find(said)) << c.args << ": " << r.messages;
        EXPECT_EQ(r.messages.find(said), r.messages.rfind(said)) << "said once: " << r.messages;
        EXPECT_EQ(std::string::npos, r.messages.find("cut short")) << r.messages;
    }
}

// A 60 frames a second input makes a frame of every second picture; the output still lasts as
// long as the input, its last picture held.
TEST(MixOffline, AnInputAboveThirtyFramesASecondKeepsItsLength)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "sixty.avi";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=64x48:rate=60:duration=1 -pix_fmt bgr24 -c:v rawvideo " +
                       Quote(clip)));
    const std::string out = dir / "out.avi";
    ASSERT_EQ(0, Mix("-q -i " + Quote(clip) + " -o " + Quote(out)).exitCode);
    EXPECT_EQ(60, FrameCount(out));
}

// The picture of a 30 frames-a-second talk with a 25 frames-a-second camera clip in a corner (the
// README's example): left of the camera and below the logo, every output frame is the talk's
// frame of its slot, exactly as the talk mixed alone gives it: each of its 90 frames once, in
// order. The camera's frames fall between the talk's, and none of them takes a talk frame's place.
TEST(MixOffline, PictureInPictureWithALayerAtAnotherRateKeepsEveryFrameOfInputZero)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string talk = dir / "talk.mkv";
    const std::string camera = dir / "camera.mkv";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=3 -c:v ffv1 " + Quote(talk)));
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -c:v ffv1 " + Quote(camera)));
    const std::string pip = dir / "pip.avi";
    const std::string alone = dir / "alone.avi";
    ASSERT_EQ(0, Mix("-q -i " + Quote(talk) + " -i " + Quote(camera) +
                     " --layer 1:fit=contain:scale=0.3,0.3:translate=0.33,-0.33,0 -o " + Quote(pip))
                     .exitCode);
    ASSERT_EQ(0, Mix("-q -i " + Quote(talk) + " -o " + Quote(alone)).exitCode);

    // The MD5 of each frame's left half below the logo strip, in order.
    auto leftHalves = [&](const std::string& file) {
        const std::string md5 = file + ".md5";
        EXPECT_TRUE(FFmpeg("-i " + Quote(file) + " -vf crop=160:198:0:42 -f framemd5 " + Quote(md5)));
        const Picture text = ReadFileBytes(md5);
        std::vector<std::string> sums;
        std::istringstream lines(std::string(text.begin(), text.end()));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
        return sums;
    };
    const std::vector<std::string> withCamera = leftHalves(pip);
    const std::vector<std::string> talkAlone = leftHalves(alone);
    ASSERT_EQ(withCamera.size(), 90u);
    EXPECT_EQ(withCamera, talkAlone);
    EXPECT_EQ(std::set<std::string>(withCamera.begin(), withCamera.end()).size(), 90u)
        << "the talk's frames differ there, so a repeat would show";
}

// Standard error that is no terminal (a log) gets a progress line every few seconds, plain
// lines with no redrawing; --progress writes key=value blocks, the last one saying the end.
TEST(MixLive, ProgressIsSaidInALogAndToAReportFile)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string report = dir / "progress.txt";
    const Result r = Mix("--realtime -i test:ball:size=32x32 --duration 5.5 --progress " + Quote(report) +
                         " -o " + Quote(dir / "out.avi"));
    ASSERT_EQ(0, r.exitCode) << r.messages;
    EXPECT_EQ(std::string::npos, r.messages.find('\r')) << r.messages;
    EXPECT_TRUE(std::regex_search(r.messages,
                                  std::regex(R"(orvalen-mix: \d+/165 frames \(\d+%\), [0-9.]+ of 5\.50 s)")))
        << r.messages;
    const std::vector<std::uint8_t> bytes = ReadFileBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 5 * 8) << "a block every half second: " << text;
    EXPECT_NE(std::string::npos, text.find("progress=continue\n")) << text;
    const std::string last = text.substr(text.rfind("frame="));
    EXPECT_EQ("frame=165\ntotal_frames=165\nout_time_s=5.500000\n", last.substr(0, last.find("speed=")));
    EXPECT_EQ(last.size() - std::string("progress=end\n").size(), last.find("progress=end\n")) << last;
}

// ---- Placement that keeps aspect ----

// A 4:3 input with a red band over its top quarter, over a 16:9 blue input: stretch fills the
// frame, contain shows the whole picture between bars, cover fills the frame and cuts the top
// and bottom.
TEST(MixOffline, FitContainLetterboxesAndCoverCrops)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string band = dir / "band.avi";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i color=c=0x00C800:size=64x48:rate=10:duration=1 -vf "
               "drawbox=x=0:y=0:w=64:h=12:color=0xC80000:t=fill -pix_fmt bgr24 -c:v rawvideo " +
               Quote(band)));
    constexpr int W = 160, H = 90;
    const Bgr red{0, 0, 200}, green{0, 200, 0}, blue{128, 0, 0};
    auto mix = [&](const char* fit) {
        const std::string out = dir / (std::string(fit) + ".avi");
        const Result r = Mix("-q -i test:solid=000080:size=160x90 -i " + Quote(band) +
                             " --layer 1:fit=" + fit + " --frames 1 -o " + Quote(out));
        EXPECT_EQ(0, r.exitCode) << r.messages;
        const std::vector<Picture> frames = Frames(out, W, H);
        return frames.empty() ? Picture(static_cast<std::size_t>(W * H * 3)) : frames[0];
    };
    const Picture stretch = mix("stretch");
    EXPECT_PRED2(Close, At(stretch, W, 1, 20), red);  // a quarter of 90 rows
    EXPECT_PRED2(Close, At(stretch, W, 1, 24), green);
    EXPECT_PRED2(Close, At(stretch, W, W - 2, 88), green);

    // contain: 120 x 90 in the middle, bars of 20 columns each side.
    const Picture contain = mix("contain");
    EXPECT_PRED2(Close, At(contain, W, 19, 45), blue);
    EXPECT_PRED2(Close, At(contain, W, 20, 45), green);
    EXPECT_PRED2(Close, At(contain, W, 139, 45), green);
    EXPECT_PRED2(Close, At(contain, W, 140, 45), blue);
    EXPECT_PRED2(Close, At(contain, W, 20, 20), red);
    EXPECT_PRED2(Close, At(contain, W, 20, 24), green);

    // cover: 160 x 120, 15 rows cut at the top and the bottom: the band keeps 15 rows.
    const Picture cover = mix("cover");
    EXPECT_PRED2(Close, At(cover, W, 0, 13), red);
    EXPECT_PRED2(Close, At(cover, W, 0, 16), green);
    EXPECT_PRED2(Close, At(cover, W, W - 1, 45), green);
    EXPECT_PRED2(Close, At(cover, W, 0, 89), green);
}

// ---- Files kept safe ----

// The layer effects from the command line: a keyed layer lets the one below through, add sums
// the two, a crop stretches one bar of the colour bars over the frame, and --no-logo leaves the
// top rows alone.
TEST(MixOffline, TheLayerEffectsWorkFromTheCommandLine)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    constexpr int W = 64, H = 48;
    auto frame = [&](const std::string& args, int nFrames) {
        const std::string out = dir / "e.avi";
        const Result r =
            Mix("-q -y --no-logo " + args + " --frames " + std::to_string(nFrames) + " -o " + Quote(out));
        if (r.messages.find("IOrvalenLayerEffects") != std::string::npos) return Picture();
        EXPECT_EQ(0, r.exitCode) << args << ": " << r.messages;
        const std::vector<Picture> frames = Frames(out, W, H);
        return frames.empty() ? Picture(static_cast<std::size_t>(W * H * 3)) : frames.back();
    };
    const Picture keyed =
        frame("-i test:solid=000080:size=64x48 -i test:solid=00C800:size=64x48 --layer 1:key=00C800", 30);
    if (keyed.empty()) GTEST_SKIP() << "this mixer offers no IOrvalenLayerEffects";
    for (const auto& [x, y] : {std::pair{0, 0}, {W / 2, H / 2}, {W - 1, 2}})
        EXPECT_PRED2(Close, At(keyed, W, x, y), (Bgr{128, 0, 0}))
            << "keyed green shows the blue below at " << x << "," << y << ", the logo strip left out";

    const Picture added =
        frame("-i test:solid=400000:size=64x48 -i test:solid=006000:size=64x48 --layer 1:blend=add", 1);
    EXPECT_PRED2(Close, At(added, W, W / 2, H / 2), (Bgr{0, 0x60, 0x40}));

    // The bars are eight of 40 columns in 320: the sixth, red, from 200 to 239.
    const Picture cropped =
        frame("-i test:bars:size=320x240 --size 64x48 --layer 0:crop=200,0,40,240:filter=nearest", 1);
    for (int x : {0, W / 2, W - 1}) EXPECT_PRED2(Close, At(cropped, W, x, H / 2), (Bgr{0, 0, 255})) << x;
}

TEST(MixSafety, AnOutputThatIsAnInputIsRefused)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.avi";
    ASSERT_TRUE(FFmpeg("-f lavfi -i color=c=red:size=32x32:rate=10:duration=1 -pix_fmt bgr24 -c:v rawvideo " +
                       Quote(clip)));
    const auto before = ReadFileBytes(clip);
    std::filesystem::create_symlink(clip, dir / "link.avi");
    std::filesystem::create_hard_link(clip, dir / "hard.avi");
    const std::string cases[] = {
        "-i " + Quote(clip) + " -o " + Quote(clip),
        "-y -i " + Quote(clip) + " -o " + Quote(clip),
        "-y -i test:bars -i " + Quote(clip) + " -o " + Quote(dir / "link.avi"),
        "-y -i " + Quote(dir / "hard.avi") + " -o " + Quote(clip),
        "-y -i " + Quote(clip) + " -o " + Quote(dir.path().string() + "/./clip.avi"),
    };
    for (const std::string& args : cases) {
        const Result r = Mix(args);
        EXPECT_EQ(2, r.exitCode) << args << "\n" << r.messages;
        EXPECT_NE(std::string::npos, r.messages.find("is the same file as input")) << r.messages;
    }
    EXPECT_EQ(before, ReadFileBytes(clip));
}

TEST(MixSafety, AnExistingOutputIsReplacedOnlyWithYes)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string out = dir / "out.avi";
    const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
    orvalen_test::WriteFileBytes(out, mine);
    const std::string mix = "-i test:bars:size=32x32 --frames 2 -o " + Quote(out);

    const Result asked = Mix(mix);  // not a terminal: nobody to ask
    EXPECT_EQ(1, asked.exitCode);
    EXPECT_NE(std::string::npos, asked.messages.find("-y")) << asked.messages;
    EXPECT_EQ(mine, ReadFileBytes(out));
    EXPECT_EQ(1, Mix("-n " + mix).exitCode);
    EXPECT_EQ(1, Mix("-y -n " + mix).exitCode) << "the last of -y and -n counts";
    EXPECT_EQ(mine, ReadFileBytes(out));

    const Result yes = Mix("-y " + mix);
    EXPECT_EQ(0, yes.exitCode) << yes.messages;
    EXPECT_EQ(2, FrameCount(out));
}

// ---- Live runs ----

// A reader that takes nothing for three seconds makes a two-second live run lose frames: said,
// and a failure unless --allow-drops.
// Live, a 25 frames-a-second layer over a 30 frames-a-second input 0 costs no frame: the layer's
// samples never take input 0's slots, so no slot is left to a repeat.
TEST(MixLive, ALayerAtAnotherRateLosesNoFrameOfInputZero)
{
    TempDir dir;
    const std::string out = dir / "live.avi";
    const Result r =
        Mix("--realtime -y -i test:bars:size=160x120:rate=30 -i test:ball:size=160x120:rate=25 "
            "--layer 1:scale=0.3,0.3:translate=0.33,-0.33,0 --duration 3 -o " +
            Quote(out));
    EXPECT_EQ(0, r.exitCode) << r.messages;
    EXPECT_EQ(std::string::npos, r.messages.find("more than 2 %")) << r.messages;
}

// Live, once input 0 (a clip) has ended, the 25 frames-a-second layer paces the 30 frames-a-second
// output: the repeats between its frames are its rate's, not frames lost to real time.
TEST(MixLive, AfterInputZeroEndsTheLayersRateIsNoLoss)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string clip = dir / "clip.mkv";
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=160x120:rate=30:duration=1 -c:v ffv1 " + Quote(clip)));
    const std::string out = dir / "live.avi";
    const Result r =
        Mix("--realtime -y -i " + Quote(clip) +
            " -i test:ball:size=160x120:rate=25 --layer 1:scale=0.3,0.3 --duration 2.5 -o " + Quote(out));
    EXPECT_EQ(0, r.exitCode) << r.messages;
    EXPECT_EQ(std::string::npos, r.messages.find("more than 2 %")) << r.messages;
}

TEST(MixLive, FramesLostToASlowWriterAreCountedAndFailTheRun)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    for (const bool bAllow : {false, true}) {
        const std::string err = dir / (bAllow ? "allowed.txt" : "failed.txt");
        std::string status;
        orvalen_test::Run(std::string("bash -c 'set -o pipefail; \"") + ORVALEN_MIX_PATH +
                              "\" --realtime -i test:ball:size=320x240 --duration 2 " +
                              (bAllow ? "--allow-drops " : "") + "-o - </dev/null 2>\"" + err +
                              "\" | (sleep 3; cat >/dev/null); echo $?'",
                          &status);
        const auto bytes = ReadFileBytes(err);
        const std::string messages(bytes.begin(), bytes.end());
        EXPECT_EQ(bAllow ? "0\n" : "1\n", status) << messages;
        EXPECT_NE(std::string::npos, messages.find("repeated because frames came late")) << messages;
        EXPECT_NE(std::string::npos, messages.find("the writer was full"))
            << "names who was late: " << messages;
        EXPECT_NE(std::string::npos, messages.find(bAllow ? "allowed by --allow-drops" : "--allow-drops"))
            << messages;
    }
}

}  // namespace
