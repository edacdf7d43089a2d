// The commands of orvalen-mix --control: parsing, applying them to a mixer, and a running tool
// driven through its standard input.
#include "tools/mix/control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "layers/orvalen_layer_effects.h"
#include "tests/tools/child_process.h"
#include "tests/tools/mixer_fixture.h"

namespace {

using namespace orvalen_mix;
using namespace std::chrono_literals;
using ControlOnAMixer = orvalen_test::MixerTest;

struct GoodLine {
    const char* line;
    ControlCommand::Kind kind;
    int index;
};

TEST(ControlCommands, TheLayerWordsParse)
{
    const GoodLine cases[] = {
        {"layer 1 alpha=0.3 translate=0.2,0,0", ControlCommand::Kind::Layer, 1},
        {"  layer 2:scale=0.5,0.5:depth=0  ", ControlCommand::Kind::Layer, 2},
        {"layer 0 matrix=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1\r", ControlCommand::Kind::Layer, 0},
        {"visible 2 0", ControlCommand::Kind::Layer, 2},
        {"background 202020", ControlCommand::Kind::Background, 0},
        {"get layer 2", ControlCommand::Kind::GetLayer, 2},
        {"list inputs", ControlCommand::Kind::ListInputs, 0},
        {" status ", ControlCommand::Kind::Status, 0},
        {"save show", ControlCommand::Kind::Save, 0},
        {"save show.json", ControlCommand::Kind::Save, 0},
        {"", ControlCommand::Kind::None, 0},
        {"   # a comment", ControlCommand::Kind::None, 0},
    };
    for (const GoodLine& c : cases) {
        ControlCommand cmd;
        std::string error;
        ASSERT_TRUE(ParseControlCommand(c.line, 3, &cmd, &error)) << c.line << ": " << error;
        EXPECT_EQ(c.kind, cmd.kind) << c.line;
        if (c.kind == ControlCommand::Kind::Layer || c.kind == ControlCommand::Kind::GetLayer) {
            EXPECT_EQ(c.index, cmd.layer.index) << c.line;
        }
    }

    ControlCommand cmd;
    std::string error;
    ASSERT_TRUE(ParseControlCommand("layer 1 alpha=0.3 translate=0.2,0,-1.5", 3, &cmd, &error));
    EXPECT_EQ(KeyValues{0.3f}, *cmd.layer.values.Find("alpha"));
    EXPECT_EQ((KeyValues{0.2f, 0.0f, -1.5f}), *cmd.layer.values.Find("translate"));
    EXPECT_EQ(nullptr, cmd.layer.values.Find("scale"));
    ASSERT_TRUE(ParseControlCommand("visible 2 0", 3, &cmd, &error));
    EXPECT_EQ(KeyValues{0.0f}, *cmd.layer.values.Find("visible"));
    EXPECT_EQ(nullptr, cmd.layer.values.Find("alpha"));
    ASSERT_TRUE(ParseControlCommand("background 102030", 3, &cmd, &error));
    EXPECT_EQ(0x00302010u, cmd.crBackground);
}

TEST(ControlCommands, BadLinesSayWhatIsWrongInOneSentence)
{
    const std::pair<const char*, const char*> cases[] = {
        {"layer 3 alpha=0.5", "layer 3: there are only 3 inputs (numbered from 0)"},
        {"visible 1 1", "visible 1: there is only 1 input (numbered from 0)"},
        {"layer 1 alpha=2", "layer 1 alpha=2: alpha expects a number from 0 to 1"},
        {"layer 1 spin=3", "layer 1 spin=3: unknown key \"spin\""},
        {"layer 1", "layer 1: expected layer N KEY=VALUE..."},
        {"layer", "layer: expected layer N KEY=VALUE..."},
        {"layer 1:", "layer 1:: expected KEY=VALUE after each colon"},
        {"layer 1 alpha", "layer 1 alpha: expected KEY=VALUE, not \"alpha\""},
        {"layer x alpha=1", "layer x alpha=1: expected N:KEY=VALUE"},
        {"visible 0", "visible 0: expected visible N 0|1"},
        {"visible 0 yes", "visible 0 yes: expected visible N 0|1"},
        {"background", "background: expected background RRGGBB"},
        {"background 12345G", "background 12345G: expected background RRGGBB"},
        {"quit",
         "unknown command \"quit\" (use layer, visible, background, get layer, list inputs, status or save)"},
        {"get layer 3", "get layer 3: there are only 3 inputs (numbered from 0)"},
        {"get layer", "get layer: expected get layer N"},
        {"get alpha 1", "get alpha 1: expected get layer N"},
        {"list", "list: expected list inputs"},
        {"status now", "status now: expected status alone"},
        {"layer 1 alpha=0.5 ease=step", "layer 1 alpha=0.5 ease=step: ease= belongs to --at keyframes"},
        {"save", "save: expected save NAME"},
        {"save a b", "save a b: expected save NAME"},
        {"save ../show", "save ../show: a scene name is a plain name"},
        {"save /tmp/show", "save /tmp/show: a scene name is a plain name"},
        {"save .show", "save .show: a scene name cannot start with a dot"},
    };
    for (const auto& [line, message] : cases) {
        ControlCommand cmd;
        std::string error;
        const int nInputs = std::string(line).rfind("visible 1", 0) == 0 ? 1 : 3;
        EXPECT_FALSE(ParseControlCommand(line, nInputs, &cmd, &error)) << line;
        EXPECT_EQ(0u, error.find(message)) << line << " gave: " << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    }

    // A NUL inside the line would end the printed answer early: it is refused without an echo.
    ControlCommand cmd;
    std::string error;
    EXPECT_FALSE(ParseControlCommand(std::string("layer 1 al\0pha=1", 17), 3, &cmd, &error));
    EXPECT_EQ(std::string::npos, error.find('\0')) << error;
    EXPECT_NE(std::string::npos, error.find("NUL")) << error;
}

// Applied to a real mixer (one input pin, unconnected): values land, and what the mixer refuses
// is answered with the key and the result code.
TEST_F(ControlOnAMixer, RunningACommandChangesTheMixer)
{
    // The tool's view of the layers: input 0 is 640 x 480 in a 1920 x 1080 output.
    CommandLayers layers{{{640, 480}}, {1920, 1080}, {}};
    auto run = [&](const char* line, int nInputs = 1) {
        ControlCommand cmd;
        std::string error;
        if (!ParseControlCommand(line, nInputs, &cmd, &error)) return "error: " + error;
        return RunControlCommand(control.Get(), cmd, &layers);
    };
    EXPECT_EQ("ok", run("layer 0 alpha=0.25 scale=0.5,2"));
    float alpha = 0, x = 0, y = 0;
    ASSERT_EQ(S_OK, control->GetAlpha(0, &alpha));
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_EQ(0.25f, alpha);
    EXPECT_EQ(0.5f, x);
    EXPECT_EQ(2.0f, y);

    EXPECT_EQ("ok", run("visible 0 0"));
    BOOL visible = TRUE;
    ASSERT_EQ(S_OK, control->GetInputVisible(0, &visible));
    EXPECT_EQ(FALSE, visible);

    EXPECT_EQ("ok", run("background 0000ff"));
    COLORREF cr = 0;
    ASSERT_EQ(S_OK, control->GetBackgroundColor(&cr));
    EXPECT_EQ(0x00FF0000u, cr);

    // fit= scales the layer's own scale, given before or after it; stretch takes it back.
    EXPECT_EQ("ok", run("layer 0 fit=contain"));
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_EQ(0.375f, x) << "a 4:3 picture contained in 16:9, at the scale 0.5,2 given before";
    EXPECT_EQ(2.0f, y);
    EXPECT_EQ("ok", run("layer 0 scale=1,1"));
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_EQ(0.75f, x);
    EXPECT_EQ(1.0f, y);
    EXPECT_EQ("ok", run("layer 0 fit=stretch"));
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_EQ(1.0f, x);

    // The tool believes in three inputs; the mixer has one pin.
    EXPECT_EQ("error: layer 2: the mixer refused rotate: " + HResultName(E_INVALIDARG),
              run("layer 2 rotate=0,1,0", 3));
}

// The keys set through IOrvalenLayerEffects, on a real mixer, read back through it.
TEST_F(ControlOnAMixer, TheEffectKeysReachTheMixer)
{
    ComPtr<IOrvalenLayerEffects> effects;
    if (FAILED(control->QueryInterface(IID_IOrvalenLayerEffects,
                                       reinterpret_cast<void**>(effects.ReleaseAndGetAddressOf()))))
        GTEST_SKIP() << "this mixer offers no IOrvalenLayerEffects";
    CommandLayers layers{{{320, 240}}, {320, 240}, {}};
    auto run = [&](const char* line) {
        ControlCommand cmd;
        std::string error;
        if (!ParseControlCommand(line, 1, &cmd, &error)) return "error: " + error;
        return RunControlCommand(control.Get(), cmd, &layers);
    };

    EXPECT_EQ("ok",
              run("layer 0 crop=8,8,64,48 blend=screen key=00FF00:0.25 lumakey=0.1,0.9 filter=bilinear"));
    int x = 0, y = 0, w = 0, h = 0, mode = -1, filter = -1;
    ASSERT_EQ(S_OK, effects->GetCrop(0, &x, &y, &w, &h));
    EXPECT_EQ((std::array<int, 4>{8, 8, 64, 48}), (std::array<int, 4>{x, y, w, h}));
    ASSERT_EQ(S_OK, effects->GetBlendMode(0, &mode));
    EXPECT_EQ(ORVALEN_BLEND_SCREEN, mode);
    BOOL on = FALSE;
    COLORREF key = 0;
    float tolerance = 0, softness = 0, spill = 0, low = 0, high = 0;
    ASSERT_EQ(S_OK, effects->GetChromaKey(0, &on, &key, &tolerance, &softness, &spill));
    EXPECT_EQ(TRUE, on);
    EXPECT_EQ(0x0000FF00u, key);
    EXPECT_EQ(0.25f, tolerance);
    EXPECT_EQ(0.1f, softness) << "the defaults for what the command leaves out";
    EXPECT_EQ(0.5f, spill);
    ASSERT_EQ(S_OK, effects->GetLumaKey(0, &on, &low, &high, &softness));
    EXPECT_EQ(TRUE, on);
    EXPECT_EQ(0.1f, low);
    EXPECT_EQ(0.9f, high);
    ASSERT_EQ(S_OK, effects->GetSamplingFilter(0, &filter));
    EXPECT_EQ(ORVALEN_SAMPLING_BILINEAR, filter);

    EXPECT_EQ("ok", run("layer 0 key=off"));
    ASSERT_EQ(S_OK, effects->GetChromaKey(0, &on, &key, &tolerance, &softness, &spill));
    EXPECT_EQ(FALSE, on);

    EXPECT_EQ("ok", run("layer 0 pin=0.1,0.1,0.9,0,0,1,1,0.9"));
    float corners[8] = {};
    ASSERT_EQ(S_OK, effects->GetCornerPin(0, corners));
    const float expected[8] = {0.1f, 0.1f, 0.9f, 0, 0, 1, 1, 0.9f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(expected[i], corners[i], 1e-5) << i;
    // Three corners in a line make no quadrilateral: the mixer refuses, and says so.
    EXPECT_EQ("error: layer 0: the mixer refused pin: " + HResultName(E_INVALIDARG),
              run("layer 0 pin=0,0,0.5,0,1,0,1,1"));
}

// Commands and the live run's keyframes keep one record: a command's fit stays under a scale that
// keyframes move, and a save is given the layers as they are.
TEST_F(ControlOnAMixer, CommandsAndKeyframesShareOneRecord)
{
    CLayerRecord record({{{640, 480}}, {1920, 1080}, {}});
    EXPECT_EQ("ok", record.Answer(control.Get(), 1, "layer 0 fit=contain alpha=0.5", nullptr));
    LayerChange from, to;
    from.values.Set("scale", {1.0f, 1.0f});
    to.atSeconds = 1.0;
    to.values.Set("scale", {0.5f, 0.5f});
    CLayerAnimation animation({from, to}, Ease::Linear, {{640, 480}}, {1920, 1080});
    int index = -1;
    std::string what;
    ASSERT_EQ(S_OK, record.ApplyKeyframes(&animation, control.Get(), 0.5, &index, &what)) << what;
    float x = 0, y = 0;
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_FLOAT_EQ(0.75f * 0.75f, x) << "a 4:3 picture still contained in 16:9, at the keyframes' scale";
    EXPECT_FLOAT_EQ(0.75f, y);
    // Past the last keyframe, a command's fit keeps the scale the keyframes reached.
    ASSERT_EQ(S_OK, record.ApplyKeyframes(&animation, control.Get(), 2.0, &index, &what)) << what;
    EXPECT_EQ("ok", record.Answer(control.Get(), 1, "layer 0 fit=stretch", nullptr));
    ASSERT_EQ(S_OK, control->GetScaling(0, &x, &y));
    EXPECT_EQ(0.5f, x);
    EXPECT_EQ(0.5f, y);
    EXPECT_EQ("ok", record.Answer(control.Get(), 1, "layer 0 fit=contain", nullptr));
    ASSERT_EQ(S_OK, record.ApplyKeyframes(&animation, control.Get(), 0.5, &index, &what)) << what;

    // Without a scene folder save is refused in one sentence; with one it is given the record.
    EXPECT_EQ("error: save show: this run has no folder for saved scenes (start it with --scene-folder DIR)",
              record.Answer(control.Get(), 1, "save show", nullptr));
    MixQueries queries;
    CommandLayers saved;
    queries.save = [&saved](const std::string& name, const CommandLayers& now) {
        saved = now;
        return "ok " + name + ".json";
    };
    EXPECT_EQ("ok show.json", record.Answer(control.Get(), 1, "save show", &queries));
    EXPECT_EQ(0.5, saved.seconds);
    ASSERT_EQ(1u, saved.given.size());
    LayerSettings expected;
    expected.Set("fit", {static_cast<float>(Fit::Contain)});
    expected.Set("alpha", {0.5f});
    expected.Set("scale", {0.75f, 0.75f});
    EXPECT_TRUE(expected == saved.given[0]);
}

// Answers that nobody reads (a pipe of 4 KiB that stays full) hold up neither the mixer nor
// Stop: commands are taken until the answer queue is full, and Stop returns at once, though the
// answer writer is still blocked on its write. The bound is only a hang detector.
TEST_F(ControlOnAMixer, AReaderOfAnswersThatStopsNeverBlocksStop)
{
    std::FILE* commands = std::tmpfile();
    ASSERT_NE(nullptr, commands);
    for (int i = 0; i < 5000; ++i) std::fputs("layer 0 alpha=0.5\n", commands);
    std::fflush(commands);
    std::rewind(commands);
    int answers[2];
    ASSERT_EQ(0, pipe(answers));
    (void)fcntl(answers[1], F_SETPIPE_SZ, 4096);
    std::FILE* out = fdopen(answers[1], "w");
    ASSERT_NE(nullptr, out);
    {
        CControlReader reader(control.Get(), 1, fileno(commands), out);
        reader.Start();
        // Until the queue is full: the pipe's 4 KiB of "ok" lines, then the queue's lines.
        const long nFull = static_cast<long>(CControlReader::kMaxQueuedAnswers) + 4096 / 3;
        for (int i = 0; i < 200 && reader.Answered() < nFull - 2; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(reader.Answered(), nFull + 2) << "commands are taken only while there is room";
        EXPECT_GE(reader.Answered(), nFull - 2);
        const auto start = std::chrono::steady_clock::now();
        reader.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "Stop waited for the blocked writer";
    }
    // The abandoned writer ends once its write fails (a failure, not a signal, as in the tool).
    std::signal(SIGPIPE, SIG_IGN);
    ::close(answers[0]);
    std::fclose(commands);
}

// ---------------------------------------------------------------------------------------------
// The tool driven through its standard input, raw frames on its standard output: every answer
// comes on standard error, bad lines leave the mix running, and each change shows in the frames
// that follow its answer.

constexpr int kW = 128, kH = 128;  // a frame (64 KiB) fills a pipe: frames in flight stay few
constexpr std::size_t kFrameBytes = std::size_t{kW} * kH * 4;

enum class Colour { Green, Blue, Red, Other };

// The colour of a raw bottom-up BGRX frame, judged by its bottom rows (the logo strip is at the top).
Colour FrameColour(const std::vector<std::uint8_t>& f)
{
    const std::uint8_t* p = f.data() + kW * 4 * 8;  // row 8 from the bottom, middle pixel
    p += (kW / 2) * 4;
    if (p[0] < 16 && p[1] > 180 && p[2] < 16) return Colour::Green;
    if (p[0] > 112 && p[0] < 144 && p[1] < 16 && p[2] < 16) return Colour::Blue;
    if (p[0] < 16 && p[1] < 16 && p[2] > 112 && p[2] < 144) return Colour::Red;
    return Colour::Other;
}

TEST(ControlCommands, ARunningMixFollowsItsCommands)
{
    orvalen_test::CChildProcess mix({ORVALEN_MIX_PATH, "-q", "--control", "-i",
                                     "test:solid=00C800:size=128x128:rate=30", "--background", "000080", "-o",
                                     "-"});
    ASSERT_TRUE(mix.Started());
    std::vector<Colour> colours;
    std::vector<std::uint8_t> frame(kFrameBytes);
    auto readFrames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            if (!mix.ReadOutput(frame.data(), frame.size(), 20s)) return false;
            colours.push_back(FrameColour(frame));
        }
        return true;
    };
    auto answer = [&] {
        std::string line;
        return mix.ReadErrorLine(&line, 20s) ? line : std::string("(no answer)");
    };

    ASSERT_TRUE(readFrames(5));
    ASSERT_TRUE(mix.Write("layer 0 alpha=7\nfrob 1\n\nvisible 0 0\n"));
    EXPECT_EQ("error: layer 0 alpha=7: alpha expects a number from 0 to 1", answer());
    EXPECT_EQ(
        "error: unknown command \"frob\" (use layer, visible, background, get layer, list inputs, status or "
        "save)",
        answer());
    EXPECT_EQ("ok", answer());
    const std::size_t nBlueFrom = colours.size();
    ASSERT_TRUE(readFrames(30));
    ASSERT_TRUE(mix.Write("background 800000\n"));
    EXPECT_EQ("ok", answer());
    const std::size_t nRedFrom = colours.size();
    ASSERT_TRUE(readFrames(30));
    mix.Signal(SIGINT);
    // Read to the end so that the tool is never held up by a full pipe while it finishes.
    while (mix.ReadOutput(frame.data(), frame.size(), 5s)) colours.push_back(FrameColour(frame));
    EXPECT_EQ(130, mix.Wait(20s));

    // Frames already made when an answer came may show the old picture: those in the writer's
    // queue (at most 16), the one the sink holds and the one in the pipe. After them every frame
    // shows the new picture, and the picture never goes back.
    constexpr std::size_t kInFlight = 18;
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Colour::Green, colours[i]) << "frame " << i;
    for (std::size_t i = nBlueFrom + kInFlight; i < nRedFrom; ++i)
        EXPECT_EQ(Colour::Blue, colours[i]) << "frame " << i;
    for (std::size_t i = nRedFrom + kInFlight; i < colours.size(); ++i)
        EXPECT_EQ(Colour::Red, colours[i]) << "frame " << i;
    for (std::size_t i = 1; i < colours.size(); ++i)
        EXPECT_GE(static_cast<int>(colours[i]), static_cast<int>(colours[i - 1])) << "frame " << i;
}

}  // namespace
