#include "tools/mix/layer_keys.h"

#include <charconv>
#include <cmath>
#include <limits>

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

std::vector<LayerKeyRow> MakeTable()
{
    const KeyValues identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return {
        {"matrix",
         "16 numbers",
         "a 4x4 matrix in row order that places the layer alone, in place of scale, rotate and translate",
         "16 numbers in row order",
         "1,0,0,0,0,1,0,0,0,0,1,0,0.25,0,0,1",
         KeyForm::Numbers,
         identity,
         16,
         -kInf,
         kInf,
         {},
         KeyMotion::Moves,
         nullptr,
         SetMatrix},
        {"scale",
         "X,Y",
         "scales the layer about its centre; 1,1 fills the output frame",
         "two numbers X,Y",
         "0.5,0.5",
         KeyForm::Numbers,
         {1, 1},
         2,
         -kInf,
         kInf,
         {},
         KeyMotion::Moves,
         "fit",
         SetScale},
        {"fit",
         "stretch|contain|cover",
         "a layer otherwise stretches to the output's aspect ratio; contain keeps the input's inside the "
         "frame with "
         "bars, cover fills the frame, its edges cutting off the overflow; both size the layer before scale "
         "(which "
         "never crops it)",
         "stretch, contain or cover",
         "contain",
         KeyForm::Choice,
         {0},
         1,
         0,
         2,
         {"stretch", "contain", "cover"},
         KeyMotion::Held,
         nullptr,
         nullptr},
        {"rotate",
         "X,Y,Z",
         "turns the layer about X, then Y, then Z, in radians",
         "three numbers X,Y,Z in radians",
         "0,0.5,0",
         KeyForm::Numbers,
         {0, 0, 0},
         3,
         -kInf,
         kInf,
         {},
         KeyMotion::Moves,
         nullptr,
         SetRotation},
        {"translate",
         "X,Y,Z",
         "moves the layer: 1 in X or Y by a whole frame, +Z away",
         "three numbers X,Y,Z",
         "0.25,-0.25,0",
         KeyForm::Numbers,
         {0, 0, 0},
         3,
         -kInf,
         kInf,
         {},
         KeyMotion::Moves,
         nullptr,
         SetTranslation},
        {"alpha",
         "A",
         "the layer's opacity, from 0 (transparent) to 1 (opaque)",
         "a number from 0 to 1",
         "0.5",
         KeyForm::Numbers,
         {1},
         1,
         0,
         1,
         {},
         KeyMotion::Moves,
         nullptr,
         SetAlpha},
        {"depth",
         "0|1",
         "the depth test: 0 draws the layer over everything drawn before it",
         "0 or 1",
         "0",
         KeyForm::Switch,
         {1},
         1,
         0,
         1,
         {},
         KeyMotion::Held,
         nullptr,
         SetDepthTest},
        {"visible",
         "0|1",
         "0 hides the layer",
         "0 or 1",
         "0",
         KeyForm::Switch,
         {1},
         1,
         0,
         1,
         {},
         KeyMotion::Held,
         nullptr,
         SetVisible},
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
        case KeyForm::Numbers: {
            const std::vector<std::string> parts = SplitAt(text, ',');
            if (parts.size() < row.nRequired || parts.size() > v.size()) return false;
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (!ParseFloat(parts[i], &v[i]) || v[i] < row.fMin || v[i] > row.fMax) return false;
            break;
        }
    }
    if (row.check != nullptr && row.check(v) != nullptr) return false;
    *pValues = std::move(v);
    return true;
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
