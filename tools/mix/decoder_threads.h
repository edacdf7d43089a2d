// How many threads each input file's decoder gets. Decoding dominates a mix of compressed clips,
// and the clips rarely weigh the same: one busy clip can take ten times the bits of a test card,
// and a decoder that gets only its even share of the cores then holds back every frame. So the
// run's ceiling is shared out by weight: a file with a large part of the weight gets that part of
// the ceiling, and every file gets at least twice its even share (one thread at least), since a
// light clip's decoding costs by its pixels more than by its bits, and a decoder's threads wait
// while its file needs no more, leaving the cores to the others. So the sum passes the ceiling.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvalen_mix {

// The most threads a decoder is given: frame threads hold a frame each, and beyond this the gain
// is lost in the hand-over between them.
inline constexpr int kMaxDecoderThreads = 16;

// One count per file, in order. weights: the files' sizes in bytes (a stand-in for their bit
// rates, as clips mixed together mostly last about as long), or nullopt where unknown (a pipe,
// a device), which then weighs as the known files do on average. nCeiling: the threads of the
// whole run, at least 1.
std::vector<int> DecoderThreadsByWeight(int nCeiling,
                                        const std::vector<std::optional<std::uintmax_t>>& weights);

}  // namespace orvalen_mix
