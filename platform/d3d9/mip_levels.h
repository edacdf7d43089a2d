// The levels a texture makes itself (D3DUSAGE_AUTOGENMIPMAP): level n + 1 from level n. Internal
// to platform/d3d9; the device's textures call it.
#pragma once

#include <cstdint>

#include "platform/com/types.h"

namespace orvalen::d3d9 {

// One level's pixels: nWidth x nHeight 32-bit texels, rows nPitch bytes apart.
struct MipLevel {
    std::uint8_t* pBits;
    INT nPitch;
    UINT nWidth, nHeight;
};

// Fills `to` (max(1, w / 2) x max(1, h / 2) of `from`) with each texel the rounded mean of the
// 2 x 2 of `from` it covers, (a + b + c + d + 2) >> 2 per byte, the last row or column of an
// odd-sized level repeated. The same bytes on every instruction set: AVX2 eight texels at a
// time where the CPU has it (and the SSE2 loops are not asked for), else SSE2 four at a time.
void ReduceLevel(const MipLevel& from, const MipLevel& to);

}  // namespace orvalen::d3d9
