#include "tools/mix/options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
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

// The test patterns besides solid=RRGGBB.
const std::string kPatterns[] = {"bars", "gradient", "checker", "ball"};

bool ParseSize(const std::string& s, int* w, int* h)
{
    const auto x = s.find('x');
    if (x == std::string::npos) return false;
    return ParseNumber(s.substr(0, x), w) && ParseNumber(s.substr(x + 1), h) && *w > 0 && *h > 0 &&
           *w <= 16384 && *h <= 16384;
}

bool ParseRate(const std::string& text, std::int64_t* pNum, std::int64_t* pDen)
{
    const std::vector<std::string> nd = Split(text, '/');
    std::int64_t num = 0, den = 1;
    // For positive whole numbers, num / den > 1000 exactly when (num - 1) / 1000 >= den, and
    // num / den < 1 / 3600 when num <= (den - 1) / 3600: no product to overflow.
    if (nd.size() > 2 || !ParseNumber(nd[0], &num) || (nd.size() == 2 && !ParseNumber(nd[1], &den)) ||
        num <= 0 || den <= 0 || (num - 1) / 1000 >= den || num <= (den - 1) / 3600)
        return false;
    *pNum = num;
    *pDen = den;
    return true;
}

// How each option's value is read, by long name; OptionRows() holds the rest of each row.
bool ParsePattern(const std::string& text, const std::vector<std::string>& parts, TestPatternArgs* p,
                  std::string* pError)
{
    const std::string& name = parts[1];
    if (std::find(std::begin(kPatterns), std::end(kPatterns), name) != std::end(kPatterns)) {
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
            std::int64_t num = 0, den = 1;
            if (!ParseRate(opt.substr(5), &num, &den)) {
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
    // KEY=VALUE pairs; a part without '=' after a colour key is one more of its fields
    // (key=00FF00:0.3:0.1).
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string::npos) {
            const auto last = pairs.empty() ? std::nullopt : FindLayerKey(pairs.back().first);
            if (last && LayerKeys()[*last].form == KeyForm::Colour && !parts[i].empty()) {
                pairs.back().second += ":" + parts[i];
                continue;
            }
            // An empty part comes from a doubled or trailing colon.
            *pError = where + ": expected KEY=VALUE" +
                      (parts[i].empty() ? " after each colon" : ", not \"" + parts[i] + "\"");
            return false;
        }
        pairs.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
    }
    for (const auto& [key, v] : pairs) {
        if (key == "ease") {
            c->ease = ParseEase(v);
            if (!c->ease) {
                *pError = where + ": ease expects " + EaseNames();
                return false;
            }
            continue;
        }
        const auto row = FindLayerKey(key);
        if (!row) {
            std::vector<std::string> names;
            for (const LayerKeyRow& r : LayerKeys()) names.emplace_back(r.name);
            const std::string nearest = NearestWord(key, names);
            *pError = where + ": unknown key \"" + key + "\" (" +
                      (nearest.empty() ? "use " + LayerKeyNames() : "did you mean " + nearest + "?") + ")";
            return false;
        }
        KeyValues values;
        if (!ParseKeyValue(LayerKeys()[*row], v, &values)) {
            *pError = where + ": " + key + " expects " + LayerKeys()[*row].expects;
            return false;
        }
        c->values.Row(*row) = std::move(values);
    }
    return true;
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

namespace {

// One whole number of an encoder option, from lo to hi.
bool ParseEncoderNumber(const char* name, const std::string& value, long lo, long hi, const char* unit,
                        std::optional<int>* pTarget, std::string* pError)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) {
        *pError = std::string(name) + " " + value + ": expected a whole number from " + std::to_string(lo) + " to " +
                  std::to_string(hi) + unit;
        return false;
    }
    *pTarget = static_cast<int>(n);
    return true;
}

// The output kinds as --output's help lists them: ".avi: uncompressed ...; srt://...: ...".
std::string OutputKindsHelp()
{
    std::string text;
    for (const OutputKind& kind : OutputKinds())
        text += (text.empty() ? "" : "; ") + std::string(kind.pszName) + (kind.bScheme ? "..." : "") + ": " +
                kind.pszDescription;
    return text;
}

}  // namespace

// The parser's state between options: the options so far and the --at waiting for its --layer.
struct ParseState {
    MixOptions o;
    double at = 0.0;
    bool bAtPending = false;  // an --at waits for the --layer it applies to
    std::string atText;       // that --at's time as written
};

namespace {

// --layer's help: the keys of the layer table, one paragraph each.
std::string LayerHelp()
{
    std::string help = "set input N's layer: KEY=VALUE pairs, several joined by ':', of these keys";
    for (const LayerKeyRow& row : LayerKeys())
        help += std::string("\n") + row.name + "=" + row.syntax + ": " + row.help;
    return help + "\nease=CURVE: how this keyframe's values move into it (see --ease)";
}

std::string EaseHelp()
{
    return std::string("how values move into each keyframe from the one before: ") + EaseNames() +
           " (default linear); step keeps each value until the next keyframe, ease-in, ease-out and "
           "ease-in-out "
           "are cubic, cubic-bezier is the CSS curve; KEY=CURVE for one key; ease=CURVE in a --layer option "
           "for "
           "that keyframe alone. Switches and choices (depth, visible, fit, blend, ...) always step";
}

// One end of --range: seconds ("12.5") or a frame number ("300f"), 0 or more.
bool ParseRangeBound(const std::string& text, RunPart::Bound* pBound)
{
    RunPart::Bound b;
    std::string number = text;
    if (!number.empty() && number.back() == 'f') {
        number.pop_back();
        std::int64_t n = 0;
        if (!ParseNumber(number, &n) || n < 0) return false;
        b.value = static_cast<double>(n);
        b.bFrames = true;
    } else if (!ParseNumber(number, &b.value) || !(b.value >= 0) || b.value > kLongestDurationSeconds) {
        return false;
    }
    *pBound = b;
    return true;
}

std::vector<OptionRow> MakeOptionTable()
{
    return {
        {"input", 'i', "INPUT", "a file name or test:PATTERN",
         "add an input; the first is input 0, which sets the output's format and rate. INPUT is a video file "
         "(any container and codec FFmpeg reads), or "
         "test:PATTERN[:size=WxH][:rate=N[/D]][:format=F][:topdown] with PATTERN one of bars, gradient, "
         "checker, ball, solid=RRGGBB and F one of rgb32, rgb24, rgb565, yuy2. \"-\" (or pipe:0) reads a "
         "stream from standard input, pipe:N from "
         "descriptor N. Live inputs, on their own clock: network streams srt://HOST:PORT (calls a listener; "
         "?mode=listener listens), udp://HOST:PORT and rtp://HOST:PORT (MPEG-TS), rtsp://HOST/PATH, "
         "rtmp://HOST/APP/KEY, http(s)://... and capture devices "
         "/dev/videoN[:size=WxH][:rate=N[/D]][:format=F] with F the device's pixel format as FFmpeg names it "
         "(yuyv422, mjpeg); a live input that stalls or drops holds its last picture, shows as lost and is "
         "opened again until it comes back.",
         "INPUT", "test:bars",
         [](ParseState& st, const std::string& value, std::string* pError) {
             InputArg in;
             if (!ParseInput(value, &in, pError)) return false;
             st.o.inputs.push_back(std::move(in));
             return true;
         }},
        {"format", 0, "F", "rgb32, rgb24, rgb565 or yuy2",
         "the format file inputs deliver (default: the closest of the four, or ARGB32 for pictures with "
         "alpha of "
         "their own, which they then keep)",
         "rgb32 rgb24 rgb565 yuy2", "rgb24",
         [](ParseState& st, const std::string& value, std::string* pError) {
             st.o.fileFormat = ParsePixelFormat(value);
             if (st.o.fileFormat) return true;
             *pError = "--format " + value + ": expected rgb32, rgb24, rgb565 or yuy2";
             return false;
         }},
        {"loop", 0, nullptr, nullptr, "loop file inputs", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bLoop = true; }},
        {"audio", 0, "N|none", "an input number or none",
         "the input whose audio the output carries (default: input 0 when it is a file with audio): copied "
         "into .mkv and .mp4 when the container takes its codec, else encoded (Opus, AAC), PCM in .avi; raw "
         "frames carry none",
         "none", "none",
         [](ParseState& st, const std::string& value, std::string* pError) {
             if (value == "none") {
                 st.o.bNoAudio = true;
                 st.o.audioInput.reset();
                 return true;
             }
             char* end = nullptr;
             errno = 0;
             const long n = std::strtol(value.c_str(), &end, 10);
             if (value.empty() || *end != '\0' || errno != 0 || n < 0 || n > 63) {
                 *pError = "--audio " + value + ": expected an input number from 0 to 63, or none";
                 return false;
             }
             st.o.audioInput = static_cast<int>(n);
             st.o.bNoAudio = false;
             return true;
         }},
        {"output", 'o', "OUTPUT", "a file name, a stream or -",
         "the output; what it is follows its name: " + OutputKindsHelp() +
             ". Default: orvalen-mix.avi. Given again, the same frames go to each output as well (a file and "
             "a "
             "stream). Streams and HLS are live-paced: the run is live. srt://HOST:PORT calls a listener "
             "(?mode=listener listens); udp://HOST:PORT sends MPEG-TS; rtmp://HOST/APP/KEY publishes to a "
             "server; folder/index.m3u8 writes HLS into the folder",
         "FILE", "x.mkv",
         [](ParseState& st, const std::string& value, std::string* pError) {
             if (value.empty()) {
                 *pError = "--output needs a file name or -";
                 return false;
             }
             if (FindOutputKind(value) == nullptr) {
                 *pError = "--output " + value + ": expected a name ending in or starting with " + OutputNamesText();
                 return false;
             }
             // Each -o after the first is one more output the same frames go to.
             if (st.o.bOutputGiven)
                 st.o.extraOutputs.push_back(value);
             else
                 st.o.output = value;
             st.o.bOutputGiven = true;
             return true;
         }},
        {"crf", 0, "N", "a whole number",
         "H.264 quality, 0 (lossless) to 51 (default 18 for files, 23 for live outputs)", nullptr, "23",
         [](ParseState& st, const std::string& value, std::string* pError) {
             return ParseEncoderNumber("--crf", value, 0, 51, "", &st.o.encoder.crf, pError);
         }},
        {"bitrate", 0, "KBITS", "a whole number", "H.264 at this bit rate in kbit/s instead of a quality",
         nullptr, "2500",
         [](ParseState& st, const std::string& value, std::string* pError) {
             return ParseEncoderNumber("--bitrate", value, 1, 1000000, " (kbit/s)", &st.o.encoder.bitrateKbps,
                                       pError);
         }},
        {"preset", 0, "P", "an x264 preset", "the x264 preset (default veryfast)",
         "ultrafast superfast veryfast faster fast medium slow slower veryslow", "medium",
         [](ParseState& st, const std::string& value, std::string* pError) {
             static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                    "medium",    "slow",      "slower",   "veryslow"};
             if (std::find(std::begin(kPresets), std::end(kPresets), value) == std::end(kPresets)) {
                 *pError = "--preset " + value +
                           ": expected ultrafast, superfast, veryfast, faster, fast, medium, slow, slower or veryslow";
                 return false;
             }
             st.o.encoder.preset = value;
             return true;
         }},
        {"gop", 0, "N", "a whole number",
         "frames from one H.264 key frame to the next (default 12 for files, 2 s for live outputs)", nullptr,
         "50",
         [](ParseState& st, const std::string& value, std::string* pError) {
             return ParseEncoderNumber("--gop", value, 1, 100000, "", &st.o.encoder.gop, pError);
         }},
        {"size", 0, "WxH", "WxH", "output size (default: input 0's)", nullptr, "320x240",
         [](ParseState& st, const std::string& value, std::string* pError) {
             int w = 0, h = 0;
             if (!ParseSize(value, &w, &h)) {
                 *pError = "--size " + value + ": expected WxH with two positive whole numbers up to 16384";
                 return false;
             }
             st.o.size = std::array<int, 2>{w, h};
             return true;
         }},
        {"rate", 0, "N[/D]", "a rate N or N/D",
         "the most frames a second the mixer makes (default 30); the output runs at input 0's rate up to "
         "that, so a 60 fps input 0 keeps every frame only with --rate 60 (or 60000/1001 for 59.94)",
         nullptr, "60",
         [](ParseState& st, const std::string& value, std::string* pError) {
             std::int64_t num = 0, den = 1;
             if (!ParseRate(value, &num, &den) || num > INT_MAX || den > INT_MAX) {
                 *pError = "--rate " + value + ": expected N or N/D frames per second, from 1/3600 to 1000";
                 return false;
             }
             st.o.outputRate = std::array<int, 2>{static_cast<int>(num), static_cast<int>(den)};
             return true;
         }},
        {"background", 0, "RRGGBB", "a colour RRGGBB", "background colour, red, green, blue in hexadecimal",
         nullptr, "102030",
         [](ParseState& st, const std::string& value, std::string* pError) {
             st.o.background = ParseColour(value);
             if (st.o.background) return true;
             *pError = "--background " + value + ": expected RRGGBB, red, green and blue in hexadecimal";
             return false;
         }},
        {"no-logo", 0, nullptr, nullptr,
         "leave out the logo strip that the mixer otherwise draws over the top of every frame", nullptr,
         nullptr, [](ParseState& st, const std::string&, std::string*) { return st.o.bNoLogo = true; }},
        {"layer", 0, "N:KEY=VALUE[:KEY=VALUE]...", "N:KEY=VALUE", LayerHelp(), "LAYER", "0:alpha=0.5",
         [](ParseState& st, const std::string& value, std::string* pError) {
             LayerChange c;
             if (!ParseLayerSpec(value, "--layer " + value, &c, pError)) return false;
             c.atSeconds = st.at;
             st.o.changes.push_back(std::move(c));
             st.bAtPending = false;
             return true;
         }},
        {"at", 0, "SECONDS", "a time in seconds",
         "the --layer options after it are keyframes at that stream time; between keyframes numbers move "
         "along an ease (linear unless --ease or ease= says otherwise)",
         nullptr, "1.5",
         [](ParseState& st, const std::string& value, std::string* pError) {
             if (!ParseNumber(value, &st.at) || st.at < 0) {
                 *pError = "--at " + value + ": expected a time in seconds, 0 or more";
                 return false;
             }
             st.bAtPending = true;
             st.atText = value;
             return true;
         }},
        {"ease", 0, "CURVE|KEY=CURVE", "an ease curve", EaseHelp(), "EASE", "ease-in-out",
         [](ParseState& st, const std::string& value, std::string* pError) {
             // --ease CURVE for every key, --ease KEY=CURVE for one.
             const auto eq = value.find('=');
             const std::string key = eq == std::string::npos ? std::string() : value.substr(0, eq);
             const auto ease = ParseEase(eq == std::string::npos ? value : value.substr(eq + 1));
             if (!key.empty() && !FindLayerKey(key)) {
                 *pError = "--ease " + value + ": unknown key \"" + key + "\" (use " + LayerKeyNames() + ")";
                 return false;
             }
             if (!ease) {
                 *pError = "--ease " + value + ": expected " + EaseNames() + ", or KEY=CURVE for one key";
                 return false;
             }
             if (key.empty())
                 st.o.ease = *ease;
             else
                 st.o.keyEases.emplace_back(key, *ease);
             return true;
         }},
        {"duration", 0, "SECONDS", "a time in seconds",
         "the output's length (default: the longest input that has one; inputs that end earlier keep their "
         "last picture)",
         nullptr, "2",
         [](ParseState& st, const std::string& value, std::string* pError) {
             double d = 0;
             if (!ParseNumber(value, &d) || d <= 0 || d > kLongestDurationSeconds) {
                 *pError = "--duration " + value + ": expected a time in seconds, more than 0 and at most " +
                           std::to_string(static_cast<std::int64_t>(kLongestDurationSeconds)) +
                           " (about 31 years)";
                 return false;
             }
             st.o.durationSeconds = d;
             return true;
         }},
        {"frames", 0, "N", "a number of frames", "the output's length in frames (not with --duration)",
         nullptr, "12",
         [](ParseState& st, const std::string& value, std::string* pError) {
             std::int64_t n = 0;
             if (!ParseNumber(value, &n) || n <= 0) {
                 *pError = "--frames " + value + ": expected a whole number of frames, more than 0";
                 return false;
             }
             st.o.frames = n;
             return true;
         }},
        {"shortest", 0, nullptr, nullptr, "end with the first input that ends", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bShortest = true; }},
        {"range", 0, "START..END", "START..END",
         "render only that part of the run, the frames from START up to (not including) END: seconds (12.5) "
         "or frame numbers (300f); END left out: to the end. The frames are those the whole run has there, "
         "byte for byte; --duration and --frames still give the whole run's length",
         nullptr, "1..2",
         [](ParseState& st, const std::string& value, std::string* pError) {
             if (st.o.part) {
                 *pError = "--range: only one --range or --segment can be given";
                 return false;
             }
             RunPart part;
             if (!ParseRange(value, &part, pError)) return false;
             st.o.part = part;
             return true;
         }},
        {"segment", 0, "K/N", "K/N", "render the K-th (from 0) of N equal parts of the run", nullptr, "0/2",
         [](ParseState& st, const std::string& value, std::string* pError) {
             if (st.o.part) {
                 *pError = "--segment: only one --range or --segment can be given";
                 return false;
             }
             const auto slash = value.find('/');
             RunPart part;
             if (slash == std::string::npos || !ParseNumber(value.substr(0, slash), &part.nSegment) ||
                 !ParseNumber(value.substr(slash + 1), &part.nSegments) || part.nSegments < 1 ||
                 part.nSegments > 100000 || part.nSegment < 0 || part.nSegment >= part.nSegments) {
                 *pError = "--segment " + value + ": expected K/N, K from 0 to N - 1 (N from 1 to 100000)";
                 return false;
             }
             st.o.part = part;
             return true;
         }},
        {"join", 0, "OUT PART...", "the joined file and the parts",
         "join parts rendered with --segment (.avi, .mkv or .mp4, in order) into OUT without decoding them; the "
         "arguments after OUT are the parts",
         "FILE", "joined.avi",
         [](ParseState& st, const std::string& value, std::string*) {
             st.o.joinOutput = value;
             return true;
         }},
        {"realtime", 0, nullptr, nullptr,
         "run live, in real time (as for previews); the default for files and patterns into a file is "
         "offline, as fast as it goes",
         nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bRealtime = true; }},
        {"allow-drops", 0, nullptr, nullptr, "live: do not fail when frames were lost to real time", nullptr,
         nullptr, [](ParseState& st, const std::string&, std::string*) { return st.o.bAllowDrops = true; }},
        {"overwrite", 'y', nullptr, nullptr, "replace an existing output without asking", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) {
             st.o.overwrite = Overwrite::Always;
             return true;
         }},
        {"no-overwrite", 'n', nullptr, nullptr, "never replace an existing output", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) {
             st.o.overwrite = Overwrite::Never;
             return true;
         }},
        {"threads", 0, "N", "a number of threads",
         "threads that draw and convert each frame, and the most that the files' decoders share (default: "
         "every "
         "core, or ORVALEN_THREADS; more than the cores counts as the cores)",
         nullptr, "3",
         [](ParseState& st, const std::string& value, std::string* pError) {
             std::int64_t n = 0;
             if (!ParseNumber(value, &n) || n <= 0 || n > 4096) {
                 *pError = "--threads " + value + ": expected a whole number of threads from 1 to 4096";
                 return false;
             }
             st.o.threads = static_cast<int>(n);
             return true;
         }},
        {"preview", 0, nullptr, nullptr,
         "show the mix in a window as it runs (with -o, the file is written as well): space pauses and "
         "resumes, p opens the mixer's property frame, f full screen, q or Escape (or closing the window) "
         "stops the run; a status line shows the frames shown, the late ones and the mixer's frame rate; the "
         "run is live, as with --realtime",
         nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bPreview = true; }},
        {"control", 0, nullptr, nullptr,
         "read commands on standard input while the mix runs, one a line: layer N KEY=VALUE... (the --layer "
         "keys), visible N 0|1, background RRGGBB, save NAME (with --scene-folder); each is applied at once "
         "and "
         "answered with \"ok\" or "
         "\"error: \" and a sentence, on standard output (on standard error when the output is \"-\"); bad "
         "lines never stop the mix; the run is live, as with --realtime",
         nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bControl = true; }},
        {"scene", 0, "FILE", "a scene file",
         "run the scene FILE holds (JSON: inputs, outputs, size, rate, duration, frames, background, logo, "
         "loop, format, ease, encoder and layers with their keys and keyframes); the command line's options "
         "win over it, and its inputs (or outputs, or length) replace the scene's",
         "FILE", "scene.json",
         [](ParseState& st, const std::string& value, std::string*) {
             // The tool reads the scene into words before it parses them (ExpandScene, which
             // takes --scene out); a parse of words given as they are keeps the name alone.
             st.o.scenePath = value;
             return true;
         }},
        {"control-port", 0, "[ADDR:]PORT", "[ADDR:]PORT",
         "take the --control commands over TCP as well, from several clients at once, one command a line, "
         "each "
         "answered \"ok\" or \"error: ...\"; also get layer N, list inputs (formats and state) and status "
         "(frames, late and lost counts), and save NAME (with --scene-folder). Listens on 127.0.0.1 unless "
         "ADDR is given ([::1]:PORT for IPv6); "
         "PORT 0 takes a free port, said on standard error; the run is live",
         nullptr, "9000",
         [](ParseState& st, const std::string& value, std::string*) {
             st.o.controlPort = value;
             return true;
         }},
        {"scene-folder", 0, "DIR", "a folder",
         "the folder where the control command save NAME writes the live state as a scene (NAME.json, "
         "read back with --scene); NAME is a plain name, never a path. Without this option save is refused",
         "DIR", "scenes",
         [](ParseState& st, const std::string& value, std::string* pError) {
             if (value.empty()) {
                 *pError = "--scene-folder needs a folder";
                 return false;
             }
             st.o.sceneFolder = value;
             return true;
         }},
        {"control-token", 0, "FILE", "a file holding the token",
         "clients of --control-port must send the token on FILE's first line before any command; needed to "
         "listen on any address but this machine's own",
         "FILE", "token.txt",
         [](ParseState& st, const std::string& value, std::string*) {
             st.o.controlTokenPath = value;
             return true;
         }},
        {"quiet", 'q', nullptr, nullptr,
         "no progress line, notes or summary (--loglevel warning); the progress line is redrawn on a "
         "terminal, "
         "else said every 5 s",
         nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) {
             st.o.verbosity = Verbosity::Warnings;
             return true;
         }},
        {"verbose", 'v', nullptr, nullptr, "print the graph and the negotiated types", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) {
             st.o.verbosity = Verbosity::Verbose;
             return true;
         }},
        {"progress", 0, "FILE|pipe:N", "a file or pipe:N",
         "also write the progress as key=value lines (frame=, total_frames=, out_time_s=, speed=, "
         "progress=continue|end) every half second",
         "FILE", "progress.txt",
         [](ParseState& st, const std::string& value, std::string*) {
             st.o.progressTarget = value;
             return true;
         }},
        {"loglevel", 0, "quiet|error|warning|info|verbose", "quiet, error, warning, info or verbose",
         "what is said on standard error: nothing; errors; also warnings; also notes, the progress and "
         "summary "
         "(the default); also the graph",
         "quiet error warning info verbose", "warning",
         [](ParseState& st, const std::string& value, std::string* pError) {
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
             st.o.verbosity = level->second;
             return true;
         }},
        {"help", 'h', nullptr, nullptr, "show this help", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bHelp = true; }},
        {"version", 0, nullptr, nullptr, "show the version", nullptr, nullptr,
         [](ParseState& st, const std::string&, std::string*) { return st.o.bVersion = true; }},
    };
}

}  // namespace

const std::vector<OptionRow>& OptionRows()
{
    static const std::vector<OptionRow> kTable = MakeOptionTable();
    return kTable;
}

namespace {

const OptionRow* FindOption(const std::string& arg)
{
    for (const OptionRow& row : OptionRows()) {
        if (arg.size() == 2 && arg[0] == '-' && row.shortName != 0 && arg[1] == row.shortName) return &row;
        if (arg.rfind("--", 0) == 0 && arg.compare(2, std::string::npos, row.longName) == 0) return &row;
    }
    return nullptr;
}

// The most likely option meant by a mistyped one: the long name nearest in edits, when it is
// near enough to be a slip rather than another word ("--durration", "--ouput", "-size").
std::string DidYouMean(const std::string& arg)
{
    const auto start = arg.find_first_not_of('-');
    if (start == std::string::npos) return std::string();  // "-" or "--" alone
    const std::string typed = arg.substr(start);
    std::vector<std::string> names;
    for (const OptionRow& row : OptionRows()) names.emplace_back(row.longName);
    const std::string nearest = NearestWord(typed, names);
    return nearest.empty() ? std::string() : " (did you mean --" + nearest + "?)";
}

}  // namespace

const char* TestPatternWords()
{
    static const std::string kWords = [] {
        std::string words;
        for (const std::string& p : kPatterns) words += "test:" + p + " ";
        return words + "test:solid=";
    }();
    return kWords.c_str();
}

std::size_t EditDistance(const std::string& a, const std::string& b)
{
    // Optimal string alignment: insertions, deletions, substitutions and swaps of two
    // neighbours, each one edit.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string NearestWord(const std::string& typed, const std::vector<std::string>& words)
{
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& w : words) {
        const std::size_t distance = EditDistance(typed, w);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = w;
        }
    }
    // One slip in a short word, up to a third of the letters in a longer one (or none: "-size"
    // for "--size").
    const std::size_t limit = std::max<std::size_t>(1, typed.size() / 3);
    return bestDistance <= limit ? best : std::string();
}

bool ParseCommandLine(int argc, const char* const* argv, MixOptions* pOptions, std::string* pError)
{
    ParseState st;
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
        const OptionRow* pRow = FindOption(arg);
        if (pRow == nullptr) {
            if (arg.empty() || arg[0] != '-')
                *pError = "unexpected argument " + arg + " (inputs are given with -i, the output with -o)";
            else if (const std::string guess = DidYouMean(arg); !guess.empty())
                *pError = "unknown option " + arg + guess;
            else
                *pError = "unknown option " + arg + " (see orvalen-mix --help)";
            return false;
        }
        if (pRow->value == nullptr && bHasValue) {
            *pError = arg + " takes no value";
            return false;
        }
        if (pRow->value != nullptr && !bHasValue) {
            if (i + 1 >= argc) {
                *pError = arg + " needs " + pRow->needs;
                return false;
            }
            value = argv[++i];
        }
        if (!pRow->parse(st, value, pError)) return false;
        // --join's parts are every argument after its output.
        if (std::string(pRow->longName) == "join")
            for (++i; i < argc; ++i) st.o.joinParts.emplace_back(argv[i]);
    }
    MixOptions& o = st.o;
    if (st.bAtPending) {
        *pError = "--at " + st.atText + " must be followed by the --layer it applies to";
        return false;
    }
    if (o.durationSeconds && o.frames) {
        *pError = "--duration and --frames cannot both be given";
        return false;
    }
    if (o.joinOutput && o.joinParts.empty()) {
        *pError = "--join " + *o.joinOutput + ": give the parts to join after it, in order";
        return false;
    }
    if (o.part && (o.bRealtime || o.bPreview || o.bControl)) {
        *pError =
            "--range and --segment render offline: they cannot be given with --realtime, --preview "
            "or --control";
        return false;
    }
    if (o.part && o.bLoop) {
        *pError = "--range and --segment cannot be given with --loop";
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
    pip.values.Set("scale", {0.4f, 0.4f});
    pip.values.Set("translate", {0.28f, 0.28f, 0.0f});
    pip.values.Set("alpha", {0.5f});
    scene.push_back(pip);
    LayerChange spin;
    spin.index = 2;
    // Pushed back a little (z 0.3) so that no part of it comes nearer than the near plane as it
    // turns, and drawn without the depth test so that the full-frame layer in front of it in
    // depth does not hide it.
    spin.values.Set("scale", {0.45f, 0.45f * 16.0f / 9.0f});
    spin.values.Set("translate", {-0.25f, -0.15f, 0.3f});
    spin.values.Set("depth", {0.0f});
    scene.push_back(spin);
    // One turn about the vertical axis in five seconds: two keyframes, interpolated between.
    constexpr double kTwoPi = 6.283185307179586;
    for (int k = 0; k <= 1; ++k) {
        LayerChange turn;
        turn.index = 2;
        turn.atSeconds = 5.0 * k;
        turn.values.Set("rotate", {0.0f, static_cast<float>(kTwoPi * k), 0.0f});
        scene.push_back(turn);
    }
    o->changes.insert(o->changes.begin(), scene.begin(), scene.end());
    if (!o->durationSeconds && !o->frames) o->durationSeconds = 5.0;
}

std::string VersionText()
{
    return "orvalen-mix 1.3.0 (Orvalen mixer 1.3.0.0)\n";
}

bool ParseRange(const std::string& text, RunPart* pPart, std::string* pError)
{
    const auto dots = text.find("..");
    RunPart part;
    RunPart::Bound start, end;
    const std::string what = "--range " + text +
                             ": expected START..END, each in seconds or a frame number with f (300f), END "
                             "after START or left out";
    if (dots == std::string::npos || !ParseRangeBound(text.substr(0, dots), &start)) {
        *pError = what;
        return false;
    }
    const std::string endText = text.substr(dots + 2);
    if (!endText.empty()) {
        if (!ParseRangeBound(endText, &end) || (end.bFrames == start.bFrames && end.value <= start.value)) {
            *pError = what;
            return false;
        }
        part.end = end;
    }
    part.start = start;
    *pPart = part;
    return true;
}

}  // namespace orvalen_mix
