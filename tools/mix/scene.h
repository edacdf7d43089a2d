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
// An unknown key or a bad value is one sentence naming the file, the line and the key.
#pragma once

#include <string>
#include <vector>

namespace orvalen_mix {

// The words the scene stands for ("-i", "talk.mp4", ..., "--at", "5", "--layer", "1:alpha=0").
bool ReadSceneArguments(const std::string& path, std::vector<std::string>* pArgs, std::string* pError);

// argv[1..] with "--scene FILE" replaced by the scene's words, ahead of the command line's own so
// that those win: the scene's inputs are dropped when the command line gives any, and so are its
// outputs. Without --scene, the words are argv's.
bool ExpandScene(int argc, const char* const* argv, std::vector<std::string>* pArgs, std::string* pError);

}  // namespace orvalen_mix
