// The SSE2 key pass: four pixels a step in 32-bit lanes, the rest of the run by the per-pixel
// definition. SSE2 is part of every x86-64 processor. It has no 32-bit multiply, minimum,
// maximum or blend of its own; those are made of what it has, exactly.
#include <emmintrin.h>

#include <algorithm>

#include "formats/keying.h"
#include "formats/keying_kernels.h"

namespace {

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Max(__m128i a, __m128i b)
{
    return Select(_mm_cmpgt_epi32(a, b), a, b);
}

inline __m128i Min(__m128i a, __m128i b)
{
    return Select(_mm_cmpgt_epi32(a, b), b, a);
}

// The low 32 bits of each lane's product, for non-negative lanes.
inline __m128i Mul32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

inline __m128i Ramp(__m128i t, __m128i range, __m128i factor)
{
    const __m128i atOrAbove = _mm_cmpgt_epi32(t, _mm_sub_epi32(range, _mm_set1_epi32(1)));
    const __m128i below = _mm_srli_epi32(Mul32(Min(t, range), factor), 16);
    return Select(atOrAbove, _mm_set1_epi32(255), below);
}

// x y rounded / 255, for bytes x and y in 32-bit lanes: the product fits the lanes' low 16 bits.
inline __m128i MulByte(__m128i x, __m128i y)
{
    const __m128i v = _mm_add_epi32(_mm_mullo_epi16(x, y), _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 8)), 8);
}

inline __m128i Channel(__m128i v, int shift)
{
    return _mm_and_si128(_mm_srl_epi32(v, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xFF));
}

inline __m128i Factors(int lo, int hi)
{
    return _mm_set1_epi32(
        static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xFFFF)));
}

// kb b + kg g + kr r per pixel, from the pixels' (b, r) and (g, a) halves.
inline __m128i Weigh(__m128i br, __m128i ga, int kb, int kg, int kr)
{
    return _mm_add_epi32(_mm_madd_epi16(br, Factors(kb, kr)), _mm_madd_epi16(ga, Factors(kg, 0)));
}

// The keys eight pixels a step with the alphas in 16-bit lanes, as the AVX2 ApplyKeysWide: the
// ramps as two 16-bit multiplies, the spill by shifts within each pixel. SSE2 packs 32-bit lanes
// with signed saturation only, so d2 - T^2 is packed less 32768 and compared in that form.
struct WideKeys {
    __m128i cbBias, crBias, inner2Biased;
    __m128i chromaEndBiased, chromaEnd, chromaHigh, chromaLow, spill;
    __m128i lumaLow, lumaHigh, lumaEnd, lumaHighF, lumaLowF;
};

// x y rounded / 255 for bytes in 16-bit lanes (see MulByte).
inline __m128i MulByte16(__m128i x, __m128i y)
{
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
}

// Ramp(t, range) for t at most `end` = max(range, 1), in 16-bit lanes: t x high + (t x low) >> 16
// below the end, 255 at it.
inline __m128i RampTo(__m128i m, __m128i atEnd, __m128i high, __m128i low)
{
    const __m128i ramp = _mm_add_epi16(_mm_mullo_epi16(m, high), _mm_mulhi_epu16(m, low));
    return _mm_or_si128(ramp, _mm_and_si128(atEnd, _mm_set1_epi16(255)));
}

// d2 - T^2 - 32768 of four pixels, in 32-bit lanes.
inline __m128i ChromaDistanceBiased(const WideKeys& k, __m128i v)
{
    const __m128i br = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
    const __m128i ga = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x00FF00FF));
    const __m128i dcb = _mm_srai_epi32(_mm_add_epi32(Weigh(br, ga, 128, -85, -43), k.cbBias), 8);
    const __m128i dcr = _mm_srai_epi32(_mm_add_epi32(Weigh(br, ga, -21, -107, 128), k.crBias), 8);
    const __m128i pair = _mm_or_si128(_mm_and_si128(dcb, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(dcr, 16));
    return _mm_sub_epi32(_mm_madd_epi16(pair, pair), k.inner2Biased);
}

inline __m128i Luma(__m128i v)
{
    const __m128i br = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
    const __m128i ga = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x00FF00FF));
    return _mm_srli_epi32(Weigh(br, ga, 29, 150, 77), 8);
}

// The spill of four pixels on channel kSpill, as the AVX2 Spill.
template <int kSpill>
inline __m128i Spill(__m128i v, __m128i spill)
{
    if constexpr (kSpill == 1) {
        const __m128i other = _mm_max_epu8(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 8));
        const __m128i excess = _mm_and_si128(_mm_subs_epu8(v, other), _mm_set1_epi32(0x0000FF00));
        return _mm_sub_epi8(v, _mm_slli_epi16(_mm_mulhi_epu16(excess, spill), 8));
    } else {
        const __m128i other = kSpill == 0 ? _mm_max_epu8(_mm_srli_epi32(v, 8), _mm_srli_epi32(v, 16))
                                          : _mm_max_epu8(_mm_slli_epi32(v, 16), _mm_slli_epi32(v, 8));
        const __m128i excess =
            _mm_and_si128(_mm_subs_epu8(v, other), _mm_set1_epi32(kSpill == 0 ? 0x000000FF : 0x00FF0000));
        return _mm_sub_epi8(v, _mm_srli_epi16(_mm_mullo_epi16(excess, spill), 8));
    }
}

template <int kSpill>
inline void KeyEight(const KeyProgram& p, const WideKeys& k, BYTE* px, bool bPictureAlpha)
{
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
    // Eight 16-bit lanes: the four pixels of v0, then the four of v1.
    __m128i alpha =
        bPictureAlpha ? _mm_packs_epi32(_mm_srli_epi32(v0, 24), _mm_srli_epi32(v1, 24)) : _mm_set1_epi16(255);
    __m128i y = _mm_setzero_si128();
    if (p.bLuma) y = _mm_packs_epi32(Luma(v0), Luma(v1));  // before any spill
    if (p.bChroma) {
        // d2 - T^2 saturated to 0 .. 65535, less 32768: the signed minimum then clamps it.
        const __m128i tb = _mm_packs_epi32(ChromaDistanceBiased(k, v0), ChromaDistanceBiased(k, v1));
        const __m128i mb = _mm_min_epi16(tb, k.chromaEndBiased);
        const __m128i m = _mm_xor_si128(mb, _mm_set1_epi16(-32768));
        const __m128i keep = RampTo(m, _mm_cmpeq_epi16(m, k.chromaEnd), k.chromaHigh, k.chromaLow);
        alpha = bPictureAlpha ? MulByte16(alpha, keep) : keep;
        if constexpr (kSpill >= 0) {
            v0 = Spill<kSpill>(v0, k.spill);
            v1 = Spill<kSpill>(v1, k.spill);
        }
    }
    if (p.bLuma) {
        // Below the low threshold or above the high one (one of the two is 0); at most 255.
        const __m128i t = _mm_or_si128(_mm_subs_epu16(k.lumaLow, y), _mm_subs_epu16(y, k.lumaHigh));
        const __m128i m = _mm_min_epi16(t, k.lumaEnd);
        const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255),
                                           RampTo(m, _mm_cmpeq_epi16(m, k.lumaEnd), k.lumaHighF, k.lumaLowF));
        // 255 keep rounded / 255 is keep: an alpha still 255 takes the key's as it is.
        alpha = bPictureAlpha || p.bChroma ? MulByte16(alpha, keep) : keep;
    }
    const __m128i shifted = _mm_slli_epi16(alpha, 8);
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px),
                     _mm_or_si128(_mm_and_si128(v0, colour), _mm_unpacklo_epi16(zero, shifted)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16),
                     _mm_or_si128(_mm_and_si128(v1, colour), _mm_unpackhi_epi16(zero, shifted)));
}

template <int kSpill>
std::size_t KeyWide(const KeyProgram& p, const WideKeys& k, BYTE* pPixels, std::size_t count,
                    bool bPictureAlpha)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) KeyEight<kSpill>(p, k, pPixels + 4 * i, bPictureAlpha);
    return i;
}

// Pixels keyed eight a step, or 0 when a ramp of the program is too long for 16 bits (or its
// luma thresholds are crossed).
std::size_t ApplyKeysWide(const KeyProgram& p, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
    if (!keying::FitsSixteenBitLanes(p)) return 0;
    WideKeys k;
    k.cbBias = _mm_set1_epi32(128 - 256 * p.nKeyCb);
    k.crBias = _mm_set1_epi32(128 - 256 * p.nKeyCr);
    k.inner2Biased = _mm_set1_epi32(p.nInner2 + 32768);
    const std::int32_t chromaEnd = std::max(p.nChromaRange, 1);
    k.chromaEnd = _mm_set1_epi16(static_cast<short>(chromaEnd));
    k.chromaEndBiased = _mm_set1_epi16(static_cast<short>(chromaEnd - 32768));
    k.chromaHigh = _mm_set1_epi16(static_cast<short>(p.nChromaFactor >> 16));
    k.chromaLow = _mm_set1_epi16(static_cast<short>(p.nChromaFactor & 0xFFFF));
    k.spill = _mm_set1_epi16(static_cast<short>(p.nSpill));
    k.lumaLow = _mm_set1_epi16(static_cast<short>(p.nLow));
    k.lumaHigh = _mm_set1_epi16(static_cast<short>(p.nHigh));
    k.lumaEnd = _mm_set1_epi16(static_cast<short>(std::max(p.nLumaSoft, 1)));
    k.lumaHighF = _mm_set1_epi16(static_cast<short>(p.nLumaFactor >> 16));
    k.lumaLowF = _mm_set1_epi16(static_cast<short>(p.nLumaFactor & 0xFFFF));
    return keying::WithSpillChannel(
        p, [&](auto spill) { return KeyWide<decltype(spill)::value>(p, k, pPixels, count, bPictureAlpha); });
}

}  // namespace

void ApplyKeysSse2(const KeyProgram& p, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
    const std::size_t wide = ApplyKeysWide(p, pPixels, count, bPictureAlpha);
    pPixels += 4 * wide;
    count -= wide;
    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi32(255);
    const __m128i cbBias = _mm_set1_epi32(128 - 256 * p.nKeyCb);
    const __m128i crBias = _mm_set1_epi32(128 - 256 * p.nKeyCr);
    const int spillShift = 8 * p.nSpillChannel;
    const int otherShift1 = 8 * ((p.nSpillChannel + 1) % 3);
    const int otherShift2 = 8 * ((p.nSpillChannel + 2) % 3);
    const __m128i spillMask = _mm_set1_epi32(~(0xFF << spillShift));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        BYTE* px = pPixels + 4 * i;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        const __m128i br = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
        const __m128i ga = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x00FF00FF));
        __m128i alpha = bPictureAlpha ? _mm_srli_epi32(v, 24) : c255;
        // Luma of the colour as it comes in, before any spill.
        const __m128i y = p.bLuma ? _mm_srli_epi32(Weigh(br, ga, 29, 150, 77), 8) : zero;
        if (p.bChroma) {
            // (w + 128) >> 8 minus the key's chroma is (w + 128 - 256 key) >> 8.
            const __m128i dcb = _mm_srai_epi32(_mm_add_epi32(Weigh(br, ga, 128, -85, -43), cbBias), 8);
            const __m128i dcr = _mm_srai_epi32(_mm_add_epi32(Weigh(br, ga, -21, -107, 128), crBias), 8);
            const __m128i pair =
                _mm_or_si128(_mm_and_si128(dcb, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(dcr, 16));
            const __m128i d2 = _mm_madd_epi16(pair, pair);
            const __m128i inner2 = _mm_set1_epi32(p.nInner2);
            const __m128i outside = _mm_cmpgt_epi32(d2, inner2);
            const __m128i keep =
                _mm_and_si128(outside, Ramp(_mm_sub_epi32(d2, inner2), _mm_set1_epi32(p.nChromaRange),
                                            _mm_set1_epi32(p.nChromaFactor)));
            // Without a picture alpha the alpha is 255, and 255 keep rounded / 255 is keep.
            alpha = bPictureAlpha ? MulByte(alpha, keep) : keep;
            const __m128i value = Channel(v, spillShift);
            const __m128i other = Max(Channel(v, otherShift1), Channel(v, otherShift2));
            const __m128i excess = Max(_mm_sub_epi32(value, other), zero);
            const __m128i lowered =
                _mm_sub_epi32(value, _mm_srli_epi32(_mm_mullo_epi16(excess, _mm_set1_epi32(p.nSpill)), 8));
            v = _mm_or_si128(_mm_and_si128(v, spillMask),
                             _mm_sll_epi32(lowered, _mm_cvtsi32_si128(spillShift)));
        }
        if (p.bLuma) {
            const __m128i low = _mm_set1_epi32(p.nLow);
            const __m128i high = _mm_set1_epi32(p.nHigh);
            const __m128i soft = _mm_set1_epi32(p.nLumaSoft);
            const __m128i factor = _mm_set1_epi32(p.nLumaFactor);
            const __m128i under = _mm_cmpgt_epi32(low, y);
            const __m128i over = _mm_cmpgt_epi32(y, high);
            const __m128i keepUnder =
                _mm_sub_epi32(c255, Ramp(Max(_mm_sub_epi32(low, y), zero), soft, factor));
            const __m128i keepOver =
                _mm_sub_epi32(c255, Ramp(Max(_mm_sub_epi32(y, high), zero), soft, factor));
            const __m128i keep = Select(under, keepUnder, Select(over, keepOver, c255));
            alpha = MulByte(alpha, keep);
        }
        v = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF)), _mm_slli_epi32(alpha, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), v);
    }
    keying::KeyPixels(p, pPixels + 4 * i, count - i, bPictureAlpha);
}
