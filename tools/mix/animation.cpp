#include "tools/mix/animation.h"

#include <algorithm>

namespace orvalen_mix {
namespace {

// The mixer's own value of each track before any keyframe (identity transforms, opaque).
std::vector<float> DefaultValue(int track)
{
    switch (track) {
        case 0:
            return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // matrix
        case 1:
            return {1, 1};  // scale
        case 2:
            return {0, 0, 0};  // rotate
        case 3:
            return {0, 0, 0};  // translate
        case 4:
            return {1};  // alpha
        default:
            return {};
    }
}

template <std::size_t N>
std::array<float, N> ToArray(const std::vector<float>& v)
{
    std::array<float, N> a{};
    std::copy_n(v.begin(), N, a.begin());
    return a;
}

}  // namespace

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

CLayerAnimation::CLayerAnimation(const std::vector<LayerChange>& changes, Ease ease,
                                 std::vector<std::array<int, 2>> inputSizes, std::array<int, 2> outputSize)
    : m_ease(ease), m_inputSizes(std::move(inputSizes)), m_outputSize(outputSize)
{
    std::vector<LayerChange> sorted = changes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LayerChange& a, const LayerChange& b) { return a.atSeconds < b.atSeconds; });
    for (const LayerChange& c : sorted) {
        if (c.index < 0) continue;
        if (static_cast<std::size_t>(c.index) >= m_layers.size())
            m_layers.resize(static_cast<std::size_t>(c.index) + 1);
        Layer& layer = m_layers[static_cast<std::size_t>(c.index)];
        layer.bUsed = true;
        auto add = [&](TrackId id, std::vector<float> value) {
            layer.tracks[id].keys.push_back({c.atSeconds, std::move(value)});
        };
        if (c.matrix) add(kMatrix, {c.matrix->begin(), c.matrix->end()});
        if (c.scale) add(kScale, {c.scale->begin(), c.scale->end()});
        if (c.rotate) add(kRotate, {c.rotate->begin(), c.rotate->end()});
        if (c.translate) add(kTranslate, {c.translate->begin(), c.translate->end()});
        if (c.alpha) add(kAlpha, {*c.alpha});
        if (c.depth) add(kDepth, {static_cast<float>(*c.depth)});
        if (c.visible) add(kVisible, {static_cast<float>(*c.visible)});
        if (c.fit) add(kFit, {static_cast<float>(static_cast<int>(*c.fit))});
        m_lastKey = std::max(m_lastKey, c.atSeconds);
    }
    for (Layer& layer : m_layers) {
        layer.tracks[kDepth].bSteps = layer.tracks[kVisible].bSteps = layer.tracks[kFit].bSteps = true;
    }
    m_applied.resize(m_layers.size());
}

std::optional<std::vector<float>> CLayerAnimation::TrackAt(const Track& track, TrackId id,
                                                           double seconds) const
{
    if (track.keys.empty()) return std::nullopt;
    // The last keyframe at or before the time, and the one after it.
    const auto after = std::upper_bound(track.keys.begin(), track.keys.end(), seconds,
                                        [](double t, const Key& k) { return t < k.seconds; });
    const bool bSteps = track.bSteps || m_ease == Ease::Step;
    if (after == track.keys.begin()) {
        // Before the first keyframe: the mixer's default, moving towards the first keyframe.
        if (bSteps || after->seconds <= 0.0) return std::nullopt;
        const std::vector<float> from = DefaultValue(id);
        const double f = std::max(0.0, seconds) / after->seconds;
        std::vector<float> v(from.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(from[i] + (after->value[i] - from[i]) * f);
        return v;
    }
    const Key& before = *(after - 1);
    if (bSteps || after == track.keys.end()) return before.value;
    const double f = (seconds - before.seconds) / (after->seconds - before.seconds);
    std::vector<float> v(before.value.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(before.value[i] + (after->value[i] - before.value[i]) * f);
    return v;
}

LayerValues CLayerAnimation::ValuesAt(int index, double seconds) const
{
    LayerValues values;
    if (index < 0 || static_cast<std::size_t>(index) >= m_layers.size()) return values;
    const Layer& layer = m_layers[static_cast<std::size_t>(index)];
    if (auto v = TrackAt(layer.tracks[kMatrix], kMatrix, seconds)) values.matrix = ToArray<16>(*v);
    if (auto v = TrackAt(layer.tracks[kRotate], kRotate, seconds)) values.rotate = ToArray<3>(*v);
    if (auto v = TrackAt(layer.tracks[kTranslate], kTranslate, seconds)) values.translate = ToArray<3>(*v);
    if (auto v = TrackAt(layer.tracks[kAlpha], kAlpha, seconds)) values.alpha = (*v)[0];
    if (auto v = TrackAt(layer.tracks[kDepth], kDepth, seconds)) values.depth = (*v)[0] != 0.0f;
    if (auto v = TrackAt(layer.tracks[kVisible], kVisible, seconds)) values.visible = (*v)[0] != 0.0f;
    const auto scale = TrackAt(layer.tracks[kScale], kScale, seconds);
    const auto fit = TrackAt(layer.tracks[kFit], kFit, seconds);
    const Fit f = fit ? static_cast<Fit>(static_cast<int>((*fit)[0])) : Fit::Stretch;
    if (scale || f != Fit::Stretch) {
        std::array<float, 2> s = scale ? ToArray<2>(*scale) : std::array<float, 2>{1.0f, 1.0f};
        if (static_cast<std::size_t>(index) < m_inputSizes.size()) {
            const auto [w, h] = m_inputSizes[static_cast<std::size_t>(index)];
            const std::array<float, 2> k = FitScale(f, w, h, m_outputSize[0], m_outputSize[1]);
            s = {s[0] * k[0], s[1] * k[1]};
        }
        values.scale = s;
    }
    return values;
}

HRESULT CLayerAnimation::ApplyAt(IOrvalenControl* pControl, double seconds, int* pIndex, std::string* pWhat)
{
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        if (!m_layers[i].bUsed) continue;
        const int index = static_cast<int>(i);
        const LayerValues now = ValuesAt(index, seconds);
        const std::optional<LayerValues>& last = m_applied[i];
        if (last && *last == now) continue;
        HRESULT hr = S_OK;
        auto step = [&](const char* what, auto member, auto set) {
            if (FAILED(hr) || !(now.*member)) return;
            if (last && (*last).*member == now.*member) return;
            const HRESULT h = set(*(now.*member));
            if (FAILED(h)) {
                hr = h;
                *pWhat = what;
            }
        };
        step("matrix", &LayerValues::matrix,
             [&](const auto& m) { return pControl->SetTransform(index, m.data()); });
        step("scale", &LayerValues::scale,
             [&](const auto& s) { return pControl->SetScaling(index, s[0], s[1]); });
        step("rotate", &LayerValues::rotate,
             [&](const auto& r) { return pControl->SetRotation(index, r[0], r[1], r[2]); });
        step("translate", &LayerValues::translate,
             [&](const auto& t) { return pControl->SetTranslation(index, t[0], t[1], t[2]); });
        step("alpha", &LayerValues::alpha, [&](float a) { return pControl->SetAlpha(index, a); });
        step("depth", &LayerValues::depth, [&](BOOL b) { return pControl->SetDepthTest(index, b); });
        step("visible", &LayerValues::visible, [&](BOOL b) { return pControl->SetInputVisible(index, b); });
        if (FAILED(hr)) {
            *pIndex = index;
            return hr;
        }
        m_applied[i] = now;
    }
    return S_OK;
}

bool CLayerAnimation::ChangesAfter(double seconds) const
{
    return seconds < m_lastKey;
}

}  // namespace orvalen_mix
