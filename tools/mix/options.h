// The command line of orvalen-mix, parsed into plain values. Parsing has no side effects, so the
// tool's tests can check every option without running a graph.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/frame_writer.h"
#include "io/video_format.h"
#include "platform/com/types.h"

namespace orvalen_mix {

// test:PATTERN[:size=WxH][:rate=N[/D]][:format=F][:topdown]
struct TestPatternArgs {
    std::string pattern = "bars";  // bars, gradient, checker, ball or solid
    COLORREF crSolid = 0;          // for solid=RRGGBB, as 0x00BBGGRR
    int nWidth = 320;
    int nHeight = 240;
    std::int64_t rateNum = 30;
    std::int64_t rateDen = 1;
    PixelLayout format = PixelLayout::Rgb32;
    bool bTopDown = false;
};

struct InputArg {
    std::string text;  // as given on the command line, for messages
    bool bTestPattern = false;
    TestPatternArgs pattern;  // when bTestPattern
    std::string path;         // otherwise: the video file, stream or device
    // A network stream or a capture device (see io/live_source_filter.h): live, reconnected
    // when lost. A device is opened through `demuxer` with its options.
    bool bLive = false;
    std::string demuxer;
    std::vector<std::pair<std::string, std::string>> deviceOptions;
};

// How a layer's picture is fitted into the output frame before its own scaling: stretched to the
// frame (the mixer's own behaviour), or keeping the input's aspect ratio, wholly inside the frame
// with bars (contain) or filling it with the overflow cut off (cover).
enum class Fit { Stretch, Contain, Cover };

// How numeric layer values move between two --at keyframes of a layer.
enum class Ease { Linear, Step };

// What happens to an output file that exists already.
enum class Overwrite { Ask, Always, Never };

// One --layer option: the values it sets on one input, a keyframe at stream time atSeconds.
struct LayerChange {
    double atSeconds = 0.0;
    int index = 0;
    std::optional<std::array<float, 2>> scale;
    std::optional<std::array<float, 3>> rotate;
    std::optional<std::array<float, 3>> translate;
    std::optional<float> alpha;
    std::optional<BOOL> depth;
    std::optional<BOOL> visible;
    std::optional<std::array<float, 16>> matrix;
    std::optional<Fit> fit;
};

// What the tool says on standard error, from nothing at all to the graph it built: Silent
// (--loglevel quiet), Errors, Warnings (also what looks wrong in an input: -q), Normal (also
// notes, the progress and the summary: the default, --loglevel info) and Verbose (-v).
enum class Verbosity { Silent, Errors, Warnings, Normal, Verbose };

struct MixOptions {
    std::vector<InputArg> inputs;  // empty: the built-in demo scene
    std::optional<PixelLayout> fileFormat;
    bool bLoop = false;
    std::string output = "orvalen-mix.avi";
    std::vector<std::string> extraOutputs;  // -o given again: the same frames go there too
    EncoderSettings encoder;                // --crf, --bitrate, --preset, --gop
    std::optional<std::array<int, 2>> size;
    std::optional<COLORREF> background;  // 0x00BBGGRR
    std::vector<LayerChange> changes;    // in command-line order
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> frames;
    std::optional<int> threads;  // the mixer's drawing threads; none: every core
    // --audio N: the input whose audio the output carries (none given: input 0 when it has
    // audio); --audio none: no audio.
    std::optional<int> audioInput;
    bool bNoAudio = false;
    bool bOutputGiven = false;  // -o was given (a preview writes no file without it)
    bool bControl = false;      // --control: commands on standard input while the mix runs
    std::optional<std::string> controlPort;       // --control-port [ADDR:]PORT, parsed by the run
    std::optional<std::string> controlTokenPath;  // --control-token FILE
    bool bPreview = false;      // --preview: the mix shown in a window as it runs
    Verbosity verbosity = Verbosity::Normal;
    std::optional<std::string> progressTarget;  // --progress FILE or pipe:N
    bool bRealtime = false;                     // live timing even when every input is a file or a pattern
    bool bAllowDrops = false;                   // live: dropped or repeated frames do not fail the run
    bool bShortest = false;                     // end with the first input that ends
    Overwrite overwrite = Overwrite::Ask;
    Ease ease = Ease::Linear;
    bool bHelp = false;
    bool bVersion = false;
};

// Parses argv[1..argc-1]. On a usage error returns false with *pError holding one sentence that
// names the option ("--size 12x: expected WxH with two positive whole numbers").
bool ParseCommandLine(int argc, const char* const* argv, MixOptions* pOptions, std::string* pError);

// Parses one INPUT argument ("clip.mp4", "test:ball:size=64x48").
bool ParseInput(const std::string& text, InputArg* pInput, std::string* pError);

// Parses one layer setting in the --layer form, N:KEY=VALUE[:KEY=VALUE]..., into *c (its time
// left alone). On failure *pError holds one sentence starting with `where`.
bool ParseLayerSpec(const std::string& spec, const std::string& where, LayerChange* c, std::string* pError);

// Parses RRGGBB (red, green, blue in hexadecimal) into a COLORREF 0x00BBGGRR.
std::optional<COLORREF> ParseColour(const std::string& text);

// The demo scene used when no input is given: three test patterns, the second scaled,
// translated and half transparent, the third turning about the vertical axis; five seconds.
void ApplyDemoScene(MixOptions* pOptions);

std::string UsageText();
std::string VersionText();

}  // namespace orvalen_mix
