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
#include "tools/mix/easing.h"
#include "tools/mix/layer_keys.h"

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

// What happens to an output file that exists already.
enum class Overwrite { Ask, Always, Never };

// What the tool says on standard error, from nothing at all to the graph it built: Silent
// (--loglevel quiet), Errors, Warnings (also what looks wrong in an input: -q), Normal (also
// notes, the progress and the summary: the default, --loglevel info) and Verbose (-v).
enum class Verbosity { Silent, Errors, Warnings, Normal, Verbose };

// A part of the run: --range START..END, each a time in seconds or a frame number (N f), END
// left out for the end of the run; or --segment K/N, the K-th (from 0) of N equal parts.
struct RunPart {
    struct Bound {
        double value = 0.0;
        bool bFrames = false;  // a frame number rather than seconds
    };
    std::optional<Bound> start;  // --range
    std::optional<Bound> end;
    int nSegment = 0;   // --segment
    int nSegments = 0;  // 0: no --segment
};

struct MixOptions {
    std::vector<InputArg> inputs;  // empty: the built-in demo scene
    std::optional<PixelLayout> fileFormat;
    bool bLoop = false;
    std::string output = "orvalen-mix.avi";
    std::vector<std::string> extraOutputs;  // -o given again: the same frames go there too
    EncoderSettings encoder;                // --crf, --bitrate, --preset, --gop
    std::optional<std::array<int, 2>> size;
    std::optional<COLORREF> background;            // 0x00BBGGRR
    std::optional<std::array<int, 2>> outputRate;  // --rate: the mixer's frame-rate limit, N / D
    bool bNoLogo = false;                          // --no-logo: the logo strip is not drawn
    std::vector<LayerChange> changes;              // in command-line order
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> frames;
    std::optional<int> threads;  // the mixer's drawing threads; none: every core
    // --audio N: the input whose audio the output carries (none given: input 0 when it has
    // audio); --audio none: no audio.
    std::optional<int> audioInput;
    bool bNoAudio = false;
    bool bOutputGiven = false;  // -o was given (a preview writes no file without it)
    bool bControl = false;      // --control: commands on standard input while the mix runs
    std::optional<std::string> scenePath;         // --scene FILE (read by ExpandScene, tools/mix/scene.h)
    std::optional<std::string> controlPort;       // --control-port [ADDR:]PORT, parsed by the run
    std::optional<std::string> controlTokenPath;  // --control-token FILE
    std::optional<std::string> sceneFolder;       // --scene-folder DIR: where save writes scenes
    bool bPreview = false;      // --preview: the mix shown in a window as it runs
    Verbosity verbosity = Verbosity::Normal;
    std::optional<std::string> progressTarget;  // --progress FILE or pipe:N
    bool bRealtime = false;                     // live timing even when every input is a file or a pattern
    bool bAllowDrops = false;                   // live: dropped or repeated frames do not fail the run
    bool bShortest = false;                     // end with the first input that ends
    Overwrite overwrite = Overwrite::Ask;
    Ease ease = Ease::Linear;                            // --ease CURVE: every key's
    std::vector<std::pair<std::string, Ease>> keyEases;  // --ease KEY=CURVE, by key name
    std::optional<RunPart> part;                         // --range or --segment: only that part of the run
    // --join OUT PART...: joins parts of a run into OUT instead of mixing.
    std::optional<std::string> joinOutput;
    std::vector<std::string> joinParts;
    bool bHelp = false;
    bool bVersion = false;
};

struct ParseState;

// One command-line option: the row that parsing, --help, the manual page and the shell
// completion all read (OptionRows(), in the order help lists them).
struct OptionRow {
    const char* longName;  // without the dashes: "input"
    char shortName;        // 'i', or 0 for none
    const char* value;     // the value as help names it ("INPUT"); null for a switch
    const char* needs;     // what is missing in "--size needs WxH"; null for a switch
    std::string help;      // prose; paragraphs split at '\n', wrapped by whoever prints them
    // Completion of the value: "FILE" for file names, "DIR" for folders, "INPUT" for them and the test
    // patterns, "LAYER" and "EASE" for --layer's and --ease's forms, else the words it takes
    // ("rgb32 rgb24 ..."); null for none.
    const char* completion;
    const char* example;  // a value the option takes (the tests give it); null for a switch
    // Reads the value ("" for a switch) into the state; false with one sentence in *pError.
    bool (*parse)(ParseState& state, const std::string& value, std::string* pError);
};

const std::vector<OptionRow>& OptionRows();

// The test-pattern inputs as completion offers them: "test:bars ... test:solid=".
const char* TestPatternWords();

// The number of single-letter edits (insert, delete, replace, swap two neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The word of `words` that `typed` is most likely a slip for, or "" when none is near enough
// (one edit in a short word, up to a third of its letters in a longer one). An exact match
// counts: "-size" is a slip for "--size".
std::string NearestWord(const std::string& typed, const std::vector<std::string>& words);

// Parses argv[1..argc-1]. On a usage error returns false with *pError holding one sentence that
// names the option ("--size 12x: expected WxH with two positive whole numbers").
bool ParseCommandLine(int argc, const char* const* argv, MixOptions* pOptions, std::string* pError);

// Parses one INPUT argument ("clip.mp4", "test:ball:size=64x48").
bool ParseInput(const std::string& text, InputArg* pInput, std::string* pError);

// Parses one layer setting in the --layer form, N:KEY=VALUE[:KEY=VALUE]..., into *c (its time
// left alone), with the keys of the table in layer_keys.h and ease=CURVE for the keyframe's
// ease. On failure *pError holds one sentence starting with `where`.
bool ParseLayerSpec(const std::string& spec, const std::string& where, LayerChange* c, std::string* pError);

// Parses START..END of --range into *pPart; false with *pError holding one sentence otherwise.
bool ParseRange(const std::string& text, RunPart* pPart, std::string* pError);

// The demo scene used when no input is given: three test patterns, the second scaled,
// translated and half transparent, the third turning about the vertical axis; five seconds.
void ApplyDemoScene(MixOptions* pOptions);

// --help, made from OptionRows() and the layer keys (manual.cpp).
std::string UsageText();
std::string VersionText();

}  // namespace orvalen_mix
