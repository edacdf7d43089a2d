// The layer keys of orvalen-mix: one table of rows, each holding everything about one key (its
// name, how many values it takes and their range, the mixer's own value, its help, whether it
// moves between keyframes or is held, and how it is set on the mixer). --layer, --at keyframes,
// --control commands, --help, the manual page and the shell completion all read this table, so
// a key is added here, as one row and the setter it names, and nowhere else in the tool.
//
// Values are kept as numbers whatever the key: switches as 0 or 1, choices as their position in
// the row's list, colours as red, green and blue from 0 to 255. Every value a row stores has the
// row's arity; values that may be left out take the row's defaults when parsed.
//
// Not thread-safe beyond the table itself, which is built once and then only read.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layers/orvalen_control.h"
#include "tools/mix/easing.h"

namespace orvalen_mix {

using KeyValues = std::vector<float>;

// One layer's values by key: those given (or reached at some time), the others empty.
class LayerSettings {
public:
    LayerSettings();

    // Null when the key is not set here or there is no such key.
    const KeyValues* Find(std::string_view name) const;
    // The name must be a row of the table.
    void Set(std::string_view name, KeyValues values);

    const std::optional<KeyValues>& Row(std::size_t row) const { return m_values[row]; }
    std::optional<KeyValues>& Row(std::size_t row) { return m_values[row]; }
    bool Empty() const;

    // Sets every key that `other` sets, keeping the rest.
    void MergeFrom(const LayerSettings& other);

    bool operator==(const LayerSettings&) const = default;

private:
    std::vector<std::optional<KeyValues>> m_values;  // by row of the table
};

// One --layer option (or one layer command): the values it gives input `index`, a keyframe at
// stream time atSeconds.
struct LayerChange {
    double atSeconds = 0.0;
    int index = 0;
    LayerSettings values;
    // How these values move into this keyframe from the one before; none: the run's choice for
    // each key (--ease).
    std::optional<Ease> ease;
};

// What a row is set on: a layer of the mixer, with the picture sizes that some keys depend on
// (0 x 0 when unknown). Keys beyond IOrvalenControl's are set through the mixer's
// IOrvalenLayerEffects, asked of the same object; a mixer without it refuses them with
// E_NOINTERFACE.
struct LayerTarget {
    IOrvalenControl* pControl = nullptr;
    int index = 0;
    std::array<int, 2> inputSize{};
    std::array<int, 2> outputSize{};
};

enum class KeyForm {
    Numbers,  // comma-separated numbers
    Switch,   // 0 or 1
    Choice,   // one word of the row's list
    Colour,   // RRGGBB, stored as red, green, blue, then numbers after ':' or ','
};

enum class KeyMotion {
    Moves,         // interpolated along the keyframe's ease, from the mixer's own value at time 0
    MovesBetween,  // interpolated between keyframes, untouched before the first
    Held,          // the earlier keyframe's value until the next keyframe
};

// One key. Fields left out of a row take the defaults given here.
struct LayerKeyRow {
    const char* name = nullptr;
    const char* syntax = nullptr;   // the value as help writes it: "X,Y", "0|1"
    const char* help = nullptr;     // what the key does, for --help and the manual
    const char* expects = nullptr;  // for errors: "scale expects two numbers X,Y"
    const char* example = nullptr;  // a value the key takes (the tests give it)
    KeyForm form = KeyForm::Numbers;
    KeyValues defaults = {};  // the mixer's own values; their count is the key's arity
    // Numbers and Colour: how many numbers must be given (after the colour); the rest keep their
    // defaults.
    std::size_t nRequired = 1;
    float fMin = -std::numeric_limits<float>::infinity();  // the range of each number
    float fMax = std::numeric_limits<float>::infinity();
    std::vector<const char*> choices = {};  // Choice: the words, in the order their positions store
    KeyMotion motion = KeyMotion::Moves;
    // Another key whose value the setter reads as well (fit for scale): a change of either sets
    // this row again. Null for none.
    const char* alsoReads = nullptr;
    // Sets the row's value (taken from `values`, with the defaults where it is not set) on the
    // target. Null for a key that acts only through another row's alsoReads.
    HRESULT (*apply)(const LayerTarget& target, const LayerSettings& values) = nullptr;
    // Whether the values keep a rule across them (LOW at most HIGH), or null for none. Its words
    // belong in `expects`.
    bool (*check)(const KeyValues& values) = nullptr;
    // The word "off" is taken too: the first value is then 0 (it is 1 for anything else, whose
    // fields fill the values after it) and the rest keep their defaults.
    bool bOff = false;
    // The value orvalen-mix gives every layer unless told otherwise, where it differs from the
    // mixer's own; null for none.
    const char* toolDefault = nullptr;
};

// Rows in the order in which they are set on the mixer: a matrix first (it replaces the other
// placement values), visibility last.
const std::vector<LayerKeyRow>& LayerKeys();

// The row's position, or none.
std::optional<std::size_t> FindLayerKey(std::string_view name);

// Reads `text` as a value of `row`. On failure returns false; the caller says "NAME expects ...".
bool ParseKeyValue(const LayerKeyRow& row, const std::string& text, KeyValues* pValues);

// The value in the --layer form that ParseKeyValue reads back as the same values ("0.5,1",
// "contain", "00FF00,0.25,0.1,0.5", "off"); each number in the shortest form that reads back the same.
std::string KeyValueText(const LayerKeyRow& row, const KeyValues& values);

// Sets on the target every row that `changed` touches (a row whose key, or whose alsoReads key,
// is set in `changed`) with its value from `values`, in table order. Stops at the first value
// the mixer refuses, returning its HRESULT with *pWhat naming the key.
[[nodiscard]] HRESULT ApplyLayerSettings(const LayerTarget& target, const LayerSettings& values,
                                         const LayerSettings& changed, std::string* pWhat);

// The keys set in `now` whose values differ from `before` (all of them without `before`).
LayerSettings ChangedKeys(const LayerSettings& now, const LayerSettings* before);

// How a layer's picture is fitted into the output frame before its own scaling: stretched to the
// frame (the mixer's own behaviour), or keeping the input's aspect ratio, wholly inside the frame
// with bars (contain) or filling it with the overflow cut off (cover).
enum class Fit { Stretch, Contain, Cover };

// The scaling that fits a picture of the input's aspect ratio into the output's: (1, 1) for
// stretch; the smaller picture that keeps the ratio for contain; the larger one for cover.
std::array<float, 2> FitScale(Fit fit, int inputWidth, int inputHeight, int outputWidth, int outputHeight);

// The key names as a sentence lists them: "scale, rotate, ... or fit".
std::string LayerKeyNames();

// One change at time 0 for each of nInputs layers with the values orvalen-mix gives unless told
// otherwise (the rows' toolDefault), to go before the command line's own.
std::vector<LayerChange> ToolDefaultChanges(int nInputs);

// Parses RRGGBB (red, green, blue in hexadecimal, a leading '#' allowed) into a COLORREF
// 0x00BBGGRR.
std::optional<COLORREF> ParseColour(const std::string& text);

}  // namespace orvalen_mix
