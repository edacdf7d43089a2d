// Scene files: the words a scene stands for, the command line winning over it, and the errors,
// each naming the file, the line and the key.
#include "tools/mix/scene.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/io/media_test_util.h"

namespace {

using orvalen_mix::ExpandScene;
using orvalen_mix::ReadSceneArguments;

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

}  // namespace
