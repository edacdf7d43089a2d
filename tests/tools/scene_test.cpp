// Scene files: the words a scene stands for, the command line winning over it, and the errors,
// each naming the file, the line and the key.
#include "tools/mix/scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/io/media_test_util.h"
#include "tools/mix/animation.h"

namespace {

using namespace orvalen_mix;

std::string Write(const orvalen_test::TempDir& dir, const std::string& text)
{
    const std::string path = dir / "scene.json";
    std::ofstream(path) << text;
    return path;
}

const char* const kScene = R"({
  "inputs": ["test:bars", "clip.mp4"],
  "outputs": ["a.mkv", "srt://127.0.0.1:9000"],
  "duration": 4,
  "encoder": {"crf": 20, "preset": "fast"},
  "layers": [
    {"input": 1, "fit": "contain", "scale": "0.3,0.3"},
    {"input": 1, "at": 2.5, "alpha": 0}
  ]
})";

TEST(SceneFiles, ASceneIsTheWordsOfItsCommandLine)
{
    orvalen_test::TempDir dir;
    std::vector<std::string> args;
    std::string error;
    ASSERT_TRUE(ReadSceneArguments(Write(dir, kScene), &args, &error)) << error;
    const std::vector<std::string> expected = {"-i",         "test:bars",
                                               "-i",         "clip.mp4",
                                               "-o",         "a.mkv",
                                               "-o",         "srt://127.0.0.1:9000",
                                               "--duration", "4",
                                               "--crf",      "20",
                                               "--preset",   "fast",
                                               "--at",       "0",
                                               "--layer",    "1:fit=contain:scale=0.3,0.3",
                                               "--at",       "2.5",
                                               "--layer",    "1:alpha=0"};
    EXPECT_EQ(expected, args);
}

TEST(SceneFiles, TheCommandLineWins)
{
    orvalen_test::TempDir dir;
    const std::string path = Write(dir, kScene);
    const char* argv[] = {"orvalen-mix", "--scene", path.c_str(), "-o", "b.avi", "--duration", "1"};
    std::vector<std::string> args;
    std::string error;
    ASSERT_TRUE(ExpandScene(7, argv, &args, &error)) << error;
    // The scene's outputs give way to the command line's; its inputs stay; later options win.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-o"), 1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-i"), 2);
    EXPECT_EQ("b.avi", args[std::find(args.begin(), args.end(), "-o") - args.begin() + 1]);
    EXPECT_EQ("1", args.back());

    // A --layer of the command line is at time 0, not at the scene's last keyframe.
    const char* argvLayer[] = {"orvalen-mix", "--scene", path.c_str(), "--layer", "1:alpha=1"};
    ASSERT_TRUE(ExpandScene(5, argvLayer, &args, &error)) << error;
    const std::vector<std::string> tail(args.end() - 4, args.end());
    EXPECT_EQ((std::vector<std::string>{"--at", "0", "--layer", "1:alpha=1"}), tail);

    // --frames on the command line replaces the scene's --duration, which it could not stand beside.
    const char* argvFrames[] = {"orvalen-mix", "--scene", path.c_str(), "--frames", "3"};
    ASSERT_TRUE(ExpandScene(5, argvFrames, &args, &error)) << error;
    EXPECT_EQ(args.end(), std::find(args.begin(), args.end(), "--duration"));
    std::vector<const char*> words{"orvalen-mix"};
    for (const std::string& w : args) words.push_back(w.c_str());
    MixOptions o;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(words.size()), words.data(), &o, &error)) << error;
    EXPECT_EQ(3, o.frames.value_or(0));
}

TEST(SceneFiles, ErrorsNameTheFileTheLineAndTheKey)
{
    struct Case {
        const char* text;
        const char* error;  // after "PATH:"
    };
    const Case cases[] = {
        {"{\n  \"duraton\": 2\n}", "2: duraton: unknown key"},
        {"{\n  \"layers\": [\n    {\"input\": 0,\n     \"alhpa\": 1}\n  ]\n}", "4: alhpa: unknown key"},
        {"{\n  \"layers\": [{\"input\": 0, \"alpha\": 7}]\n}", "2: alpha: --layer 0:alpha=7: alpha expects"},
        {"{\"size\": \"12x\"}", "1: size: --size 12x: expected WxH"},
        {"{\n\n  \"encoder\": {\"crf\": 99}}",
         "3: encoder.crf: --crf 99: expected a whole number from 0 to 51"},
        {"{\"encoder\": {\"speed\": 1}}", "1: encoder.speed: unknown key"},
        {"{\"layers\": [{\"alpha\": 1}]}", "1: layers: a layer needs its input number"},
        {"{\"inputs\": [3]}", "1: inputs: expected a name or a list of names"},
        {"{\n\"inputs\": [", "2: not JSON"},
        {"[1]", "1: a scene is a JSON object"},
    };
    orvalen_test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = Write(dir, c.text);
        std::vector<std::string> args;
        std::string error;
        EXPECT_FALSE(ReadSceneArguments(path, &args, &error)) << c.text;
        EXPECT_EQ(0u, error.find(path + ":" + c.error)) << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing scenes

// The options a scene's text stands for, as the tool reads them.
MixOptions ReadBack(const orvalen_test::TempDir& dir, const SceneSettings& scene)
{
    std::vector<std::string> args;
    std::string error;
    EXPECT_TRUE(ReadSceneArguments(Write(dir, SceneText(scene)), &args, &error)) << error << "\n"
                                                                                 << SceneText(scene);
    std::vector<const char*> words{"orvalen-mix"};
    for (const std::string& w : args) words.push_back(w.c_str());
    MixOptions o;
    EXPECT_TRUE(ParseCommandLine(static_cast<int>(words.size()), words.data(), &o, &error)) << error;
    return o;
}

TEST(SceneFiles, AWrittenSceneReadsBackAsTheSameSettings)
{
    SceneSettings scene;
    scene.inputs = {"test:bars", "/clips/a.mp4"};
    scene.outputs = {"/out/a.mkv", "srt://127.0.0.1:9000"};
    scene.size = std::array<int, 2>{640, 360};
    scene.rate = std::array<int, 2>{30000, 1001};
    scene.durationSeconds = 12.25;
    scene.background = 0x00302010;
    scene.bLogo = false;
    scene.bLoop = true;
    scene.fileFormat = PixelLayout::Rgb565;
    scene.ease = Ease::Bezier(0.25, 0.1, 0.25, 1.0);
    scene.encoder.crf = 20;
    scene.encoder.preset = "fast";
    scene.encoder.gop = 50;
    // Every key of the table with its example value; values no short number gives; a key switched
    // off; a keyframe ahead with an ease of its own.
    LayerChange every;
    every.index = 1;
    for (std::size_t row = 0; row < LayerKeys().size(); ++row) {
        KeyValues v;
        ASSERT_TRUE(ParseKeyValue(LayerKeys()[row], LayerKeys()[row].example, &v)) << LayerKeys()[row].name;
        every.values.Row(row) = v;
    }
    LayerChange odd;
    odd.values.Set("alpha", {1.0f / 3.0f});
    odd.values.Set("translate", {1e-7f, -2.5e6f, 0.1f});
    KeyValues off;
    ASSERT_TRUE(ParseKeyValue(LayerKeys()[*FindLayerKey("key")], "off", &off));
    odd.values.Set("key", off);
    LayerChange ahead;
    ahead.atSeconds = 2.5;
    ahead.ease = Ease::Step;
    ahead.values.Set("visible", {0.0f});
    scene.layers = {every, odd, ahead};

    orvalen_test::TempDir dir;
    const MixOptions o = ReadBack(dir, scene);
    ASSERT_EQ(2u, o.inputs.size());
    EXPECT_EQ("/clips/a.mp4", o.inputs[1].path);
    EXPECT_EQ("/out/a.mkv", o.output);
    EXPECT_EQ(std::vector<std::string>{"srt://127.0.0.1:9000"}, o.extraOutputs);
    EXPECT_EQ(scene.size, o.size);
    EXPECT_EQ(scene.rate, o.outputRate);
    EXPECT_EQ(scene.durationSeconds, o.durationSeconds);
    EXPECT_EQ(scene.background, o.background);
    EXPECT_TRUE(o.bNoLogo);
    EXPECT_TRUE(o.bLoop);
    EXPECT_EQ(scene.fileFormat, o.fileFormat);
    EXPECT_EQ(*scene.ease, o.ease);
    EXPECT_EQ(20, o.encoder.crf.value_or(0));
    EXPECT_EQ("fast", o.encoder.preset.value_or(""));
    EXPECT_EQ(50, o.encoder.gop.value_or(0));
    ASSERT_EQ(3u, o.changes.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.layers[i].index, o.changes[i].index) << i;
        EXPECT_EQ(scene.layers[i].atSeconds, o.changes[i].atSeconds) << i;
        EXPECT_EQ(scene.layers[i].ease, o.changes[i].ease) << i;
        EXPECT_TRUE(scene.layers[i].values == o.changes[i].values) << "layer entry " << i << " changed";
    }
}

// Keyframes 0 s, 2 s and 6 s on layer 1, a crop keyframe at 8 s on layer 0, saved at 4 s: the
// scene goes on from there as the run would have.
TEST(SceneFiles, ALiveRunsSceneGoesOnFromNow)
{
    orvalen_test::TempDir dir;
    const char* argv[] = {"orvalen-mix",
                          "-i",
                          "test:solid=102030",
                          "-i",
                          "clip.mp4",
                          "-o",
                          "out.mkv",
                          "--duration",
                          "10",
                          "--ease",
                          "alpha=ease-in",
                          "--layer",
                          "1:alpha=1",
                          "--at",
                          "2",
                          "--layer",
                          "1:translate=0.5,0,0:alpha=0.5",
                          "--at",
                          "6",
                          "--layer",
                          "1:translate=-0.5,0,0:alpha=0:scale=0.5,0.5",
                          "--at",
                          "8",
                          "--layer",
                          "0:crop=0,0,16,16"};
    MixOptions live;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(std::size(argv)), argv, &live, &error)) << error;
    const CLayerAnimation liveAnimation(live.changes, live.ease, {}, {64, 48}, live.keyEases);
    constexpr double kNow = 4.0;
    LiveMoment now{
        {liveAnimation.ValuesAt(0, kNow), liveAnimation.ValuesAt(1, kNow)}, kNow, {64, 48}, 0x00FF00, 0.04};
    now.layers[0].Set("crop", {8, 8, 32, 32});  // given by a command
    const MixOptions fresh = ReadBack(dir, SceneOfLiveRun(live, now));

    EXPECT_EQ((std::filesystem::current_path() / "clip.mp4").string(), fresh.inputs[1].path);
    EXPECT_EQ((std::filesystem::current_path() / "out.mkv").string(), fresh.output);
    EXPECT_EQ(6.0, fresh.durationSeconds.value_or(0));
    EXPECT_EQ((std::array<int, 2>{64, 48}), fresh.size.value_or(std::array<int, 2>{}));
    EXPECT_EQ(0x00FF00u, fresh.background.value_or(0));
    const CLayerAnimation freshAnimation(fresh.changes, fresh.ease, {}, {64, 48}, fresh.keyEases);
    auto at = [](const CLayerAnimation& a, int layer, double s, const char* key) {
        const LayerSettings values = a.ValuesAt(layer, s);
        const KeyValues* p = values.Find(key);
        return p != nullptr ? *p : KeyValues{};
    };
    // Linear keys follow the run's path from now on; ease-in starts from where it is.
    for (const double later : {0.0, 1.0, 2.0, 3.0}) {
        for (const char* key : {"translate", "scale"}) {
            const KeyValues want = at(liveAnimation, 1, kNow + later, key),
                            got = at(freshAnimation, 1, later, key);
            ASSERT_EQ(want.size(), got.size()) << key << " at " << later;
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_NEAR(want[i], got[i], 1e-6) << key << " at " << later;
        }
    }
    EXPECT_FLOAT_EQ(0.4375f, at(freshAnimation, 1, 0.0, "alpha").at(0))
        << "half way along ease-in from 0.5 to 0";
    EXPECT_FLOAT_EQ(0.0f, at(freshAnimation, 1, 2.0, "alpha").at(0));
    EXPECT_GT(at(freshAnimation, 1, 1.0, "alpha").at(0), 0.2f) << "still along ease-in, not linear";
    // The crop a command gave holds until the crop keyframe, and then jumps, as it would have.
    EXPECT_EQ((KeyValues{8, 8, 32, 32}), at(freshAnimation, 0, 3.99, "crop"));
    EXPECT_EQ((KeyValues{0, 0, 16, 16}), at(freshAnimation, 0, 4.0, "crop"));
    // Keyframes passed are gone: after time 0 the scene has only those at 2 s and 4 s.
    for (const LayerChange& c : fresh.changes)
        EXPECT_TRUE(c.atSeconds == 0.0 || c.atSeconds == 2.0 || c.atSeconds == 4.0) << c.atSeconds;
}

}  // namespace
