#include "tools/mix/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/mix/layer_keys.h"
#include "tools/mix/options.h"

namespace orvalen_mix {
namespace {

using Json = nlohmann::ordered_json;

// Finds each key's line in the text: keys are met in the file's order (ordered_json keeps it), so
// the next `"KEY"` followed by ':' from where the last one was found is this one.
class CLineFinder {
public:
    explicit CLineFinder(const std::string& text) : m_text(text) {}
    int LineOf(const std::string& key)
    {
        const std::string quoted = "\"" + key + "\"";
        for (std::size_t at = m_text.find(quoted, m_cursor); at != std::string::npos;
             at = m_text.find(quoted, at + 1)) {
            std::size_t after = at + quoted.size();
            while (after < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[after])) != 0)
                ++after;
            if (after < m_text.size() && m_text[after] == ':') {
                m_cursor = after;
                return 1 + static_cast<int>(
                               std::count(m_text.begin(), m_text.begin() + static_cast<long>(at), '\n'));
            }
        }
        return 0;
    }

private:
    const std::string& m_text;
    std::size_t m_cursor = 0;
};

std::string ValueText(const Json& v)
{
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    return v.dump();
}

// Checks the words one key stands for with the option parser; false with the sentence.
bool CheckWords(const std::vector<std::string>& words, std::string* pError)
{
    std::vector<const char*> argv{"orvalen-mix"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    MixOptions o;
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &o, pError);
}

struct Reader {
    const std::string& path;
    CLineFinder lines;
    std::vector<std::string>* pArgs;
    std::string* pError;

    bool Fail(int line, const std::string& key, const std::string& what)
    {
        *pError = path + ":" + std::to_string(line) + ": " + key + ": " + what;
        return false;
    }
    // Adds the words of one key, checked on their own so that a bad value names its key.
    bool Add(int line, const std::string& key, std::vector<std::string> words)
    {
        std::string error;
        if (!CheckWords(words, &error)) return Fail(line, key, error);
        pArgs->insert(pArgs->end(), words.begin(), words.end());
        return true;
    }
    bool Strings(int line, const std::string& key, const Json& v, const char* option)
    {
        const Json list = v.is_array() ? v : Json::array({v});
        for (const Json& item : list) {
            if (!item.is_string()) return Fail(line, key, "expected a name or a list of names");
            if (!Add(line, key, {option, item.get<std::string>()})) return false;
        }
        return true;
    }
    bool Encoder(const Json& v, int line)
    {
        if (!v.is_object())
            return Fail(line, "encoder", "expected an object of crf, bitrate, preset and gop");
        for (const auto& [key, value] : v.items()) {
            const int at = lines.LineOf(key);
            if (key != "crf" && key != "bitrate" && key != "preset" && key != "gop")
                return Fail(at, "encoder." + key,
                            "unknown key (the encoder takes crf, bitrate, preset and gop)");
            if (!Add(at, "encoder." + key, {"--" + key, ValueText(value)})) return false;
        }
        return true;
    }
    bool Layer(const Json& v, int line)
    {
        if (!v.is_object()) return Fail(line, "layers", "each layer is an object with input and layer keys");
        std::string input, at = "0", spec;
        int inputLine = line;
        for (const auto& [key, value] : v.items()) {
            const int keyLine = lines.LineOf(key);
            if (key == "input") {
                if (!value.is_number_integer()) return Fail(keyLine, "input", "expected an input number");
                input = ValueText(value);
                inputLine = keyLine;
            } else if (key == "at") {
                if (!value.is_number()) return Fail(keyLine, "at", "expected a stream time in seconds");
                at = ValueText(value);
            } else if (key == "ease" || FindLayerKey(key)) {
                const std::string one = key + "=" + ValueText(value);
                std::string error;
                if (!CheckWords({"--layer", "0:" + one}, &error)) return Fail(keyLine, key, error);
                spec += ":" + one;
            } else {
                return Fail(keyLine, key,
                            "unknown key (a layer takes input, at, ease and " + LayerKeyNames() + ")");
            }
        }
        if (input.empty()) return Fail(line, "layers", "a layer needs its input number");
        if (spec.empty()) return true;
        return Add(inputLine, "input", {"--at", at, "--layer", input + spec});
    }
};

bool IsOutputOption(const std::string& a)
{
    return a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0;
}

bool IsInputOption(const std::string& a)
{
    return a == "-i" || a == "--input" || a.rfind("--input=", 0) == 0;
}

bool IsLengthOption(const std::string& a)
{
    return a == "--duration" || a == "--frames" || a.rfind("--duration=", 0) == 0 ||
           a.rfind("--frames=", 0) == 0;
}

// The scene's words less its inputs (or outputs, or length): each is a pair of words, as the
// scene writes them.
std::vector<std::string> Without(const std::vector<std::string>& words, bool (*pIs)(const std::string&))
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (pIs(words[i])) {
            ++i;
            continue;
        }
        kept.push_back(words[i]);
    }
    return kept;
}

// --------------------------------------------------------------------------------------------
// Writing

std::string ColourText(COLORREF cr)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", static_cast<unsigned>(cr & 0xFF),
                  static_cast<unsigned>(cr >> 8 & 0xFF), static_cast<unsigned>(cr >> 16 & 0xFF));
    return text;
}

// A file's name as given, made absolute; streams, devices, patterns and pipes as they are.
std::string AbsoluteName(const std::string& name)
{
    if (name == "-" || name.rfind("pipe:", 0) == 0 || name.find("://") != std::string::npos) return name;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    return ec ? name : absolute.string();
}

std::string InputName(const InputArg& in)
{
    if (in.bTestPattern || in.bLive || in.text != in.path) return in.text;
    return AbsoluteName(in.text);
}

// The keyframe still to come, moved to the scene's time, with each key's ease as the run has it
// written out where it is not the run's own: one entry per ease, the run's first.
void AddComingKeyframe(const LayerChange& c, double now, Ease runEase, const std::vector<Ease>& rowEases,
                       std::vector<LayerChange>* pLayers)
{
    std::vector<LayerChange> byEase;
    for (std::size_t row = 0; row < LayerKeys().size(); ++row) {
        const auto& v = c.values.Row(row);
        if (!v) continue;
        const Ease ease = c.ease.value_or(rowEases[row]);
        auto entry = std::find_if(byEase.begin(), byEase.end(),
                                  [&](const LayerChange& e) { return e.ease.value_or(runEase) == ease; });
        if (entry == byEase.end()) {
            LayerChange e;
            e.atSeconds = c.atSeconds - now;
            e.index = c.index;
            if (ease != runEase) e.ease = ease;
            byEase.push_back(std::move(e));
            entry = byEase.end() - 1;
        }
        entry->values.Row(row) = v;
    }
    std::stable_partition(byEase.begin(), byEase.end(), [](const LayerChange& e) { return !e.ease; });
    pLayers->insert(pLayers->end(), byEase.begin(), byEase.end());
}

}  // namespace

std::string SceneText(const SceneSettings& scene)
{
    Json j = Json::object();
    if (!scene.inputs.empty()) j["inputs"] = scene.inputs;
    if (!scene.outputs.empty()) j["outputs"] = scene.outputs;
    if (scene.size) j["size"] = std::to_string((*scene.size)[0]) + "x" + std::to_string((*scene.size)[1]);
    if (scene.rate)
        j["rate"] = std::to_string((*scene.rate)[0]) +
                    ((*scene.rate)[1] == 1 ? std::string() : "/" + std::to_string((*scene.rate)[1]));
    if (scene.durationSeconds) j["duration"] = *scene.durationSeconds;
    if (scene.frames) j["frames"] = *scene.frames;
    if (scene.background) j["background"] = ColourText(*scene.background);
    if (!scene.bLogo) j["logo"] = false;
    if (scene.bLoop) j["loop"] = true;
    if (scene.fileFormat) j["format"] = PixelFormatName(*scene.fileFormat);
    if (scene.ease) j["ease"] = EaseText(*scene.ease);
    Json encoder = Json::object();
    if (scene.encoder.crf) encoder["crf"] = *scene.encoder.crf;
    if (scene.encoder.bitrateKbps) encoder["bitrate"] = *scene.encoder.bitrateKbps;
    if (scene.encoder.preset) encoder["preset"] = *scene.encoder.preset;
    if (scene.encoder.gop) encoder["gop"] = *scene.encoder.gop;
    if (!encoder.empty()) j["encoder"] = encoder;
    Json layers = Json::array();
    for (const LayerChange& c : scene.layers) {
        if (c.values.Empty()) continue;
        Json entry = Json::object();
        entry["input"] = c.index;
        if (c.atSeconds != 0.0) entry["at"] = c.atSeconds;
        if (c.ease) entry["ease"] = EaseText(*c.ease);
        for (std::size_t row = 0; row < LayerKeys().size(); ++row)
            if (const auto& v = c.values.Row(row))
                entry[LayerKeys()[row].name] = KeyValueText(LayerKeys()[row], *v);
        layers.push_back(std::move(entry));
    }
    if (!layers.empty()) j["layers"] = std::move(layers);
    return j.dump(2) + "\n";
}

SceneSettings SceneOfLiveRun(const MixOptions& o, const LiveMoment& now)
{
    SceneSettings scene;
    for (const InputArg& in : o.inputs) scene.inputs.push_back(InputName(in));
    if (o.bOutputGiven) {
        scene.outputs.push_back(AbsoluteName(o.output));
        for (const std::string& output : o.extraOutputs) scene.outputs.push_back(AbsoluteName(output));
    }
    if (now.outputSize[0] > 0 && now.outputSize[1] > 0) scene.size = now.outputSize;
    scene.rate = o.outputRate;
    // What is left of the run's length, at least a frame.
    if (o.durationSeconds)
        scene.durationSeconds = std::max(now.frameSeconds, *o.durationSeconds - now.seconds);
    if (o.frames && now.frameSeconds > 0)
        scene.frames = std::max<std::int64_t>(1, *o.frames - std::llround(now.seconds / now.frameSeconds));
    scene.background = now.background;
    scene.bLogo = !o.bNoLogo;
    scene.bLoop = o.bLoop;
    scene.fileFormat = o.fileFormat;
    scene.ease = o.ease;
    scene.encoder = o.encoder;

    // Now's values at time 0.
    for (std::size_t i = 0; i < now.layers.size(); ++i) {
        LayerChange c;
        c.index = static_cast<int>(i);
        c.values = now.layers[i];
        scene.layers.push_back(std::move(c));
    }
    // The keyframes to come, in the order the run takes them (by time, the later option last).
    std::vector<Ease> rowEases(LayerKeys().size(), o.ease);
    for (const auto& [name, ease] : o.keyEases)
        if (const auto row = FindLayerKey(name)) rowEases[*row] = ease;
    std::vector<LayerChange> coming;
    for (const LayerChange& c : o.changes)
        if (c.atSeconds > now.seconds) coming.push_back(c);
    std::stable_sort(coming.begin(), coming.end(),
                     [](const LayerChange& a, const LayerChange& b) { return a.atSeconds < b.atSeconds; });
    // A key that moves only between keyframes keeps now's value up to its first keyframe, and then
    // jumps: a keyframe of now's value just ahead of that one holds it there.
    for (std::size_t row = 0; row < LayerKeys().size(); ++row) {
        if (LayerKeys()[row].motion != KeyMotion::MovesBetween) continue;
        for (std::size_t i = 0; i < now.layers.size(); ++i) {
            const auto& value = now.layers[i].Row(row);
            const bool bPassed = std::any_of(o.changes.begin(), o.changes.end(), [&](const LayerChange& c) {
                return c.index == static_cast<int>(i) && c.atSeconds <= now.seconds && c.values.Row(row);
            });
            const auto first = std::find_if(coming.begin(), coming.end(), [&](const LayerChange& c) {
                return c.index == static_cast<int>(i) && c.values.Row(row);
            });
            if (!value || bPassed || first == coming.end()) continue;
            LayerChange hold;
            hold.atSeconds = first->atSeconds;
            hold.index = first->index;
            hold.values.Row(row) = value;
            coming.insert(first, std::move(hold));
        }
    }
    for (const LayerChange& c : coming) AddComingKeyframe(c, now.seconds, o.ease, rowEases, &scene.layers);
    return scene;
}

bool ReadSceneArguments(const std::string& path, std::vector<std::string>* pArgs, std::string* pError)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *pError = "--scene " + path + ": cannot be read";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json scene;
    try {
        scene = Json::parse(text);
    } catch (const Json::parse_error& e) {
        const std::size_t at = std::min(e.byte, text.size());
        const int line =
            1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
        *pError = path + ":" + std::to_string(line) + ": not JSON (" + std::string(e.what()) + ")";
        return false;
    }
    if (!scene.is_object()) {
        *pError = path + ":1: a scene is a JSON object";
        return false;
    }
    std::vector<std::string> args;
    Reader r{path, CLineFinder(text), &args, pError};
    for (const auto& [key, value] : scene.items()) {
        const int line = r.lines.LineOf(key);
        bool bOk = true;
        if (key == "inputs") {
            bOk = r.Strings(line, key, value, "-i");
        } else if (key == "outputs" || key == "output") {
            bOk = r.Strings(line, key, value, "-o");
        } else if (key == "size" || key == "duration" || key == "frames" || key == "background" ||
                   key == "ease" || key == "rate") {
            bOk = r.Add(line, key, {"--" + key, ValueText(value)});
        } else if (key == "format") {
            bOk = r.Add(line, key, {"--format", ValueText(value)});
        } else if (key == "logo" || key == "loop") {
            if (!value.is_boolean()) return r.Fail(line, key, "expected true or false");
            const bool bOn = value.get<bool>();
            // Each is a switch of the command line that changes what the run does by default.
            if (key == "logo" && !bOn) bOk = r.Add(line, key, {"--no-logo"});
            if (key == "loop" && bOn) bOk = r.Add(line, key, {"--loop"});
        } else if (key == "encoder") {
            bOk = r.Encoder(value, line);
        } else if (key == "layers") {
            if (!value.is_array()) return r.Fail(line, key, "expected a list of layer objects");
            for (const Json& layer : value)
                if (!r.Layer(layer, line)) return false;
        } else {
            return r.Fail(
                line, key,
                "unknown key (a scene takes inputs, outputs, size, rate, duration, frames, background, logo, "
                "loop, format, ease, encoder and layers)");
        }
        if (!bOk) return false;
    }
    *pArgs = std::move(args);
    return true;
}

bool ExpandScene(int argc, const char* const* argv, std::vector<std::string>* pArgs, std::string* pError)
{
    std::vector<std::string> scene, own;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string path;
        if (a == "--scene" && i + 1 < argc)
            path = argv[++i];
        else if (a.rfind("--scene=", 0) == 0)
            path = a.substr(8);
        else {
            own.push_back(a);
            continue;
        }
        std::vector<std::string> words;
        if (!ReadSceneArguments(path, &words, pError)) return false;
        scene.insert(scene.end(), words.begin(), words.end());
    }
    if (std::any_of(own.begin(), own.end(), IsInputOption)) scene = Without(scene, IsInputOption);
    if (std::any_of(own.begin(), own.end(), IsOutputOption)) scene = Without(scene, IsOutputOption);
    // --duration and --frames exclude each other: the command line's length replaces the scene's.
    if (std::any_of(own.begin(), own.end(), IsLengthOption)) scene = Without(scene, IsLengthOption);
    // The command line's --layer options before its first --at are at time 0, not at the time of
    // the scene's last keyframe.
    const auto firstAt = std::find_if(
        own.begin(), own.end(), [](const std::string& a) { return a == "--at" || a.rfind("--at=", 0) == 0; });
    const bool bLayerBeforeAt = std::any_of(own.begin(), firstAt, [](const std::string& a) {
        return a == "--layer" || a.rfind("--layer=", 0) == 0;
    });
    if (bLayerBeforeAt && std::find(scene.begin(), scene.end(), "--at") != scene.end()) {
        scene.push_back("--at");
        scene.push_back("0");
    }
    scene.insert(scene.end(), own.begin(), own.end());
    *pArgs = std::move(scene);
    return true;
}

}  // namespace orvalen_mix
