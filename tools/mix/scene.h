// Scene files: a mix's set-up kept in JSON (inputs, outputs, picture settings, encoder settings
// and every layer's keys with their keyframes), read into the command-line words it stands for,
// so that the option parser checks a scene exactly as it checks a command line:
//
//   {
//     "inputs": ["talk.mp4", "srt://127.0.0.1:9001"],
//     "outputs": ["pip.mkv"],
//     "size": "1280x720", "duration": 60, "background": "202020", "ease": "linear",
//     "encoder": {"crf": 20, "preset": "fast", "gop": 50},
//     "layers": [
//       {"input": 1, "fit": "contain", "scale": "0.3,0.3", "translate": "0.33,-0.33,0"},
//       {"input": 1, "at": 5, "alpha": 0}
//     ]
//   }
//
// A layer entry holds "input", optionally "at" (the keyframe's stream time, 0 by default) and
// "ease", and any key of the layer-key table; a value is a string in the --layer form or a number.
// "logo": false leaves out the logo strip, "loop": true loops the files, "format" is --format's.
// An unknown key or a bad value is one sentence naming the file, the line and the key.
//
// A running mix is written as a scene by the control command save (SceneOfLiveRun, SceneText):
// what it holds now, so that a run of the scene starts with the same picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mix/options.h"

namespace orvalen_mix {

// A scene as it is written: each field left empty is left out of the file.
struct SceneSettings {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::optional<std::array<int, 2>> size;
    std::optional<std::array<int, 2>> rate;  // N / D
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> frames;
    std::optional<COLORREF> background;
    bool bLogo = true;
    bool bLoop = false;
    std::optional<PixelLayout> fileFormat;
    std::optional<Ease> ease;
    EncoderSettings encoder;
    std::vector<LayerChange> layers;  // each one entry: its input, time, ease and keys, in this order
};

// The scene as JSON text that ReadSceneArguments reads back into the same settings.
std::string SceneText(const SceneSettings& scene);

// What a live run holds at one moment.
struct LiveMoment {
    std::vector<LayerSettings> layers;  // each layer's values as the tool last set them, by input
    double seconds = 0.0;               // the stream time they are of
    std::array<int, 2> outputSize{};
    COLORREF background = 0;
    double frameSeconds = 0.0;  // the output's frame time
};

// The scene that goes on from `now`: the run's inputs, outputs and settings, with file names made
// absolute (the scene is read from elsewhere); every layer's values of now at time 0, and the
// keyframes still to come at their times less now's; what is left of --duration or --frames.
// A value on its way between two keyframes starts from where it is, along the ease into the next.
SceneSettings SceneOfLiveRun(const MixOptions& o, const LiveMoment& now);

// The words the scene stands for ("-i", "talk.mp4", ..., "--at", "5", "--layer", "1:alpha=0").
bool ReadSceneArguments(const std::string& path, std::vector<std::string>* pArgs, std::string* pError);

// argv[1..] with "--scene FILE" replaced by the scene's words, ahead of the command line's own so
// that those win: the scene's inputs are dropped when the command line gives any, and so are its
// outputs, and its length (--duration or --frames) when the command line gives one. Without
// --scene, the words are argv's.
bool ExpandScene(int argc, const char* const* argv, std::vector<std::string>* pArgs, std::string* pError);

}  // namespace orvalen_mix
