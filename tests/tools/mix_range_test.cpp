// orvalen-mix --range and --segment: a part of a run holds the very frames the whole run has
// there, as ffmpeg decodes them (framemd5), whatever the container and the number of threads,
// for a mix of files with key frames far apart, a still, a pattern, keyframed layers and the
// logo strip sliding in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/io/media_test_util.h"
#include "tests/io/require_ffmpeg.h"

namespace {

using orvalen_test::FFmpeg;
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
        orvalen_test::Run(std::string(ORVALEN_MIX_PATH) + " " + args + " </dev/null 2>&1 >/dev/null", &err);
    return {rc, err};
}

// The MD5 of each decoded frame, in order.
std::vector<std::string> FrameHashes(const std::string& file)
{
    std::string out;
    if (orvalen_test::Run("ffmpeg -v error -i " + Quote(file) + " -map 0:v -f framemd5 - 2>/dev/null",
                          &out) != 0)
        return {};
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

std::vector<std::string> Slice(const std::vector<std::string>& all, std::size_t first, std::size_t count)
{
    if (first >= all.size()) return {};
    return {all.begin() + static_cast<long>(first),
            all.begin() + static_cast<long>(std::min(all.size(), first + count))};
}

class MixRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_FFMPEG();
        // Input 0: H.264 with B-frames and a key frame every 25 frames, so that a part starts
        // between key frames; a faster FFV1 layer; a still; a pattern at 15 frames a second.
        ASSERT_TRUE(
            FFmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -g 25 -bf 2 "
                   "-pix_fmt yuv420p " +
                   Quote(m_dir / "a.mp4")));
        ASSERT_TRUE(
            FFmpeg("-f lavfi -i mandelbrot=size=160x120:rate=30 -t 4 -c:v ffv1 " + Quote(m_dir / "b.mkv")));
        ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc=size=100x80 -frames:v 1 " + Quote(m_dir / "c.png")));
        m_mix = "-y -q --audio none -i " + Quote(m_dir / "a.mp4") + " -i " + Quote(m_dir / "b.mkv") + " -i " +
                Quote(m_dir / "c.png") +
                " -i test:ball:rate=15 --layer 1:scale=0.4,0.4:translate=0.3,0.3,0 "
                "--layer 2:scale=0.3,0.3:translate=-0.3,-0.3,0 --layer 3:scale=0.3,0.3:alpha=0.5 "
                "--at 3 --layer 1:rotate=0,0,1.5:alpha=0.5";
    }

    std::vector<std::string> Render(const std::string& extra, const std::string& name)
    {
        const std::string out = m_dir / name;
        const Result r = Mix(m_mix + " " + extra + " -o " + Quote(out));
        EXPECT_EQ(0, r.exitCode) << extra << ": " << r.messages;
        return FrameHashes(out);
    }

    TempDir m_dir;
    std::string m_mix;
};

// Parts that start inside the logo's slide, between key frames, on a key frame, and run to the
// end; in seconds and in frames.
TEST_F(MixRange, PartsHoldTheWholeRunsFrames)
{
    for (const char* ext : {"avi", "mkv"}) {
        const std::vector<std::string> whole = Render("", std::string("whole.") + ext);
        ASSERT_EQ(100u, whole.size()) << ext;
        struct Case {
            const char* range;
            std::size_t first, count;
        };
        for (const Case& c : {Case{"1f..2f", 1, 1}, Case{"0.52..2.6", 13, 52}, Case{"50f..75f", 50, 25},
                              Case{"87f..", 87, 13}}) {
            const std::vector<std::string> part =
                Render("--range " + std::string(c.range), std::string("part.") + ext);
            EXPECT_EQ(Slice(whole, c.first, c.count), part) << ext << " --range " << c.range;
        }
    }
    // An .mp4 part runs from key frame to key frame of the whole run (every 12 frames), there
    // the same pictures, bit for bit, on any number of threads.
    const std::vector<std::string> whole = Render("", "whole.mp4");
    ASSERT_EQ(100u, whole.size());
    struct Case {
        const char* range;
        std::size_t first, count;
    };
    for (const Case& c : {Case{"24f..48f", 24, 24}, Case{"1.92..", 48, 52}, Case{"84f..200f", 84, 16}}) {
        const std::vector<std::string> part =
            Render("--threads 3 --range " + std::string(c.range), "part.mp4");
        EXPECT_EQ(Slice(whole, c.first, c.count), part) << "mp4 --range " << c.range;
    }
    // The same bytes whatever share of the machine renders it: on one core (where an encoder
    // that sized its threads by the cores it may use would run one) as on all of them.
    const std::string narrow = m_dir / "narrow.mp4", wide = m_dir / "wide.mp4";
    ASSERT_EQ(0, Mix(m_mix + " --range 24f..48f -o " + Quote(wide)).exitCode);
    std::string out;
    ASSERT_EQ(0, orvalen_test::Run("taskset -c 0 " + std::string(ORVALEN_MIX_PATH) + " " + m_mix +
                                       " --range 24f..48f -o " + Quote(narrow) + " </dev/null 2>&1",
                                   &out))
        << out;
    EXPECT_TRUE(orvalen_test::ReadFileBytes(narrow) == orvalen_test::ReadFileBytes(wide));
}

// The segments of a run, rendered each on its own and on any number of threads, put end to end
// are the whole run.
TEST_F(MixRange, SegmentsMakeUpTheWholeRun)
{
    const std::vector<std::string> whole = Render("--threads 1", "whole.mkv");
    ASSERT_EQ(100u, whole.size());
    std::vector<std::string> joined;
    const char* threads[] = {"1", "3", "8"};
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::string> part =
            Render("--threads " + std::string(threads[k]) + " --segment " + std::to_string(k) + "/3",
                   "seg" + std::to_string(k) + ".mkv");
        EXPECT_FALSE(part.empty());
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(whole, joined);
}

// Segments joined without decoding make a file that decodes to the whole run, for each container;
// the join neither takes one of its parts for its output nor replaces a file unasked, and refuses
// a part cut short.
TEST_F(MixRange, JoinedSegmentsDecodeToTheWholeRun)
{
    for (const std::string ext : {"avi", "mkv", "mp4"}) {
        const std::vector<std::string> whole = Render("", "whole." + ext);
        std::string parts;
        for (int k = 0; k < 4; ++k) {
            const std::string name = "seg" + std::to_string(k) + "." + ext;
            EXPECT_FALSE(
                Render("--threads " + std::to_string(2 * k + 1) + " --segment " + std::to_string(k) + "/4",
                       name)
                    .empty());
            parts += " " + Quote(m_dir / name);
        }
        const std::string joined = m_dir / ("joined." + ext);
        Result r = Mix("--join " + Quote(joined) + parts);
        ASSERT_EQ(0, r.exitCode) << r.messages;
        EXPECT_EQ(whole, FrameHashes(joined)) << ext;
        r = Mix("--join " + Quote(joined) + parts);
        EXPECT_EQ(1, r.exitCode) << "an existing file was replaced unasked";
        r = Mix("-y --join " + Quote(m_dir / ("seg0." + ext)) + parts);
        EXPECT_EQ(2, r.exitCode) << "a part was taken for the output";
        // A part cut short (a copy that stopped two thirds in) is refused, not joined as far as
        // it goes.
        std::vector<std::uint8_t> bytes = orvalen_test::ReadFileBytes(m_dir / ("seg1." + ext));
        bytes.resize(bytes.size() * 2 / 3);
        orvalen_test::WriteFileBytes(m_dir / ("seg1." + ext), bytes);
        r = Mix("-y --join " + Quote(joined) + parts);
        EXPECT_EQ(1, r.exitCode) << ext << ": a part cut short was joined: " << r.messages;
    }
}

// Above 30 frames a second the mixer composes only some of the output's frames, the others
// repeating the one before: a part starting on a repeat, or between two composed frames of an
// irregular pattern (50 frames a second: 3 composed in 5), holds the whole run's frames too.
TEST_F(MixRange, PartsOfAFastInputHoldTheWholeRunsFrames)
{
    for (const char* rate : {"60", "50"}) {
        const std::string clip = m_dir / (std::string("fast") + rate + ".mp4");
        ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=size=160x120:rate=" + std::string(rate) +
                           ":duration=2 -c:v libx264 -g 40 -pix_fmt yuv420p " + Quote(clip)));
        const std::string mix = "-y -q -i " + Quote(clip) + " -i test:ball --layer 1:scale=0.3,0.3";
        const std::string wholeFile = m_dir / "fast-whole.avi", partFile = m_dir / "fast-part.avi";
        ASSERT_EQ(0, Mix(mix + " -o " + Quote(wholeFile)).exitCode);
        const std::vector<std::string> whole = FrameHashes(wholeFile);
        for (const int first : {1, 7, 23, 61}) {
            const Result r = Mix(mix + " --range " + std::to_string(first) + "f.. -o " + Quote(partFile));
            ASSERT_EQ(0, r.exitCode) << r.messages;
            EXPECT_EQ(Slice(whole, static_cast<std::size_t>(first), whole.size()), FrameHashes(partFile))
                << rate << " frames a second, from frame " << first;
        }
    }
}

TEST_F(MixRange, PartsOutsideTheRunAreRefused)
{
    for (const char* bad : {"--range 120f..", "--range 5..9", "--segment 3/3", "--segment 0/500"}) {
        const Result r = Mix(m_mix + " " + bad + " -o " + Quote(m_dir / "bad.avi"));
        EXPECT_EQ(2, r.exitCode) << bad << ": " << r.messages;
    }
    // An .mp4 part off the key frames, at either end; and more segments than key frames.
    for (const char* bad : {"--range 13f..24f", "--range 12f..30f", "--segment 0/10"}) {
        const Result r = Mix(m_mix + " " + bad + " -o " + Quote(m_dir / "bad.mp4"));
        EXPECT_EQ(2, r.exitCode) << bad << ": " << r.messages;
    }
}

std::vector<std::uint8_t> Samples(const std::string& file)
{
    const std::string raw = file + ".pcm";
    if (!FFmpeg("-i " + Quote(file) + " -map 0:a -f s16le " + Quote(raw))) return {};
    return orvalen_test::ReadFileBytes(raw);
}

// The audio of segments, each cut at the sample its first frame starts at, put end to end (and
// joined) is the whole run's, sample for sample, also at a rate whose frames do not start on
// whole samples (30000/1001 frames a second against 44100 Hz): in .avi as PCM, and in .mkv (PCM)
// and .mp4 (ALAC) parts, which carry it without loss; the joined file's frames are the whole
// run's in that container.
TEST_F(MixRange, SegmentsCarryTheWholeRunsSamples)
{
    const std::string clip = m_dir / "sound.mp4";
    ASSERT_TRUE(
        FFmpeg("-f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=3 -f lavfi "
               "-i sine=frequency=330:sample_rate=44100:duration=3 -pix_fmt yuv420p -c:v libx264 -g 30 "
               "-c:a aac " +
               Quote(clip)));
    const std::string mix = "-y -q -i " + Quote(clip) + " -i test:ball --layer 1:scale=0.3,0.3";
    ASSERT_EQ(0, Mix(mix + " -o " + Quote(m_dir / "whole.avi")).exitCode);
    const std::vector<std::uint8_t> whole = Samples(m_dir / "whole.avi");
    ASSERT_GT(whole.size(), 44100u * 2);
    for (const std::string ext : {"avi", "mkv", "mp4"}) {
        const std::string wholeFile = m_dir / ("whole." + ext);
        if (ext != "avi") {
            ASSERT_EQ(0, Mix(mix + " -o " + Quote(wholeFile)).exitCode);
        }
        std::vector<std::uint8_t> parts;
        std::string names;
        for (int k = 0; k < 3; ++k) {
            const std::string part = m_dir / ("seg" + std::to_string(k) + "." + ext);
            const Result r = Mix(mix + " --segment " + std::to_string(k) + "/3 -o " + Quote(part));
            ASSERT_EQ(0, r.exitCode) << r.messages;
            const std::vector<std::uint8_t> samples = Samples(part);
            parts.insert(parts.end(), samples.begin(), samples.end());
            names += " " + Quote(part);
        }
        EXPECT_TRUE(whole == parts) << ext << ": the segments' samples differ from the whole run's ("
                                    << parts.size() << " bytes against " << whole.size() << ")";
        const std::string joined = m_dir / ("joined." + ext);
        ASSERT_EQ(0, Mix("-y --join " + Quote(joined) + names).exitCode);
        EXPECT_TRUE(whole == Samples(joined)) << ext;
        EXPECT_EQ(FrameHashes(wholeFile), FrameHashes(joined)) << ext;
    }
}

// A part that starts late seeks its audio to the run of samples that holds its start (runs of
// 10 s, each decoded from half a second before it) rather than decoding the file from its start,
// and still holds the whole run's samples: before the first run's end, on a run's first sample,
// inside a run, in .avi and .mkv. The whole run's audio stays within two steps of the file's own
// as ffmpeg decodes it, across the runs' seams. A Matroska source (times in milliseconds, which
// cannot say the sample) is decoded from its start, with the same result.
TEST_F(MixRange, LatePartsHoldTheWholeRunsSamples)
{
    for (const char* container : {"mp4", "mkv"}) {
        const std::string clip = m_dir / (std::string("long.") + container);
        ASSERT_TRUE(
            FFmpeg("-f lavfi -i testsrc2=size=64x48:rate=10:duration=23 -f lavfi "
                   "-i sine=frequency=330:sample_rate=44100:duration=23 -pix_fmt yuv420p -c:v libx264 "
                   "-g 50 -c:a aac " +
                   Quote(clip)));
        const std::string mix = "-y -q -i " + Quote(clip);
        ASSERT_EQ(0, Mix(mix + " -o " + Quote(m_dir / "whole.avi")).exitCode);
        const std::vector<std::uint8_t> whole = Samples(m_dir / "whole.avi");
        // (Matroska's AAC is placed by its millisecond times, which can be a little off.)
        if (std::string(container) == "mp4") {
            const std::vector<std::uint8_t> source = Samples(clip);
            ASSERT_GE(source.size(), whole.size());
            int nMaxStep = 0;
            for (std::size_t i = 0; i + 1 < whole.size(); i += 2) {
                const int a = static_cast<std::int16_t>(whole[i] | whole[i + 1] << 8);
                const int b = static_cast<std::int16_t>(source[i] | source[i + 1] << 8);
                nMaxStep = std::max(nMaxStep, std::abs(a - b));
            }
            EXPECT_LE(nMaxStep, 2) << "the whole run's audio strays from the file's";
        }
        struct Case {
            const char* range;
            std::size_t firstSample;  // 44100 a second, 10 frames a second
            const char* ext;
        };
        std::vector<Case> cases{{"12.3..", 542430, "avi"}};
        if (std::string(container) == "mp4")
            cases.insert(
                cases.end(),
                {{"96f..", 423360, "mkv"}, {"100f..", 441000, "avi"}, {"200f..210f", 882000, "mkv"}});
        for (const Case& c : cases) {
            const std::string part = m_dir / (std::string("late.") + c.ext);
            const Result r = Mix(mix + " --range " + c.range + " -o " + Quote(part));
            ASSERT_EQ(0, r.exitCode) << r.messages;
            const std::vector<std::uint8_t> samples = Samples(part);
            ASSERT_FALSE(samples.empty());
            const std::vector<std::uint8_t> expected(
                whole.begin() + static_cast<long>(2 * c.firstSample),
                whole.begin() +
                    static_cast<long>(std::min(whole.size(), 2 * c.firstSample + samples.size())));
            EXPECT_TRUE(expected == samples) << container << " into " << c.ext << ", --range " << c.range;
        }
    }
}

}  // namespace
