#include "tools/mix/options.h"

#include <gtest/gtest.h>

namespace {

using namespace orvalen_mix;

// A key's values in a change, empty when it sets none.
KeyValues Get(const LayerChange& c, const char* key)
{
    const KeyValues* p = c.values.Find(key);
    return p != nullptr ? *p : KeyValues{};
}

bool Parse(std::vector<const char*> args, MixOptions* o, std::string* error)
{
    args.insert(args.begin(), "orvalen-mix");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(MixOptions, InputsOutputAndGlobalOptions)
{
    MixOptions o;
    std::string error;
    ASSERT_TRUE(
        Parse({"-i", "clip.mp4", "--input=test:solid=FF8000:size=64x48:rate=30000/1001:format=rgb565:topdown",
               "-o", "out.mkv", "--size", "320x240", "--background", "102030", "--format", "yuy2", "--loop",
               "--frames", "12", "--threads", "3", "--audio", "1", "-v"},
              &o, &error))
        << error;
    ASSERT_EQ(2u, o.inputs.size());
    EXPECT_FALSE(o.inputs[0].bTestPattern);
    EXPECT_EQ("clip.mp4", o.inputs[0].path);
    const TestPatternArgs& p = o.inputs[1].pattern;
    EXPECT_TRUE(o.inputs[1].bTestPattern);
    EXPECT_EQ("solid", p.pattern);
    EXPECT_EQ(0x000080FFu, p.crSolid);  // red FF, green 80, blue 00 as 0x00BBGGRR
    EXPECT_EQ(64, p.nWidth);
    EXPECT_EQ(48, p.nHeight);
    EXPECT_EQ(30000, p.rateNum);
    EXPECT_EQ(1001, p.rateDen);
    EXPECT_EQ(PixelLayout::Rgb565, p.format);
    EXPECT_TRUE(p.bTopDown);
    EXPECT_EQ("out.mkv", o.output);
    EXPECT_EQ((std::array<int, 2>{320, 240}), *o.size);
    EXPECT_EQ(0x00302010u, *o.background);
    EXPECT_EQ(PixelLayout::Yuy2, *o.fileFormat);
    EXPECT_TRUE(o.bLoop);
    EXPECT_EQ(12, *o.frames);
    EXPECT_EQ(3, *o.threads);
    EXPECT_EQ(1, *o.audioInput);
    EXPECT_FALSE(o.bNoAudio);
    EXPECT_EQ(Verbosity::Verbose, o.verbosity);
    MixOptions none;
    ASSERT_TRUE(Parse({"--audio", "2", "--audio", "none"}, &none, &error)) << error;
    EXPECT_TRUE(none.bNoAudio);
    EXPECT_FALSE(none.audioInput) << "the last --audio holds";
    EXPECT_TRUE(o.changes.empty());
}

// "-" reads standard input, as FFmpeg's pipe:0; pipe: forms and "./-" are passed as they stand.
TEST(MixOptions, DashIsStandardInput)
{
    for (const auto& [text, path] :
         {std::pair{"-", "pipe:0"}, {"pipe:0", "pipe:0"}, {"pipe:3", "pipe:3"}, {"./-", "./-"}}) {
        InputArg in;
        std::string error;
        ASSERT_TRUE(ParseInput(text, &in, &error)) << error;
        EXPECT_EQ(path, in.path) << text;
        EXPECT_EQ(text, in.text) << "messages name the input as given";
    }
}

// Each --loglevel names one level; -q and -v are two of them, and the last given holds.
TEST(MixOptions, LogLevels)
{
    const std::pair<std::vector<const char*>, Verbosity> cases[] = {
        {{"--loglevel", "quiet"}, Verbosity::Silent},
        {{"--loglevel", "error"}, Verbosity::Errors},
        {{"--loglevel=warning"}, Verbosity::Warnings},
        {{"-v", "--loglevel", "info"}, Verbosity::Normal},
        {{"--loglevel", "verbose"}, Verbosity::Verbose},
        {{"--loglevel", "quiet", "-q"}, Verbosity::Warnings},
        {{}, Verbosity::Normal}};
    for (const auto& [args, level] : cases) {
        MixOptions o;
        std::string error;
        ASSERT_TRUE(Parse(args, &o, &error)) << error;
        EXPECT_EQ(level, o.verbosity) << (args.empty() ? "" : args.back());
    }
}

TEST(MixOptions, LayerChangesCarryTheirTimes)
{
    MixOptions o;
    std::string error;
    ASSERT_TRUE(
        Parse({"-i", "test:bars", "-i", "test:ball", "--layer", "1:scale=0.5,0.25:alpha=0.5:depth=1", "--at",
               "1.5", "--layer", "1:visible=0:rotate=0,1.57,0", "--layer", "0:translate=0.1,-0.2,0.5",
               "--at=2", "--layer", "0:matrix=1,0,0,0,0,1,0,0,0,0,1,0,0.5,0,0,1"},
              &o, &error))
        << error;
    ASSERT_EQ(4u, o.changes.size());
    EXPECT_EQ(0.0, o.changes[0].atSeconds);
    EXPECT_EQ((KeyValues{0.5f, 0.25f}), Get(o.changes[0], "scale"));
    EXPECT_EQ(KeyValues{0.5f}, Get(o.changes[0], "alpha"));
    EXPECT_EQ(KeyValues{1.0f}, Get(o.changes[0], "depth"));
    EXPECT_EQ(nullptr, o.changes[0].values.Find("visible"));
    EXPECT_EQ(1.5, o.changes[1].atSeconds);
    EXPECT_EQ(KeyValues{0.0f}, Get(o.changes[1], "visible"));
    EXPECT_EQ((KeyValues{0.0f, 1.57f, 0.0f}), Get(o.changes[1], "rotate"));
    EXPECT_EQ(1.5, o.changes[2].atSeconds);
    EXPECT_EQ(0, o.changes[2].index);
    EXPECT_EQ(-0.2f, Get(o.changes[2], "translate").at(1));
    EXPECT_EQ(2.0, o.changes[3].atSeconds);
    EXPECT_EQ(0.5f, Get(o.changes[3], "matrix").at(12));
}

TEST(MixOptions, UsageErrorsNameTheOption)
{
    struct {
        std::vector<const char*> args;
        const char* mention;
    } cases[] = {
        {{"--size", "12"}, "--size 12"},
        {{"--size", "0x10"}, "--size 0x10"},
        {{"--background", "GG0000"}, "--background GG0000"},
        {{"--background", "12345"}, "--background 12345"},
        {{"-i", "test:bars", "--layer", "0:alpha=1.5"}, "alpha expects"},
        {{"-i", "test:bars", "--layer", "0:scale=1"}, "scale expects"},
        {{"-i", "test:bars", "--layer", "0:spin=1"}, "unknown key"},
        {{"-i", "test:bars", "--layer", "0:"}, "--layer 0:: expected KEY=VALUE after each colon"},
        {{"-i", "test:bars", "--layer", "0:alpha=1::depth=0"}, "expected KEY=VALUE after each colon"},
        {{"-i", "test:bars", "--layer", "0:alpha"}, "--layer 0:alpha: expected KEY=VALUE, not \"alpha\""},
        {{"-i", "test:bars", "--layer", "1:alpha=0.5"}, "there is only 1 input ("},
        {{"-i", "test:bars", "--layer", "x:alpha=0.5"}, "--layer x:alpha=0.5"},
        {{"-i", "test:stripes"}, "unknown test pattern"},
        {{"-i", "test:bars:format=nv12"}, "format="},
        {{"-i", "test:bars:size=33x20:format=yuy2"}, "even width"},
        {{"-i", "test:bars:rate=0"}, "rate="},
        {{"-i", "test:bars:rate=9223372036854775807/9223372036854775"}, "rate="},  // just over 1000
        {{"-i", "test:bars:rate=1/92233720368547"}, "rate="},
        {{"-i", "test:bars:rate=1/922337203685"}, "rate="},
        {{"-i", "test:bars:rate=1/3601"}, "rate="},
        {{"-i", "test:bars:rate=1001/1"}, "rate="},
        {{"--duration", "1e300"}, "--duration 1e300"},
        {{"--duration", "1000000001"}, "--duration 1000000001"},
        {{"--format", "rgb555"}, "--format rgb555"},
        {{"--duration", "-1"}, "--duration -1"},
        {{"--frames", "2.5"}, "--frames 2.5"},
        {{"--threads", "0"}, "--threads 0"},
        {{"--audio", "64"}, "--audio 64"},
        {{"--audio", "first"}, "--audio first"},
        {{"--threads", "two"}, "--threads two"},
        {{"--duration", "1", "--frames", "3"}, "cannot both"},
        {{"-i", "test:bars", "--at", "1.5"}, "--at 1.5 must be followed"},
        {{"--help=1"}, "--help takes no value"},
        {{"--version=2"}, "--version takes no value"},
        {{"clip.mp4"}, "unexpected argument clip.mp4 (inputs are given with -i"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-o"}, "-o needs"},
        {{"-o", "out.webm"}, "--output out.webm"},
        {{"--loop=1"}, "takes no value"},
        {{"--rate", "0"}, "--rate 0: expected N or N/D"},
        {{"--rate", "1001"}, "--rate 1001"},
        {{"--rate", "60/0"}, "--rate 60/0"},
        {{"--rate", "3000000000/100000000"}, "--rate 3000000000/100000000"},  // beyond the mixer's int
        {{"--no-logo=1"}, "--no-logo takes no value"},
        {{"--loglevel", "debug"}, "--loglevel debug: expected quiet, error"},
        {{"--loglevel"}, "--loglevel needs"},
        {{"--progress"}, "--progress needs a file or pipe:N"},
        {{"-o", "-", "--progress", "pipe:1"}, "standard output carries the raw frames"},
    };
    for (const auto& c : cases) {
        MixOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error)) << c.mention;
        EXPECT_NE(std::string::npos, error.find(c.mention)) << "error: " << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << "one sentence: " << error;
    }
}

// Rates at either limit, and fractions whose terms fill 64 bits, are accepted as written.
TEST(MixOptions, RatesAtTheLimitsAreAccepted)
{
    for (const char* rate : {"1000", "1/3600", "9223372036854775807/9223372036854775807", "3600000/3600"}) {
        MixOptions o;
        std::string error;
        const std::string input = std::string("test:bars:rate=") + rate;
        ASSERT_TRUE(Parse({"-i", input.c_str()}, &o, &error)) << rate << ": " << error;
        ASSERT_EQ(1u, o.inputs.size());
    }
    MixOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--duration", "1000000000"}, &o, &error)) << error;
    EXPECT_EQ(1e9, *o.durationSeconds);
}

TEST(MixOptions, NoInputMeansTheDemoScene)
{
    MixOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--layer", "1:alpha=1"}, &o, &error)) << error;
    ASSERT_EQ(3u, o.inputs.size());
    EXPECT_EQ(5.0, *o.durationSeconds);
    EXPECT_EQ("orvalen-mix.avi", o.output);
    // The user's change comes after the demo's own, so it wins.
    ASSERT_FALSE(o.changes.empty());
    EXPECT_EQ(KeyValues{1.0f}, Get(o.changes.back(), "alpha"));
    bool bTurns = false;
    for (const LayerChange& c : o.changes)
        if (c.index == 2 && Get(c, "rotate").size() == 3 && Get(c, "rotate")[1] > 3.0f) bTurns = true;
    EXPECT_TRUE(bTurns) << "the third layer turns about the vertical axis";
}

TEST(MixOptions, ColoursAreReadAsRedGreenBlue)
{
    EXPECT_EQ(0x00CCBBAAu, *ParseColour("AABBCC"));
    EXPECT_EQ(0x000000FFu, *ParseColour("#ff0000"));
    EXPECT_FALSE(ParseColour("FF00"));
    EXPECT_FALSE(ParseColour("FF00001"));
}

// The help names every key the preview window answers, as the README does.
TEST(MixOptions, HelpNamesThePreviewKeys)
{
    const std::string help = UsageText();
    for (const char* key : {"space pauses", "p opens the mixer's property", "f full screen", "q or Escape"})
        EXPECT_NE(std::string::npos, help.find(key)) << key;
}

}  // namespace
