#include "tools/mix/scene.h"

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

// The scene's words less its inputs (or outputs): each is a pair of words.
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

}  // namespace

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
        } else if (key == "encoder") {
            bOk = r.Encoder(value, line);
        } else if (key == "layers") {
            if (!value.is_array()) return r.Fail(line, key, "expected a list of layer objects");
            for (const Json& layer : value)
                if (!r.Layer(layer, line)) return false;
        } else {
            return r.Fail(
                line, key,
                "unknown key (a scene takes inputs, outputs, size, rate, duration, frames, background, ease, "
                "encoder and layers)");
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
