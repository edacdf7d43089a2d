// CLayerAnimation: the --layer options as keyframes, and the layer values they give at any
// stream time.
//
// Each --layer option is a keyframe of its layer at its --at time (0 without one). Between two
// keyframes of a value the numeric values (scale, rotation, translation, opacity, matrix) move
// linearly with stream time, or, with Ease::Step, keep the earlier keyframe's value until the
// next one; depth, visibility and fit always step. Before a value's first keyframe it moves from
// the mixer's default at time 0 (a layer that starts turning at 1 s turns from 0, unless a
// keyframe at time 0 holds it still); after the last it stays. A fit other than stretch scales
// the layer so that the input keeps its aspect ratio in the output frame, before the layer's own
// scaling.
//
// Not thread-safe: one thread applies at a time (the tool's loop, or the stream whose turn it is).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "layers/orvalen_control.h"
#include "tools/mix/options.h"

namespace orvalen_mix {

// The values a layer's keyframes give at one time; those no keyframe sets stay empty.
struct LayerValues {
    std::optional<std::array<float, 16>> matrix;
    std::optional<std::array<float, 2>> scale;  // with the fit applied
    std::optional<std::array<float, 3>> rotate;
    std::optional<std::array<float, 3>> translate;
    std::optional<float> alpha;
    std::optional<BOOL> depth;
    std::optional<BOOL> visible;

    bool operator==(const LayerValues&) const = default;
};

// The scaling that fits a picture of the input's aspect ratio into the output's: (1, 1) for
// stretch; the smaller picture that keeps the ratio for contain; the larger one for cover.
std::array<float, 2> FitScale(Fit fit, int inputWidth, int inputHeight, int outputWidth, int outputHeight);

class CLayerAnimation {
public:
    // inputSizes: each input's picture size (width, height), by input number; outputSize the
    // output frame's.
    CLayerAnimation(const std::vector<LayerChange>& changes, Ease ease,
                    std::vector<std::array<int, 2>> inputSizes, std::array<int, 2> outputSize);

    LayerValues ValuesAt(int index, double seconds) const;

    // Sets through the control the values at `seconds` that differ from those it set last. On a
    // refusal returns the mixer's HRESULT with *pIndex and *pWhat naming the layer and the key.
    HRESULT ApplyAt(IOrvalenControl* pControl, double seconds, int* pIndex, std::string* pWhat);

    // Whether some value still changes after `seconds` (a keyframe lies ahead).
    bool ChangesAfter(double seconds) const;

private:
    struct Key {
        double seconds;
        std::vector<float> value;
    };
    struct Track {
        std::vector<Key> keys;  // by time; of equal times the later option last
        bool bSteps = false;    // held, never interpolated
    };
    enum TrackId { kMatrix, kScale, kRotate, kTranslate, kAlpha, kDepth, kVisible, kFit, kTracks };
    struct Layer {
        std::array<Track, kTracks> tracks;
        bool bUsed = false;
    };

    std::optional<std::vector<float>> TrackAt(const Track& track, TrackId id, double seconds) const;

    Ease m_ease;
    std::vector<std::array<int, 2>> m_inputSizes;
    std::array<int, 2> m_outputSize;
    std::vector<Layer> m_layers;                        // by input number
    std::vector<std::optional<LayerValues>> m_applied;  // what ApplyAt set last, by input number
    double m_lastKey = 0.0;
};

}  // namespace orvalen_mix
