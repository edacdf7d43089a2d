#include "tools/mix/options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <utility>

#include "io/frame_writer.h"
#include "io/live_source_filter.h"
#include "io/output_kinds.h"

namespace orvalen_mix {
namespace {

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The longest --duration: far beyond any real run, and far inside the stream time's range even
// at the highest rate.
constexpr double kLongestDurationSeconds = 1e9;

template <typename T>
bool ParseNumber(const std::string& s, T* pValue)
{
    if (s.empty()) return false;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (*first == '+') ++first;
    T value{};
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) return false;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return false;
    }
    *pValue = value;
    return true;
}

bool ParseFloats(const std::string& s, float* out, std::size_t n)
{
    const std::vector<std::string> parts = Split(s, ',');
    if (parts.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!ParseNumber(parts[i], &out[i])) return false;
    return true;
}

bool ParseSize(const std::string& s, int* w, int* h)
{
    const auto x = s.find('x');
    if (x == std::string::npos) return false;
    return ParseNumber(s.substr(0, x), w) && ParseNumber(s.substr(x + 1), h) && *w > 0 && *h > 0 &&
           *w <= 16384 && *h <= 16384;
}

bool ParseBool(const std::string& s, BOOL* b)
{
    if (s == "0" || s == "1") {
        *b = s == "1" ? TRUE : FALSE;
        return true;
    }
    return false;
}

bool ParsePattern(const std::string& text, const std::vector<std::string>& parts, TestPatternArgs* p,
                  std::string* pError)
{
    const std::string& name = parts[1];
    if (name == "bars" || name == "gradient" || name == "checker" || name == "ball") {
        p->pattern = name;
    } else if (name.rfind("solid=", 0) == 0) {
        const auto colour = ParseColour(name.substr(6));
        if (!colour) {
            *pError = "input " + text + ": solid= needs a colour RRGGBB in hexadecimal";
            return false;
        }
        p->pattern = "solid";
        p->crSolid = *colour;
    } else {
        *pError = "input " + text + ": unknown test pattern \"" + name +
                  "\" (use bars, gradient, checker, ball or solid=RRGGBB)";
        return false;
    }
    for (std::size_t i = 2; i < parts.size(); ++i) {
        const std::string& opt = parts[i];
        if (opt.rfind("size=", 0) == 0) {
            if (!ParseSize(opt.substr(5), &p->nWidth, &p->nHeight)) {
                *pError = "input " + text + ": size= expects WxH with two positive whole numbers up to 16384";
                return false;
            }
        } else if (opt.rfind("rate=", 0) == 0) {
            const std::vector<std::string> nd = Split(opt.substr(5), '/');
            std::int64_t num = 0, den = 1;
            // For positive whole numbers, num / den > 1000 exactly when (num - 1) / 1000 >= den,
            // and num / den < 1 / 3600 when num <= (den - 1) / 3600: no product to overflow.
            if (nd.size() > 2 || !ParseNumber(nd[0], &num) || (nd.size() == 2 && !ParseNumber(nd[1], &den)) ||
                num <= 0 || den <= 0 || (num - 1) / 1000 >= den || num <= (den - 1) / 3600) {
                *pError =
                    "input " + text +
                    ": rate= expects N or N/D frames per second, from 1/3600 (one frame an hour) to 1000";
                return false;
            }
            p->rateNum = num;
            p->rateDen = den;
        } else if (opt.rfind("format=", 0) == 0) {
            const auto f = ParsePixelFormat(opt.substr(7));
            if (!f) {
                *pError = "input " + text + ": format= expects rgb32, rgb24, rgb565 or yuy2";
                return false;
            }
            p->format = *f;
        } else if (opt == "topdown") {
            p->bTopDown = true;
        } else {
            *pError = "input " + text + ": unknown test-pattern option \"" + opt + "\"";
            return false;
        }
    }
    if (p->format == PixelLayout::Yuy2 && p->nWidth % 2 != 0) {
        *pError = "input " + text + ": YUY2 needs an even width";
        return false;
    }
    if (p->bTopDown && p->format == PixelLayout::Yuy2) {
        *pError = "input " + text + ": topdown applies to RGB formats only (YUY2 is always top-down)";
        return false;
    }
    return true;
}

}  // namespace

bool ParseLayerSpec(const std::string& value, const std::string& where, LayerChange* c, std::string* pError)
{
    const std::vector<std::string> parts = Split(value, ':');
    if (parts.size() < 2 || !ParseNumber(parts[0], &c->index) || c->index < 0 || c->index >= 64) {
        *pError = where + ": expected N:KEY=VALUE with N an input number from 0 to 63";
        return false;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string::npos) {
            // An empty part comes from a doubled or trailing colon.
            *pError = where + ": expected KEY=VALUE" +
                      (parts[i].empty() ? " after each colon" : ", not \"" + parts[i] + "\"");
            return false;
        }
        const std::string key = parts[i].substr(0, eq);
        const std::string v = parts[i].substr(eq + 1);
        bool ok = true;
        if (key == "scale") {
            std::array<float, 2> a{};
            ok = ParseFloats(v, a.data(), 2);
            c->scale = a;
        } else if (key == "rotate") {
            std::array<float, 3> a{};
            ok = ParseFloats(v, a.data(), 3);
            c->rotate = a;
        } else if (key == "translate") {
            std::array<float, 3> a{};
            ok = ParseFloats(v, a.data(), 3);
            c->translate = a;
        } else if (key == "matrix") {
            std::array<float, 16> a{};
            ok = ParseFloats(v, a.data(), 16);
            c->matrix = a;
        } else if (key == "alpha") {
            float a = 0;
            ok = ParseNumber(v, &a) && a >= 0.0f && a <= 1.0f;
            c->alpha = a;
        } else if (key == "fit") {
            ok = v == "stretch" || v == "contain" || v == "cover";
            c->fit = v == "contain" ? Fit::Contain : v == "cover" ? Fit::Cover : Fit::Stretch;
        } else if (key == "depth" || key == "visible") {
            BOOL b = FALSE;
            ok = ParseBool(v, &b);
            (key == "depth" ? c->depth : c->visible) = b;
        } else {
            *pError = where + ": unknown key \"" + key +
                      "\" (use scale, rotate, translate, alpha, depth, visible, matrix or fit)";
            return false;
        }
        if (!ok) {
            static const char* const kExpect[][2] = {{"scale", "two numbers X,Y"},
                                                     {"rotate", "three numbers X,Y,Z in radians"},
                                                     {"translate", "three numbers X,Y,Z"},
                                                     {"matrix", "16 numbers in row order"},
                                                     {"alpha", "a number from 0 to 1"},
                                                     {"depth", "0 or 1"},
                                                     {"visible", "0 or 1"},
                                                     {"fit", "stretch, contain or cover"}};
            std::string expect;
            for (const auto& e : kExpect)
                if (key == e[0]) expect = e[1];
            *pError = where + ": " + key + " expects " + expect;
            return false;
        }
    }
    return true;
}

std::optional<COLORREF> ParseColour(const std::string& text)
{
    std::string s = text;
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    if (s.size() != 6) return std::nullopt;
    unsigned rgb = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), rgb, 16);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    const unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<COLORREF>(b << 16 | g << 8 | r);  // COLORREF keeps red in the low byte
}

namespace {

// /dev/videoN[:size=WxH][:rate=N[/D]][:format=F]: a capture device through FFmpeg's
// video4linux2 demuxer, F the device's own pixel format as FFmpeg names it (yuyv422, mjpeg ...).
bool ParseCaptureDevice(const std::string& text, InputArg* pIn, std::string* pError)
{
    const std::vector<std::string> parts = Split(text, ':');
    pIn->path = parts[0];
    pIn->demuxer = "video4linux2";
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& opt = parts[i];
        const auto eq = opt.find('=');
        const std::string key = opt.substr(0, eq), value = eq == std::string::npos ? "" : opt.substr(eq + 1);
        int w = 0, h = 0;
        if (key == "size" && ParseSize(value, &w, &h)) {
            pIn->deviceOptions.emplace_back("video_size", value);
        } else if (key == "rate" && !value.empty() &&
                   value.find_first_not_of("0123456789/") == std::string::npos && value[0] != '/' &&
                   value.back() != '/') {
            pIn->deviceOptions.emplace_back("framerate", value);
        } else if (key == "format" && !value.empty() &&
                   value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
            pIn->deviceOptions.emplace_back("input_format", value);
        } else {
            *pError = "input " + text + ": \"" + opt +
                      "\" is not a device option (size=WxH, rate=N[/D], format=F with F a pixel format "
                      "FFmpeg names)";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseInput(const std::string& text, InputArg* pInput, std::string* pError)
{
    InputArg in;
    in.text = text;
    if (text.rfind("test:", 0) == 0) {
        const std::vector<std::string> parts = Split(text, ':');
        in.bTestPattern = true;
        if (!ParsePattern(text, parts, &in.pattern, pError)) return false;
    } else {
        if (text.empty()) {
            *pError = "--input needs a file name or test:PATTERN";
            return false;
        }
        // "-" is standard input, as FFmpeg's pipe:0 (a file named "-" is given as ./-).
        in.path = text == "-" ? "pipe:0" : text;
        // Network streams and capture devices are live, on their own clock.
        in.bLive = IsLiveSourceName(text);
        if (in.bLive && text.rfind("/dev/video", 0) == 0 && !ParseCaptureDevice(text, &in, pError))
            return false;
    }
    *pInput = std::move(in);
    return true;
}

bool ParseCommandLine(int argc, const char* const* argv, MixOptions* pOptions, std::string* pError)
{
    MixOptions o;
    double at = 0.0;
    bool bAtPending = false;  // an --at waits for the --layer it applies to
    std::string atText;       // that --at's time as written
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool bHasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                bHasValue = true;
            }
        }
        auto needValue = [&](const char* what) {
            if (bHasValue) return true;
            if (i + 1 >= argc) {
                *pError = arg + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() {
            if (!bHasValue) return true;
            *pError = arg + " takes no value";
            return false;
        };

        if (arg == "-i" || arg == "--input") {
            if (!needValue("a file name or test:PATTERN")) return false;
            InputArg in;
            if (!ParseInput(value, &in, pError)) return false;
            o.inputs.push_back(std::move(in));
        } else if (arg == "-o" || arg == "--output") {
            if (!needValue("a file name or -")) return false;
            if (value.empty()) {
                *pError = "--output needs a file name or -";
                return false;
            }
            if (FindOutputKind(value) == nullptr) {
                *pError =
                    "--output " + value + ": expected a name ending in or starting with " + OutputNamesText();
                return false;
            }
            // Each -o after the first is one more output the same frames go to.
            if (o.bOutputGiven)
                o.extraOutputs.push_back(value);
            else
                o.output = value;
            o.bOutputGiven = true;
        } else if (arg == "--format") {
            if (!needValue("rgb32, rgb24, rgb565 or yuy2")) return false;
            o.fileFormat = ParsePixelFormat(value);
            if (!o.fileFormat) {
                *pError = "--format " + value + ": expected rgb32, rgb24, rgb565 or yuy2";
                return false;
            }
        } else if (arg == "--audio") {
            if (!needValue("an input number or none")) return false;
            if (value == "none") {
                o.bNoAudio = true;
                o.audioInput.reset();
            } else {
                char* end = nullptr;
                errno = 0;
                const long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || errno != 0 || n < 0 || n > 63) {
                    *pError = "--audio " + value + ": expected an input number from 0 to 63, or none";
                    return false;
                }
                o.audioInput = static_cast<int>(n);
                o.bNoAudio = false;
            }
        } else if (arg == "--loop") {
            if (!noValue()) return false;
            o.bLoop = true;
        } else if (arg == "--size") {
            if (!needValue("WxH")) return false;
            int w = 0, h = 0;
            if (!ParseSize(value, &w, &h)) {
                *pError = "--size " + value + ": expected WxH with two positive whole numbers up to 16384";
                return false;
            }
            o.size = std::array<int, 2>{w, h};
        } else if (arg == "--background") {
            if (!needValue("a colour RRGGBB")) return false;
            o.background = ParseColour(value);
            if (!o.background) {
                *pError = "--background " + value + ": expected RRGGBB, red, green and blue in hexadecimal";
                return false;
            }
        } else if (arg == "--layer") {
            if (!needValue("N:KEY=VALUE")) return false;
            LayerChange c;
            if (!ParseLayerSpec(value, "--layer " + value, &c, pError)) return false;
            c.atSeconds = at;
            o.changes.push_back(c);
            bAtPending = false;
        } else if (arg == "--at") {
            if (!needValue("a time in seconds")) return false;
            if (!ParseNumber(value, &at) || at < 0) {
                *pError = "--at " + value + ": expected a time in seconds, 0 or more";
                return false;
            }
            bAtPending = true;
            atText = value;
        } else if (arg == "--duration") {
            if (!needValue("a time in seconds")) return false;
            double d = 0;
            if (!ParseNumber(value, &d) || d <= 0 || d > kLongestDurationSeconds) {
                *pError = "--duration " + value + ": expected a time in seconds, more than 0 and at most " +
                          std::to_string(static_cast<std::int64_t>(kLongestDurationSeconds)) +
                          " (about 31 years)";
                return false;
            }
            o.durationSeconds = d;
        } else if (arg == "--frames") {
            if (!needValue("a number of frames")) return false;
            std::int64_t n = 0;
            if (!ParseNumber(value, &n) || n <= 0) {
                *pError = "--frames " + value + ": expected a whole number of frames, more than 0";
                return false;
            }
            o.frames = n;
        } else if (arg == "--realtime") {
            if (!noValue()) return false;
            o.bRealtime = true;
        } else if (arg == "--allow-drops") {
            if (!noValue()) return false;
            o.bAllowDrops = true;
        } else if (arg == "--shortest") {
            if (!noValue()) return false;
            o.bShortest = true;
        } else if (arg == "-y" || arg == "--overwrite") {
            if (!noValue()) return false;
            o.overwrite = Overwrite::Always;
        } else if (arg == "-n" || arg == "--no-overwrite") {
            if (!noValue()) return false;
            o.overwrite = Overwrite::Never;
        } else if (arg == "--ease") {
            if (!needValue("linear or step")) return false;
            if (value != "linear" && value != "step") {
                *pError = "--ease " + value + ": expected linear or step";
                return false;
            }
            o.ease = value == "step" ? Ease::Step : Ease::Linear;
        } else if (arg == "--threads") {
            if (!needValue("a number of threads")) return false;
            std::int64_t n = 0;
            if (!ParseNumber(value, &n) || n <= 0 || n > 4096) {
                *pError = "--threads " + value + ": expected a whole number of threads from 1 to 4096";
                return false;
            }
            o.threads = static_cast<int>(n);
        } else if (arg == "--preview") {
            if (!noValue()) return false;
            o.bPreview = true;
        } else if (arg == "--control") {
            if (!noValue()) return false;
            o.bControl = true;
        } else if (arg == "--crf" || arg == "--bitrate" || arg == "--gop") {
            if (!needValue("a whole number")) return false;
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            const bool bCrf = arg == "--crf";
            const long nMax = bCrf ? 51 : arg == "--gop" ? 100000 : 1000000;
            if (value.empty() || *end != '\0' || errno != 0 || n < (bCrf ? 0 : 1) || n > nMax) {
                *pError = arg + " " + value + ": expected a whole number from " + (bCrf ? "0" : "1") +
                          " to " + std::to_string(nMax) + (arg == "--bitrate" ? " (kbit/s)" : "");
                return false;
            }
            if (bCrf) o.encoder.crf = static_cast<int>(n);
            if (arg == "--bitrate") o.encoder.bitrateKbps = static_cast<int>(n);
            if (arg == "--gop") o.encoder.gop = static_cast<int>(n);
        } else if (arg == "--preset") {
            static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                                   "medium",    "slow",      "slower",   "veryslow"};
            if (!needValue("an x264 preset")) return false;
            if (std::find(std::begin(kPresets), std::end(kPresets), value) == std::end(kPresets)) {
                *pError = "--preset " + value +
                          ": expected ultrafast, superfast, veryfast, faster, fast, medium, slow, slower or "
                          "veryslow";
                return false;
            }
            o.encoder.preset = value;
        } else if (arg == "--control-port") {
            if (!needValue("[ADDR:]PORT")) return false;
            o.controlPort = value;
        } else if (arg == "--control-token") {
            if (!needValue("a file holding the token")) return false;
            o.controlTokenPath = value;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!noValue()) return false;
            o.verbosity = Verbosity::Warnings;
        } else if (arg == "-v" || arg == "--verbose") {
            if (!noValue()) return false;
            o.verbosity = Verbosity::Verbose;
        } else if (arg == "--progress") {
            if (!needValue("a file or pipe:N")) return false;
            o.progressTarget = value;
        } else if (arg == "--loglevel") {
            if (!needValue("quiet, error, warning, info or verbose")) return false;
            static const std::pair<const char*, Verbosity> kLevels[] = {{"quiet", Verbosity::Silent},
                                                                        {"error", Verbosity::Errors},
                                                                        {"warning", Verbosity::Warnings},
                                                                        {"info", Verbosity::Normal},
                                                                        {"verbose", Verbosity::Verbose}};
            const auto* level = std::find_if(std::begin(kLevels), std::end(kLevels),
                                             [&value](const auto& l) { return value == l.first; });
            if (level == std::end(kLevels)) {
                *pError = "--loglevel " + value + ": expected quiet, error, warning, info or verbose";
                return false;
            }
            o.verbosity = level->second;
        } else if (arg == "-h" || arg == "--help") {
            if (!noValue()) return false;
            o.bHelp = true;
        } else if (arg == "--version") {
            if (!noValue()) return false;
            o.bVersion = true;
        } else if (arg.empty() || arg[0] != '-') {
            *pError = "unexpected argument " + arg + " (inputs are given with -i, the output with -o)";
            return false;
        } else {
            *pError = "unknown option " + arg + " (see orvalen-mix --help)";
            return false;
        }
    }
    if (bAtPending) {
        *pError = "--at " + atText + " must be followed by the --layer it applies to";
        return false;
    }
    if (o.durationSeconds && o.frames) {
        *pError = "--duration and --frames cannot both be given";
        return false;
    }
    if (o.inputs.size() > 64) {
        *pError = "at most 64 inputs can be mixed";
        return false;
    }
    if (o.progressTarget && o.output == "-" &&
        (*o.progressTarget == "pipe:1" || *o.progressTarget == "/dev/stdout")) {
        *pError = "--progress " + *o.progressTarget + ": standard output carries the raw frames of -o -";
        return false;
    }
    if (o.inputs.empty() && !o.bHelp && !o.bVersion) ApplyDemoScene(&o);
    for (const LayerChange& c : o.changes) {
        if (c.index >= static_cast<int>(o.inputs.size()) && !o.bHelp && !o.bVersion) {
            *pError = "--layer " + std::to_string(c.index) + ": there " +
                      (o.inputs.size() == 1 ? std::string("is only 1 input")
                                            : "are only " + std::to_string(o.inputs.size()) + " inputs") +
                      " (numbered from 0)";
            return false;
        }
    }
    *pOptions = std::move(o);
    return true;
}

void ApplyDemoScene(MixOptions* o)
{
    auto add = [o](const char* text) {
        InputArg in;
        std::string error;
        if (ParseInput(text, &in, &error)) o->inputs.push_back(std::move(in));
    };
    add("test:bars:size=640x360:rate=30");
    add("test:ball:size=320x180:rate=30");
    add("test:checker:size=320x320:rate=30");
    // The demo's own layer settings go first so that user --layer options given with no input
    // still override them.
    std::vector<LayerChange> scene;
    LayerChange pip;
    pip.index = 1;
    pip.scale = std::array<float, 2>{0.4f, 0.4f};
    pip.translate = std::array<float, 3>{0.28f, 0.28f, 0.0f};
    pip.alpha = 0.5f;
    scene.push_back(pip);
    LayerChange spin;
    spin.index = 2;
    // Pushed back a little (z 0.3) so that no part of it comes nearer than the near plane as it
    // turns, and drawn without the depth test so that the full-frame layer in front of it in
    // depth does not hide it.
    spin.scale = std::array<float, 2>{0.45f, 0.45f * 16.0f / 9.0f};
    spin.translate = std::array<float, 3>{-0.25f, -0.15f, 0.3f};
    spin.depth = FALSE;
    scene.push_back(spin);
    // One turn about the vertical axis in five seconds: two keyframes, interpolated between.
    constexpr double kTwoPi = 6.283185307179586;
    for (int k = 0; k <= 1; ++k) {
        LayerChange turn;
        turn.index = 2;
        turn.atSeconds = 5.0 * k;
        turn.rotate = std::array<float, 3>{0.0f, static_cast<float>(kTwoPi * k), 0.0f};
        scene.push_back(turn);
    }
    o->changes.insert(o->changes.begin(), scene.begin(), scene.end());
    if (!o->durationSeconds && !o->frames) o->durationSeconds = 5.0;
}

namespace {

// One line an output kind: "                          .mkv      FFV1 (lossless) in Matroska".
std::string OutputKindsHelp()
{
    std::string text;
    for (const OutputKind& kind : OutputKinds()) {
        std::string name = kind.pszName;
        if (kind.bScheme) name += "...";
        name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
        text += "                          " + name + kind.pszDescription + "\n";
    }
    return text;
}

}  // namespace

std::string UsageText()
{
    return R"(Usage: orvalen-mix [options] [-i INPUT]... [-o OUTPUT]
Mixes video inputs with the Orvalen mixer into one video file.

  -i, --input INPUT     add an input; the first is input 0, which sets the output's format
                        and rate. INPUT is a video file (any container and codec FFmpeg
                        reads), or test:PATTERN[:size=WxH][:rate=N[/D]][:format=F][:topdown]
                        with PATTERN one of bars, gradient, checker, ball, solid=RRGGBB and
                        F one of rgb32, rgb24, rgb565, yuy2. "-" (or pipe:0) reads a
                        stream from standard input, pipe:N from descriptor N.
      --format F        the format file inputs deliver (default: the closest of the four)
      --loop            loop file inputs
      --audio N|none    the input whose audio the output carries (default: input 0 when
                        it is a file with audio): copied into .mkv and .mp4 when the
                        container takes its codec, else encoded (Opus, AAC), PCM in .avi;
                        raw frames carry none
  -o, --output OUTPUT   the output; what it is follows its name:
)" + OutputKindsHelp() +
           R"(                        Default: orvalen-mix.avi
      --size WxH        output size (default: input 0's)
      --background RRGGBB   background colour, red, green, blue in hexadecimal
      --layer N:KEY=VALUE[:KEY=VALUE]...
                        set input N's layer: scale=X,Y  rotate=X,Y,Z (radians)
                        translate=X,Y,Z  alpha=A  depth=0|1  visible=0|1
                        matrix=16 numbers in row order
                        fit=stretch|contain|cover: a layer otherwise stretches to the
                        output's aspect ratio; contain keeps the input's inside the frame
                        with bars, cover fills the frame, its edges cutting off the
                        overflow; both size the layer before scale (which never crops it)
      --at SECONDS      the --layer options after it are keyframes at that stream time;
                        between keyframes numbers move linearly
      --ease linear|step
                        step: values jump at each keyframe instead (default linear)
      --duration SECONDS | --frames N
                        the output's length (default: the longest input that has one;
                        inputs that end earlier keep their last picture)
      --shortest        end with the first input that ends
      --realtime        run live, in real time (as for previews); the default for files
                        and patterns into a file is offline, as fast as it goes
      --allow-drops     live: do not fail when frames were lost to real time
  -y, --overwrite       replace an existing output without asking
  -n, --no-overwrite    never replace an existing output
      --threads N       threads that draw and convert each frame, and the most that the
                        files' decoders share (default: every core, or ORVALEN_THREADS;
                        more than the cores counts as the cores)
      --preview         show the mix in a window as it runs (with -o, the file is written
                        as well): space pauses and resumes, p opens the mixer's property
                        frame, f full screen, q or Escape (or closing the window) stops
                        the run; a status line shows the frames shown, the late ones
                        and the mixer's frame rate; the run is live, as with --realtime
      --control         read commands on standard input while the mix runs, one a line:
                        layer N KEY=VALUE...  (the --layer keys), visible N 0|1,
                        background RRGGBB; each is applied at once and answered with
                        "ok" or "error: " and a sentence, on standard output (on standard
                        error when the output is "-"); bad lines never stop the mix;
                        the run is live, as with --realtime
      --control-port [ADDR:]PORT
                        take the --control commands over TCP as well, from several
                        clients at once, one command a line, each answered "ok" or
                        "error: ..."; also get layer N, list inputs (formats and
                        state) and status (frames, late and lost counts). Listens on
                        127.0.0.1 unless ADDR is given ([::1]:PORT for IPv6); PORT 0
                        takes a free port, said on standard error; the run is live
      --control-token FILE
                        clients must send the token on FILE's first line before any
                        command; needed to listen on any address but the loopback's
  -q, --quiet           no progress line, notes or summary (--loglevel warning); the
                        progress line is redrawn on a terminal, else said every 5 s
  -v, --verbose         print the graph and the negotiated types
      --progress FILE|pipe:N
                        also write the progress as key=value lines (frame=, total_frames=,
                        out_time_s=, speed=, progress=continue|end) every half second
      --loglevel quiet|error|warning|info|verbose
                        what is said on standard error: nothing; errors; also warnings;
                        also notes, the progress and summary (the default); also the graph
  -h, --help            show this help
      --version         show the version

With no input, mixes a built-in demo scene for five seconds. Offline, the inputs are
mixed in stream-time order as fast as the writer takes the frames, and two runs give the
same file. Live (--realtime, --preview, --control), they deliver in real time and the
mixer makes at most 30 frames a second; frames lost to real time are counted.
An output that is one of the inputs is refused; an existing output is replaced only
with -y, or when you say so on a terminal.
Exit codes: 0 done, 1 run-time failure (also: output exists, or live frames lost),
2 usage error, 130 interrupted by Ctrl-C, 143 by SIGTERM, 129 by a hang-up (the output is
finalised and plays).
)";
}

std::string VersionText()
{
    return "orvalen-mix 1.3.0 (Orvalen mixer 1.3.0.0)\n";
}

}  // namespace orvalen_mix
