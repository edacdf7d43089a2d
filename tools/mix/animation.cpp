#include "tools/mix/animation.h"

#include <algorithm>

namespace orvalen_mix {
namespace {

// The values `weight` of the way from `from` to `to`, kept inside the row's range. A row with a
// rule across its values (a low threshold below a high one) is moved no further than its two
// keyframes, where both keep the rule.
KeyValues Between(const LayerKeyRow& row, const KeyValues& from, const KeyValues& to, double weight)
{
    if (row.check != nullptr) weight = std::clamp(weight, 0.0, 1.0);
    KeyValues v(from.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::clamp(static_cast<float>(from[i] + (to[i] - from[i]) * weight), row.fMin, row.fMax);
    return v;
}

}  // namespace

CLayerAnimation::CLayerAnimation(const std::vector<LayerChange>& changes, Ease ease,
                                 std::vector<std::array<int, 2>> inputSizes, std::array<int, 2> outputSize,
                                 const std::vector<std::pair<std::string, Ease>>& keyEases)
    : m_inputSizes(std::move(inputSizes)), m_outputSize(outputSize)
{
    const std::vector<LayerKeyRow>& rows = LayerKeys();
    std::vector<Ease> rowEases(rows.size(), ease);
    for (const auto& [name, keyEase] : keyEases)
        if (const auto row = FindLayerKey(name)) rowEases[*row] = keyEase;

    std::vector<LayerChange> sorted = changes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LayerChange& a, const LayerChange& b) { return a.atSeconds < b.atSeconds; });
    for (const LayerChange& c : sorted) {
        if (c.index < 0) continue;
        if (static_cast<std::size_t>(c.index) >= m_layers.size())
            m_layers.resize(static_cast<std::size_t>(c.index) + 1);
        Layer& layer = m_layers[static_cast<std::size_t>(c.index)];
        layer.tracks.resize(rows.size());
        layer.bUsed = true;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (const auto& v = c.values.Row(row))
                layer.tracks[row].keys.push_back({c.atSeconds, *v, c.ease.value_or(rowEases[row])});
        layer.lastKey = std::max(layer.lastKey, c.atSeconds);
        m_lastKey = std::max(m_lastKey, c.atSeconds);
    }
    m_applied.resize(m_layers.size());
    m_appliedAt.resize(m_layers.size());
}

std::optional<KeyValues> CLayerAnimation::TrackAt(const Track& track, std::size_t rowIndex,
                                                  double seconds) const
{
    if (track.keys.empty()) return std::nullopt;
    const LayerKeyRow& row = LayerKeys()[rowIndex];
    const bool bHeld = row.motion == KeyMotion::Held;
    const bool bFromDefault = row.motion == KeyMotion::Moves;
    // The last keyframe at or before the time, and the one after it.
    const auto after = std::upper_bound(track.keys.begin(), track.keys.end(), seconds,
                                        [](double t, const Key& k) { return t < k.seconds; });
    if (after == track.keys.begin()) {
        // Before the first keyframe: the mixer's default, moving towards the first keyframe.
        if (!bFromDefault || after->ease == Ease::Step || after->seconds <= 0.0) return std::nullopt;
        return Between(row, row.defaults, after->values,
                       after->ease.At(std::max(0.0, seconds) / after->seconds));
    }
    const Key& before = *(after - 1);
    if (bHeld || after == track.keys.end() || after->ease == Ease::Step) return before.values;
    const double f = (seconds - before.seconds) / (after->seconds - before.seconds);
    return Between(row, before.values, after->values, after->ease.At(f));
}

LayerSettings CLayerAnimation::ValuesAt(int index, double seconds) const
{
    LayerSettings values;
    if (index < 0 || static_cast<std::size_t>(index) >= m_layers.size()) return values;
    const Layer& layer = m_layers[static_cast<std::size_t>(index)];
    for (std::size_t row = 0; row < layer.tracks.size(); ++row)
        values.Row(row) = TrackAt(layer.tracks[row], row, seconds);
    return values;
}

HRESULT CLayerAnimation::ApplyAt(IOrvalenControl* pControl, double seconds, int* pIndex, std::string* pWhat,
                                 const std::vector<LayerSettings>* pHeld,
                                 std::vector<std::pair<int, LayerSettings>>* pSet)
{
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        if (!m_layers[i].bUsed) continue;
        const int index = static_cast<int>(i);
        const std::optional<LayerSettings>& last = m_applied[i];
        // Past a layer's last keyframe its values no longer change: nothing to work out again.
        if (last && m_appliedAt[i] >= m_layers[i].lastKey && seconds >= m_layers[i].lastKey) continue;
        const LayerSettings now = ValuesAt(index, seconds);
        if (!last || *last != now) {
            LayerTarget target{pControl, index, {}, m_outputSize};
            if (i < m_inputSizes.size()) target.inputSize = m_inputSizes[i];
            LayerSettings values;
            if (pHeld != nullptr && i < pHeld->size()) values = (*pHeld)[i];
            values.MergeFrom(now);
            const LayerSettings changed = ChangedKeys(now, last ? &*last : nullptr);
            const HRESULT hr = ApplyLayerSettings(target, values, changed, pWhat);
            if (FAILED(hr)) {
                *pIndex = index;
                return hr;
            }
            if (pSet != nullptr) pSet->emplace_back(index, changed);
            m_applied[i] = now;
        }
        m_appliedAt[i] = seconds;
    }
    return S_OK;
}

bool CLayerAnimation::ChangesAfter(double seconds) const
{
    return seconds < m_lastKey;
}

}  // namespace orvalen_mix
