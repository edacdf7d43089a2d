// The per-pixel definition of the keys (keying.h), shared by the reference pass and the tails of
// the SIMD pass (internal to orvalen_formats).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "formats/keying.h"

namespace keying {

inline std::int32_t ChromaB(std::int32_t b, std::int32_t g, std::int32_t r)
{
    return (128 * b - 85 * g - 43 * r + 128) >> 8;
}

inline std::int32_t ChromaR(std::int32_t b, std::int32_t g, std::int32_t r)
{
    return (128 * r - 107 * g - 21 * b + 128) >> 8;
}

inline std::int32_t Ramp(std::int32_t t, std::int32_t range, std::int32_t factor)
{
    return t >= range ? 255 : (t * factor) >> 16;
}

inline std::int32_t MulByte(std::int32_t x, std::int32_t y)
{
    const std::int32_t v = x * y + 128;
    return (v + (v >> 8)) >> 8;
}

// Whether the SIMD passes that keep the alphas in 16-bit lanes take the program: ramps whose
// distances fit 16 bits (the chroma ramp at most 65535, the luma one at most 255) and luma
// thresholds in order.
inline bool FitsSixteenBitLanes(const KeyProgram& p)
{
    return !(p.bChroma && p.nChromaRange > 65535) && !(p.bLuma && (p.nLumaSoft > 255 || p.nLow > p.nHigh));
}

// loop(std::integral_constant<int, c>{}) for the channel c the program's spill lowers, or -1 when
// nothing spills: the SIMD passes have a loop for each.
template <typename Loop>
std::size_t WithSpillChannel(const KeyProgram& p, Loop&& loop)
{
    if (!p.bChroma || p.nSpill == 0) return loop(std::integral_constant<int, -1>{});
    switch (p.nSpillChannel) {
        case 0:
            return loop(std::integral_constant<int, 0>{});
        case 2:
            return loop(std::integral_constant<int, 2>{});
        default:
            return loop(std::integral_constant<int, 1>{});
    }
}

inline void KeyPixels(const KeyProgram& p, BYTE* px, std::size_t count, bool bPictureAlpha)
{
    for (std::size_t i = 0; i < count; ++i, px += 4) {
        const std::int32_t b = px[0];
        const std::int32_t g = px[1];
        const std::int32_t r = px[2];
        std::int32_t alpha = bPictureAlpha ? px[3] : 255;
        if (p.bChroma) {
            const std::int32_t dcb = ChromaB(b, g, r) - p.nKeyCb;
            const std::int32_t dcr = ChromaR(b, g, r) - p.nKeyCr;
            const std::int32_t d2 = dcb * dcb + dcr * dcr;
            const std::int32_t keep =
                d2 <= p.nInner2 ? 0 : Ramp(d2 - p.nInner2, p.nChromaRange, p.nChromaFactor);
            alpha = MulByte(alpha, keep);
            const int c = p.nSpillChannel;
            const std::int32_t other = std::max<std::int32_t>(px[(c + 1) % 3], px[(c + 2) % 3]);
            const std::int32_t value = px[c];
            if (value > other) px[c] = static_cast<BYTE>(value - (((value - other) * p.nSpill) >> 8));
        }
        if (p.bLuma) {
            const std::int32_t y = (77 * r + 150 * g + 29 * b) >> 8;
            std::int32_t keep = 255;
            if (y < p.nLow)
                keep = 255 - Ramp(p.nLow - y, p.nLumaSoft, p.nLumaFactor);
            else if (y > p.nHigh)
                keep = 255 - Ramp(y - p.nHigh, p.nLumaSoft, p.nLumaFactor);
            alpha = MulByte(alpha, keep);
        }
        px[3] = static_cast<BYTE>(alpha);
    }
}

}  // namespace keying
