// CLayerAnimation: the --layer options as keyframes, and the layer values they give at any
// stream time.
//
// Each --layer option is a keyframe of its layer at its --at time (0 without one). Between two
// keyframes of a key that moves (the table in layer_keys.h says which), its values move with
// stream time along an ease: the keyframe's own (ease= in its --layer option), else the one
// --ease gives that key, else the one --ease gives every key (linear unless said). The ease of a
// keyframe shapes the way into it, from the keyframe before. Step keeps the earlier keyframe's
// value until the next; held keys (depth, visibility, fit, ...) always step. Before a key's
// first keyframe it moves from the mixer's default at time 0 (a layer that starts turning at
// 1 s turns from 0, unless a keyframe at time 0 holds it still); after the last it stays. Values
// that an ease carries past their range (a Bezier that overshoots) stop at the range's end.
//
// Not thread-safe: one thread applies at a time (the tool's loop, or the stream whose turn it is).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layers/orvalen_control.h"
#include "tools/mix/layer_keys.h"

namespace orvalen_mix {

class CLayerAnimation {
public:
    // inputSizes: each input's picture size (width, height), by input number; outputSize the
    // output frame's. keyEases: the ease of every keyframe of a key (by name) that names none.
    CLayerAnimation(const std::vector<LayerChange>& changes, Ease ease,
                    std::vector<std::array<int, 2>> inputSizes, std::array<int, 2> outputSize,
                    const std::vector<std::pair<std::string, Ease>>& keyEases = {});

    // The values the keyframes give input `index` at `seconds`; keys no keyframe sets stay empty.
    LayerSettings ValuesAt(int index, double seconds) const;

    // Sets through the control the values at `seconds` that differ from those it set last. On a
    // refusal returns the mixer's HRESULT with *pIndex and *pWhat naming the layer and the key.
    // pHeld: the values the layers hold, by input number, for the keys no keyframe sets that a
    // key set here reads as well (a fit given by a command, read with an animated scale); null
    // for the mixer's own. pSet: filled with the values set, by layer.
    HRESULT ApplyAt(IOrvalenControl* pControl, double seconds, int* pIndex, std::string* pWhat,
                    const std::vector<LayerSettings>* pHeld = nullptr,
                    std::vector<std::pair<int, LayerSettings>>* pSet = nullptr);

    // Whether some value still changes after `seconds` (a keyframe lies ahead).
    bool ChangesAfter(double seconds) const;

private:
    struct Key {
        double seconds;
        KeyValues values;
        Ease ease;  // the way into this keyframe from the one before
    };
    struct Track {
        std::vector<Key> keys;  // by time; of equal times the later option last
    };
    struct Layer {
        std::vector<Track> tracks;  // by row of the key table
        bool bUsed = false;
        double lastKey = 0.0;  // its last keyframe's time: from then on its values stay
    };

    std::optional<KeyValues> TrackAt(const Track& track, std::size_t row, double seconds) const;

    std::vector<std::array<int, 2>> m_inputSizes;
    std::array<int, 2> m_outputSize;
    std::vector<Layer> m_layers;                          // by input number
    std::vector<std::optional<LayerSettings>> m_applied;  // what ApplyAt set last, by input number
    std::vector<double> m_appliedAt;                      // the time it was set for
    double m_lastKey = 0.0;
};

}  // namespace orvalen_mix
