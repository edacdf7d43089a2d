#include "tools/mix/layer_keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "layers/orvalen_layer_effects.h"
#include "platform/com/comptr.h"

namespace orvalen_mix {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<std::string> SplitAt(const std::string& s, char sep)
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

bool ParseFloat(const std::string& s, float* pValue)
{
    if (s.empty()) return false;
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, *pValue);
    return ec == std::errc() && ptr == last && std::isfinite(*pValue);
}

// A row's value in `values`, or the mixer's own where it is not set.
const KeyValues& ValueOf(const LayerSettings& values, std::string_view name)
{
    const auto row = FindLayerKey(name);
    const KeyValues* pValue = values.Find(name);
    return pValue != nullptr ? *pValue : LayerKeys()[*row].defaults;
}

BOOL Switch(const KeyValues& v)
{
    return v[0] != 0.0f ? TRUE : FALSE;
}

HRESULT SetMatrix(const LayerTarget& t, const LayerSettings& values)
{
    return t.pControl->SetTransform(t.index, ValueOf(values, "matrix").data());
}

// The layer's own scale times the scaling that its fit gives the input in the output frame.
HRESULT SetScale(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& s = ValueOf(values, "scale");
    const auto fit = static_cast<Fit>(static_cast<int>(ValueOf(values, "fit")[0]));
    const std::array<float, 2> k =
        FitScale(fit, t.inputSize[0], t.inputSize[1], t.outputSize[0], t.outputSize[1]);
    return t.pControl->SetScaling(t.index, s[0] * k[0], s[1] * k[1]);
}

HRESULT SetRotation(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& r = ValueOf(values, "rotate");
    return t.pControl->SetRotation(t.index, r[0], r[1], r[2]);
}

HRESULT SetTranslation(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& v = ValueOf(values, "translate");
    return t.pControl->SetTranslation(t.index, v[0], v[1], v[2]);
}

HRESULT SetAlpha(const LayerTarget& t, const LayerSettings& values)
{
    return t.pControl->SetAlpha(t.index, ValueOf(values, "alpha")[0]);
}

HRESULT SetDepthTest(const LayerTarget& t, const LayerSettings& values)
{
    return t.pControl->SetDepthTest(t.index, Switch(ValueOf(values, "depth")));
}

HRESULT SetVisible(const LayerTarget& t, const LayerSettings& values)
{
    return t.pControl->SetInputVisible(t.index, Switch(ValueOf(values, "visible")));
}

// Calls `set` with the mixer's IOrvalenLayerEffects, asked of the object behind its
// IOrvalenControl; E_NOINTERFACE from a mixer without it.
template <typename Set>
HRESULT WithEffects(const LayerTarget& t, Set set)
{
    ComPtr<IOrvalenLayerEffects> effects;
    const HRESULT hr = t.pControl->QueryInterface(IID_IOrvalenLayerEffects,
                                                  reinterpret_cast<void**>(effects.ReleaseAndGetAddressOf()));
    return SUCCEEDED(hr) ? set(effects.Get()) : hr;
}

int Whole(float v)
{
    return static_cast<int>(std::lround(v));
}

COLORREF Colour(const KeyValues& v, std::size_t first)
{
    return static_cast<COLORREF>(Whole(v[first]) | Whole(v[first + 1]) << 8 | Whole(v[first + 2]) << 16);
}

// A crop moving between two keyframes passes pixels in between; a side that rounds to nothing
// while the other does not is kept one pixel wide, which the mixer takes.
HRESULT SetCrop(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& v = ValueOf(values, "crop");
    int w = Whole(v[2]), h = Whole(v[3]);
    if ((w == 0) != (h == 0)) w = std::max(w, 1), h = std::max(h, 1);
    return WithEffects(
        t, [&](IOrvalenLayerEffects* e) { return e->SetCrop(t.index, Whole(v[0]), Whole(v[1]), w, h); });
}

bool CheckCrop(const KeyValues& v)
{
    for (float f : v)
        if (f != std::floor(f)) return false;
    return (v[2] == 0) == (v[3] == 0);
}

HRESULT SetBlend(const LayerTarget& t, const LayerSettings& values)
{
    const int mode = Whole(ValueOf(values, "blend")[0]);
    return WithEffects(t, [&](IOrvalenLayerEffects* e) { return e->SetBlendMode(t.index, mode); });
}

// Stored as on, red, green, blue, tolerance, softness, spill.
HRESULT SetChromaKey(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& v = ValueOf(values, "key");
    return WithEffects(t, [&](IOrvalenLayerEffects* e) {
        return e->SetChromaKey(t.index, Switch(v), Colour(v, 1), v[4], v[5], v[6]);
    });
}

bool CheckChromaKey(const KeyValues& v)
{
    return v[4] <= 1 && v[5] <= 1 && v[6] <= 1;
}

// Stored as on, low, high, softness.
HRESULT SetLumaKey(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& v = ValueOf(values, "lumakey");
    return WithEffects(
        t, [&](IOrvalenLayerEffects* e) { return e->SetLumaKey(t.index, Switch(v), v[1], v[2], v[3]); });
}

bool CheckLumaKey(const KeyValues& v)
{
    return v[1] <= v[2];
}

HRESULT SetPin(const LayerTarget& t, const LayerSettings& values)
{
    const KeyValues& v = ValueOf(values, "pin");
    return WithEffects(t, [&](IOrvalenLayerEffects* e) { return e->SetCornerPin(t.index, v.data()); });
}

HRESULT SetFilter(const LayerTarget& t, const LayerSettings& values)
{
    const int filter = Whole(ValueOf(values, "filter")[0]);
    return WithEffects(t, [&](IOrvalenLayerEffects* e) { return e->SetSamplingFilter(t.index, filter); });
}

bool ParseFields(const std::vector<std::string>& parts, std::size_t from, const LayerKeyRow& row,
                 KeyValues* v, std::size_t first)
{
    const std::size_t n = parts.size() - from;
    if (n < row.nRequired || first + n > v->size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        float& f = (*v)[first + i];
        if (!ParseFloat(parts[from + i], &f) || f < row.fMin || f > row.fMax) return false;
    }
    return true;
}

std::vector<LayerKeyRow> MakeTable()
{
    const KeyValues kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Choices store their position: the mixer's own numbering of blend modes and filters.
    return {
        {.name = "matrix",
         .syntax = "16 numbers",
         .help =
             "a 4x4 matrix in row order that places the layer alone, in place of scale, rotate and translate",
         .expects = "16 numbers in row order",
         .example = "1,0,0,0,0,1,0,0,0,0,1,0,0.25,0,0,1",
         .form = KeyForm::Numbers,
         .defaults = kIdentity,
         .nRequired = 16,
         .fMin = -kInf,
         .fMax = kInf,
         .motion = KeyMotion::Moves,
         .apply = SetMatrix},
        {.name = "scale",
         .syntax = "X,Y",
         .help = "scales the layer about its centre; 1,1 fills the output frame",
         .expects = "two numbers X,Y",
         .example = "0.5,0.5",
         .form = KeyForm::Numbers,
         .defaults = {1, 1},
         .nRequired = 2,
         .fMin = -kInf,
         .fMax = kInf,
         .motion = KeyMotion::Moves,
         .alsoReads = "fit",
         .apply = SetScale},
        {.name = "fit",
         .syntax = "stretch|contain|cover",
         .help = "a layer otherwise stretches to the output's aspect ratio; contain keeps the input's inside "
                 "the frame with bars, cover fills the frame, its edges cutting off the overflow; both size "
                 "the layer before scale (which never crops it)",
         .expects = "stretch, contain or cover",
         .example = "contain",
         .form = KeyForm::Choice,
         .defaults = {0},
         .nRequired = 1,
         .fMin = 0,
         .fMax = 2,
         .choices = {"stretch", "contain", "cover"},
         .motion = KeyMotion::Held},
        {.name = "rotate",
         .syntax = "X,Y,Z",
         .help = "turns the layer about X, then Y, then Z, in radians",
         .expects = "three numbers X,Y,Z in radians",
         .example = "0,0.5,0",
         .form = KeyForm::Numbers,
         .defaults = {0, 0, 0},
         .nRequired = 3,
         .fMin = -kInf,
         .fMax = kInf,
         .motion = KeyMotion::Moves,
         .apply = SetRotation},
        {.name = "translate",
         .syntax = "X,Y,Z",
         .help = "moves the layer: 1 in X or Y by a whole frame, +Z away",
         .expects = "three numbers X,Y,Z",
         .example = "0.25,-0.25,0",
         .form = KeyForm::Numbers,
         .defaults = {0, 0, 0},
         .nRequired = 3,
         .fMin = -kInf,
         .fMax = kInf,
         .motion = KeyMotion::Moves,
         .apply = SetTranslation},
        {.name = "alpha",
         .syntax = "A",
         .help = "the layer's opacity, from 0 (transparent) to 1 (opaque)",
         .expects = "a number from 0 to 1",
         .example = "0.5",
         .form = KeyForm::Numbers,
         .defaults = {1},
         .nRequired = 1,
         .fMin = 0,
         .fMax = 1,
         .motion = KeyMotion::Moves,
         .apply = SetAlpha},
        {.name = "depth",
         .syntax = "0|1",
         .help = "the depth test: 0 draws the layer over everything drawn before it",
         .expects = "0 or 1",
         .example = "0",
         .form = KeyForm::Switch,
         .defaults = {1},
         .nRequired = 1,
         .fMin = 0,
         .fMax = 1,
         .motion = KeyMotion::Held,
         .apply = SetDepthTest},
        {.name = "crop",
         .syntax = "X,Y,W,H",
         .help = "draws only the W x H pixels of the input from X,Y (its top-left pixel is 0,0), stretched "
                 "over the layer; 0,0,0,0 draws it whole",
         .expects = "four whole numbers X,Y,W,H, W and H both 0 (no crop) or both more than 0",
         .example = "8,8,64,48",
         .form = KeyForm::Numbers,
         .defaults = {0, 0, 0, 0},
         .nRequired = 4,
         .fMin = 0,
         .fMax = 16384,
         .motion = KeyMotion::MovesBetween,
         .apply = SetCrop,
         .check = CheckCrop},
        {.name = "pin",
         .syntax = "X0,Y0,X1,Y1,X2,Y2,X3,Y3",
         .help =
             "corner pin: the picture's top-left, top-right, bottom-left and bottom-right corners land on "
             "these points of the frame (0,0 its top-left, 1,1 its bottom-right), the picture in perspective "
             "between them; it places the layer in place of scale, rotate, translate and matrix",
         .expects = "eight numbers, the x,y of the top-left, top-right, bottom-left and bottom-right corners",
         .example = "0.1,0.1,0.9,0,0,1,1,0.9",
         .form = KeyForm::Numbers,
         .defaults = {0, 0, 1, 0, 0, 1, 1, 1},
         .nRequired = 8,
         .fMin = -kInf,
         .fMax = kInf,
         .motion = KeyMotion::MovesBetween,
         .apply = SetPin},
        {.name = "blend",
         .syntax = "normal|add|subtract|multiply|screen|darken|lighten",
         .help = "how the layer goes over what is below it: normal (over), add, subtract (below minus "
                 "layer), multiply, screen, darken (the smaller of the two), lighten (the larger)",
         .expects = "normal, add, subtract, multiply, screen, darken or lighten",
         .example = "screen",
         .form = KeyForm::Choice,
         .defaults = {0},
         .nRequired = 1,
         .fMin = 0,
         .fMax = 6,
         .choices = {"normal", "add", "subtract", "multiply", "screen", "darken", "lighten"},
         .motion = KeyMotion::Held,
         .apply = SetBlend},
        {.name = "key",
         .syntax = "RRGGBB[:TOLERANCE[:SOFTNESS[:SPILL]]]|off",
         .help = "chroma key: pixels near the colour RRGGBB become transparent; TOLERANCE (default 0.2) says "
                 "how near, SOFTNESS (0.1) how wide the edge beyond, SPILL (0.5) how much of the colour's "
                 "cast is taken off the pixels kept, each from 0 to 1",
         .expects = "RRGGBB[:TOLERANCE[:SOFTNESS[:SPILL]]] with each number from 0 to 1, or off",
         .example = "00FF00:0.25:0.1:0.5",
         .form = KeyForm::Colour,
         .defaults = {0, 0, 255, 0, 0.2f, 0.1f, 0.5f},
         .nRequired = 0,
         .fMin = 0,
         .fMax = 255,
         .motion = KeyMotion::Held,
         .apply = SetChromaKey,
         .check = CheckChromaKey,
         .bOff = true},
        {.name = "lumakey",
         .syntax = "LOW,HIGH[,SOFTNESS]|off",
         .help = "luma key: pixels whose brightness (0 to 1) lies outside LOW to HIGH become transparent, "
                 "over an edge SOFTNESS wide (default 0)",
         .expects = "LOW,HIGH[,SOFTNESS] from 0 to 1 with LOW at most HIGH, or off",
         .example = "0.1,1,0.05",
         .form = KeyForm::Numbers,
         .defaults = {0, 0, 1, 0},
         .nRequired = 2,
         .fMin = 0,
         .fMax = 1,
         .motion = KeyMotion::Held,
         .apply = SetLumaKey,
         .check = CheckLumaKey,
         .bOff = true},
        {.name = "filter",
         .syntax = "nearest|bilinear|filtered",
         .help = "how the picture is sampled where it is drawn larger or smaller: nearest (the nearest "
                 "pixel, the mixer's own way), bilinear, or filtered (bilinear over reduced copies, for "
                 "pictures drawn much smaller); orvalen-mix's default is filtered",
         .expects = "nearest, bilinear or filtered",
         .example = "nearest",
         .form = KeyForm::Choice,
         .defaults = {0},
         .nRequired = 1,
         .fMin = 0,
         .fMax = 2,
         .choices = {"nearest", "bilinear", "filtered"},
         .motion = KeyMotion::Held,
         .apply = SetFilter,
         .toolDefault = "filtered"},
        {.name = "visible",
         .syntax = "0|1",
         .help = "0 hides the layer",
         .expects = "0 or 1",
         .example = "0",
         .form = KeyForm::Switch,
         .defaults = {1},
         .nRequired = 1,
         .fMin = 0,
         .fMax = 1,
         .motion = KeyMotion::Held,
         .apply = SetVisible},
    };
}

}  // namespace

const std::vector<LayerKeyRow>& LayerKeys()
{
    static const std::vector<LayerKeyRow> kTable = MakeTable();
    return kTable;
}

std::optional<std::size_t> FindLayerKey(std::string_view name)
{
    const std::vector<LayerKeyRow>& rows = LayerKeys();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (name == rows[i].name) return i;
    return std::nullopt;
}

std::string LayerKeyNames()
{
    const std::vector<LayerKeyRow>& rows = LayerKeys();
    std::string names;
    for (std::size_t i = 0; i < rows.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + rows[i].name;
    return names;
}

LayerSettings::LayerSettings() : m_values(LayerKeys().size()) {}

const KeyValues* LayerSettings::Find(std::string_view name) const
{
    const auto row = FindLayerKey(name);
    if (!row || !m_values[*row]) return nullptr;
    return &*m_values[*row];
}

void LayerSettings::Set(std::string_view name, KeyValues values)
{
    m_values[FindLayerKey(name).value()] = std::move(values);
}

bool LayerSettings::Empty() const
{
    for (const auto& v : m_values)
        if (v) return false;
    return true;
}

void LayerSettings::MergeFrom(const LayerSettings& other)
{
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (other.m_values[i]) m_values[i] = other.m_values[i];
}

bool ParseKeyValue(const LayerKeyRow& row, const std::string& text, KeyValues* pValues)
{
    KeyValues v = row.defaults;
    if (row.bOff) {
        v[0] = text == "off" ? 0.0f : 1.0f;
        if (text == "off") {
            *pValues = std::move(v);
            return true;
        }
    }
    const std::size_t first = row.bOff ? 1 : 0;  // where the given fields go
    switch (row.form) {
        case KeyForm::Switch:
            if (text != "0" && text != "1") return false;
            v[0] = text == "1" ? 1.0f : 0.0f;
            break;
        case KeyForm::Choice: {
            std::size_t i = 0;
            while (i < row.choices.size() && text != row.choices[i]) ++i;
            if (i == row.choices.size()) return false;
            v[0] = static_cast<float>(i);
            break;
        }
        case KeyForm::Numbers:
            if (!ParseFields(SplitAt(text, ','), 0, row, &v, first)) return false;
            break;
        case KeyForm::Colour: {
            std::string fields = text;
            std::replace(fields.begin(), fields.end(), ':', ',');
            const std::vector<std::string> parts = SplitAt(fields, ',');
            const auto colour = ParseColour(parts[0]);
            if (!colour || !ParseFields(parts, 1, row, &v, first + 3)) return false;
            v[first] = static_cast<float>(*colour & 0xFF);
            v[first + 1] = static_cast<float>(*colour >> 8 & 0xFF);
            v[first + 2] = static_cast<float>(*colour >> 16 & 0xFF);
            break;
        }
    }
    if (row.check != nullptr && !row.check(v)) return false;
    *pValues = std::move(v);
    return true;
}

std::string KeyValueText(const LayerKeyRow& row, const KeyValues& values)
{
    if (row.bOff && values[0] == 0.0f) return "off";
    const std::size_t first = row.bOff ? 1 : 0;
    auto numbers = [&values](std::size_t from) {
        std::string text;
        for (std::size_t i = from; i < values.size(); ++i) {
            // The shortest text that reads back as the same float.
            char number[32];
            const auto [end, ec] = std::to_chars(number, number + sizeof number, values[i]);
            text += (i > from ? "," : "") + std::string(number, ec == std::errc() ? end : number);
        }
        return text;
    };
    switch (row.form) {
        case KeyForm::Switch:
            return values[first] != 0.0f ? "1" : "0";
        case KeyForm::Choice: {
            const auto i = static_cast<std::size_t>(Whole(values[first]));
            return i < row.choices.size() ? row.choices[i] : row.choices.front();
        }
        case KeyForm::Numbers:
            return numbers(first);
        case KeyForm::Colour: {
            char colour[8];
            std::snprintf(colour, sizeof colour, "%02X%02X%02X", Whole(values[first]) & 0xFF,
                          Whole(values[first + 1]) & 0xFF, Whole(values[first + 2]) & 0xFF);
            const std::string rest = numbers(first + 3);
            return colour + (rest.empty() ? "" : "," + rest);
        }
    }
    return numbers(first);
}

HRESULT ApplyLayerSettings(const LayerTarget& target, const LayerSettings& values,
                           const LayerSettings& changed, std::string* pWhat)
{
    const std::vector<LayerKeyRow>& rows = LayerKeys();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LayerKeyRow& row = rows[i];
        if (row.apply == nullptr) continue;
        // The row's own key, and the one it also reads (itself again when none).
        const std::size_t other = row.alsoReads != nullptr ? FindLayerKey(row.alsoReads).value() : i;
        const bool bTouched = changed.Row(i) || changed.Row(other);
        const bool bSet = values.Row(i) || values.Row(other);
        if (!bTouched || !bSet) continue;
        const HRESULT hr = row.apply(target, values);
        if (FAILED(hr)) {
            *pWhat = row.name;
            return hr;
        }
    }
    return S_OK;
}

LayerSettings ChangedKeys(const LayerSettings& now, const LayerSettings* before)
{
    LayerSettings changed;
    for (std::size_t i = 0; i < LayerKeys().size(); ++i)
        if (now.Row(i) && (before == nullptr || before->Row(i) != now.Row(i))) changed.Row(i) = now.Row(i);
    return changed;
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

std::vector<LayerChange> ToolDefaultChanges(int nInputs)
{
    LayerChange defaults;
    const std::vector<LayerKeyRow>& rows = LayerKeys();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        KeyValues v;
        if (rows[i].toolDefault != nullptr && ParseKeyValue(rows[i], rows[i].toolDefault, &v))
            defaults.values.Row(i) = std::move(v);
    }
    std::vector<LayerChange> changes;
    if (defaults.values.Empty()) return changes;
    for (int i = 0; i < nInputs; ++i) {
        defaults.index = i;
        changes.push_back(defaults);
    }
    return changes;
}

std::array<float, 2> FitScale(Fit fit, int inputWidth, int inputHeight, int outputWidth, int outputHeight)
{
    if (fit == Fit::Stretch || inputWidth <= 0 || inputHeight <= 0 || outputWidth <= 0 || outputHeight <= 0)
        return {1.0f, 1.0f};
    const double input = static_cast<double>(inputWidth) / inputHeight;
    const double output = static_cast<double>(outputWidth) / outputHeight;
    // Contain narrows the wider side; cover widens the narrower one.
    const bool bInputWider = input > output;
    if ((fit == Fit::Contain) == bInputWider) return {1.0f, static_cast<float>(output / input)};
    return {static_cast<float>(input / output), 1.0f};
}

}  // namespace orvalen_mix
