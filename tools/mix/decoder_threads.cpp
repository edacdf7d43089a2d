#include "tools/mix/decoder_threads.h"

#include <algorithm>
#include <cmath>

namespace orvalen_mix {

std::vector<int> DecoderThreadsByWeight(int nCeiling,
                                        const std::vector<std::optional<std::uintmax_t>>& weights)
{
    nCeiling = std::max(nCeiling, 1);
    const auto nFiles = static_cast<int>(weights.size());
    const int nFloor =
        std::clamp(std::min(2 * nCeiling / std::max(nFiles, 1), nCeiling), 1, kMaxDecoderThreads);

    double total = 0;
    int nKnown = 0;
    for (const auto& w : weights) {
        if (!w) continue;
        total += static_cast<double>(*w);
        ++nKnown;
    }
    const double unknownWeight = nKnown > 0 ? total / nKnown : 1.0;
    total += unknownWeight * (nFiles - nKnown);

    std::vector<int> threads;
    threads.reserve(weights.size());
    for (const auto& w : weights) {
        const double weight = w ? static_cast<double>(*w) : unknownWeight;
        const int nByWeight = total > 0 ? static_cast<int>(std::lround(nCeiling * weight / total)) : 0;
        threads.push_back(std::clamp(std::max(nFloor, nByWeight), 1, kMaxDecoderThreads));
    }
    return threads;
}

}  // namespace orvalen_mix
