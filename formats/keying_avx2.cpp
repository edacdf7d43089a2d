// The AVX2 key pass: eight pixels a step in 32-bit lanes, the rest of the run by the per-pixel
// definition; and the AVX-512 pass, sixteen a step. Each is compiled for its instruction set by
// its target attribute and reached only where the processor reports it (ApplyKeys, or a test that
// checks first).
// GCC 12 reports the AVX-512 intrinsics' own placeholder operands (`__Y = __Y` in its headers) as
// maybe used uninitialized once they are inlined; the warning is about its headers, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>

#include "formats/keying.h"
#include "formats/keying_kernels.h"

#define ORVALEN_AVX2 __attribute__((target("avx2")))

namespace {

// Ramp(t, range) for t >= 0: 255 from range on, else (t x factor) >> 16.
ORVALEN_AVX2 inline __m256i Ramp(__m256i t, __m256i range, __m256i factor)
{
    const __m256i atOrAbove = _mm256_cmpgt_epi32(t, _mm256_sub_epi32(range, _mm256_set1_epi32(1)));
    const __m256i below = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_min_epi32(t, range), factor), 16);
    return _mm256_blendv_epi8(below, _mm256_set1_epi32(255), atOrAbove);
}

// x y rounded / 255, for bytes x and y in 32-bit lanes: the product fits the lanes' low 16 bits.
ORVALEN_AVX2 inline __m256i MulByte(__m256i x, __m256i y)
{
    const __m256i v = _mm256_add_epi32(_mm256_mullo_epi16(x, y), _mm256_set1_epi32(128));
    return _mm256_srli_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 8)), 8);
}

// A pair of 16-bit factors for _mm256_madd_epi16: lo multiplies a lane's low half, hi its high.
ORVALEN_AVX2 inline __m256i Factors(int lo, int hi)
{
    return _mm256_set1_epi32(
        static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xFFFF)));
}

// Shuffle indices that move byte `low` of every pixel to the pixel's low byte and byte `high`
// (if any) to its third, clearing the rest: each pixel's 16-bit halves then hold those channels.
// Within each 16-byte lane, as the byte shuffles index; for up to sixteen pixels.
struct ChannelShuffleBytes {
    alignas(64) BYTE bytes[64];
    explicit ChannelShuffleBytes(int low, int high = -1)
    {
        for (int i = 0; i < 64; ++i) {
            const int pixel = (i % 16) - (i % 4);
            const int at = i % 4;
            bytes[i] = static_cast<BYTE>(at == 0 ? pixel + low : at == 2 && high >= 0 ? pixel + high : 0x80);
        }
    }
};

ORVALEN_AVX2 inline __m256i ChannelShuffle(int low, int high = -1)
{
    const ChannelShuffleBytes shuffle(low, high);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffle.bytes));
}

// Both keys' chroma differences (Cb - key Cb, Cr - key Cr) of each pixel in its two 16-bit halves,
// from the pixels' (b, r), (g, g) and (r, b) halves. 128 b - 85 g - 43 r and 128 r - 107 g - 21 b lie
// within +-32640, and so fit 16 bits; (w + 128 - 256 key) >> 8, whose 128 - 256 key can leave 16
// bits, is taken as (w >> 1) + 64 - 128 key (within +-32640 for a key's chroma in -127 .. 128) >> 7,
// the same floor.
ORVALEN_AVX2 inline __m256i ChromaDifferences(__m256i br, __m256i gg, __m256i rb, __m256i bias)
{
    const __m256i w = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(br, 7), _mm256_mullo_epi16(gg, Factors(-85, -107))),
        _mm256_mullo_epi16(rb, Factors(-43, -21)));
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(w, 1), bias), 7);
}

// kb b + kg g + kr r per pixel, from the pixels' (b, r) and (g, a) halves.
ORVALEN_AVX2 inline __m256i Weigh(__m256i br, __m256i ga, int kb, int kg, int kr)
{
    return _mm256_add_epi32(_mm256_madd_epi16(br, Factors(kb, kr)), _mm256_madd_epi16(ga, Factors(kg, 0)));
}

// The keys sixteen pixels a step with the alphas in 16-bit lanes: the chroma differences of each
// pixel in its two halves (one byte shuffle and one multiply-add of bytes), the ramps as two
// 16-bit multiplies, the spill in the pixels' own bytes by shifts. For a chroma ramp of at most
// 65535 (d2 - T^2 then fits 16 bits wherever the ramp is below 255).
struct WideKeys {
    __m256i chromaBias, chromaCoefficients, gRgB;
    __m256i inner2;
    __m256i chromaEnd, chromaHigh, chromaLow;  // max(range, 1); the ramp factor's two halves
    __m256i spill;
    __m256i lumaLow, lumaHigh, lumaEnd, lumaHighF, lumaLowF;
};

// Shuffle indices that give each pixel the bytes (g, r, g, b): byte multiplies with (-85, -43,
// -107, -21) then leave -85 g - 43 r and -107 g - 21 b in its two 16-bit halves.
ORVALEN_AVX2 inline __m256i GreenRedGreenBlue()
{
    return _mm256_setr_epi8(1, 2, 1, 0, 5, 6, 5, 4, 9, 10, 9, 8, 13, 14, 13, 12, 1, 2, 1, 0, 5, 6, 5, 4, 9,
                            10, 9, 8, 13, 14, 13, 12);
}

// Ramp(t, range) for t of 0 .. 65535 in 16-bit lanes, with end = max(range, 1) and the factor's
// high and low 16 bits: (t x factor) >> 16 is t x high + (t x low) >> 16, at most 255 below the
// end; 255 from the end on (Ramp(0, 0) is not asked: t = 0 only where the key keeps 0 or 255).
ORVALEN_AVX2 inline __m256i Ramp16(__m256i t, __m256i end, __m256i high, __m256i low)
{
    const __m256i m = _mm256_min_epu16(t, end);
    const __m256i ramp = _mm256_add_epi16(_mm256_mullo_epi16(m, high), _mm256_mulhi_epu16(m, low));
    return _mm256_or_si256(ramp, _mm256_and_si256(_mm256_cmpeq_epi16(m, end), _mm256_set1_epi16(255)));
}

// x y rounded / 255 for bytes in 16-bit lanes: x y + 128 + ((x y + 128) >> 8) stays below 65536.
ORVALEN_AVX2 inline __m256i MulByte16(__m256i x, __m256i y)
{
    const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
}

// The squared chroma distance of eight pixels, in 32-bit lanes (see ChromaDifferences).
ORVALEN_AVX2 inline __m256i ChromaDistance(const WideKeys& k, __m256i v)
{
    const __m256i br = _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF));
    const __m256i w = _mm256_add_epi16(
        _mm256_slli_epi16(br, 7), _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, k.gRgB), k.chromaCoefficients));
    const __m256i pair = _mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(w, 1), k.chromaBias), 7);
    return _mm256_madd_epi16(pair, pair);
}

// Shuffle indices that give each pixel the bytes (b, g, g, r): byte multiplies with (29, 99, 51,
// 77) then leave 29 b + 99 g and 51 g + 77 r in its halves, each at most 128 x 255, so neither
// saturates; their sum is 77 r + 150 g + 29 b.
ORVALEN_AVX2 inline __m256i BlueGreenGreenRed()
{
    return _mm256_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14, 0, 1, 1, 2, 4, 5, 5, 6, 8, 9,
                            9, 10, 12, 13, 13, 14);
}
inline constexpr int kLumaCoefficients = 0x4D33631D;  // 29, 99, 51, 77

// The luma of eight pixels, in 32-bit lanes.
ORVALEN_AVX2 inline __m256i Luma(__m256i v)
{
    const __m256i halves = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, BlueGreenGreenRed()),
                                                _mm256_set1_epi32(kLumaCoefficients));
    return _mm256_srli_epi32(_mm256_madd_epi16(halves, _mm256_set1_epi16(1)), 8);
}

// The spill of eight pixels on channel kSpill, in their own bytes: the larger of the other two
// channels shifted onto the key channel's byte, the excess over it, and the cut
// ((excess x spill) >> 8) taken from that byte.
template <int kSpill>
ORVALEN_AVX2 inline __m256i Spill(__m256i v, __m256i spill)
{
    if constexpr (kSpill == 1) {
        const __m256i other = _mm256_max_epu8(_mm256_slli_epi32(v, 8), _mm256_srli_epi32(v, 8));
        const __m256i excess = _mm256_and_si256(_mm256_subs_epu8(v, other), _mm256_set1_epi32(0x0000FF00));
        // The excess is the high byte of its 16-bit lane: (256 e x spill) >> 16, put back there.
        return _mm256_sub_epi8(v, _mm256_slli_epi16(_mm256_mulhi_epu16(excess, spill), 8));
    } else {
        const __m256i other = kSpill == 0
                                  ? _mm256_max_epu8(_mm256_srli_epi32(v, 8), _mm256_srli_epi32(v, 16))
                                  : _mm256_max_epu8(_mm256_slli_epi32(v, 16), _mm256_slli_epi32(v, 8));
        const __m256i excess = _mm256_and_si256(_mm256_subs_epu8(v, other),
                                                _mm256_set1_epi32(kSpill == 0 ? 0x000000FF : 0x00FF0000));
        // The excess is the low byte of its 16-bit lane: at most 255 x 256 after the multiply.
        return _mm256_sub_epi8(v, _mm256_srli_epi16(_mm256_mullo_epi16(excess, spill), 8));
    }
}

// Sixteen pixels at px. kSpill: the spill channel, or -1 for none (or no chroma key).
template <int kSpill>
ORVALEN_AVX2 inline void KeySixteen(const KeyProgram& p, const WideKeys& k, BYTE* px, bool bPictureAlpha)
{
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32));
    // Sixteen 16-bit lanes, per 128-bit half the four pixels of v0, then the four of v1.
    __m256i alpha = bPictureAlpha ? _mm256_packus_epi32(_mm256_srli_epi32(v0, 24), _mm256_srli_epi32(v1, 24))
                                  : _mm256_set1_epi16(255);
    __m256i y = _mm256_setzero_si256();
    if (p.bLuma) {
        // Luma of the colour as it comes in, before any spill.
        y = _mm256_packus_epi32(Luma(v0), Luma(v1));
    }
    if (p.bChroma) {
        // d2 - T^2, saturated to 0 .. 65535: 0 keeps 0, and beyond the ramp keeps 255 either way.
        const __m256i t = _mm256_packus_epi32(_mm256_sub_epi32(ChromaDistance(k, v0), k.inner2),
                                              _mm256_sub_epi32(ChromaDistance(k, v1), k.inner2));
        const __m256i keep = Ramp16(t, k.chromaEnd, k.chromaHigh, k.chromaLow);
        alpha = bPictureAlpha ? MulByte16(alpha, keep) : keep;
        if constexpr (kSpill >= 0) {
            v0 = Spill<kSpill>(v0, k.spill);
            v1 = Spill<kSpill>(v1, k.spill);
        }
    }
    if (p.bLuma) {
        // The distance below the low threshold or above the high one (one of them is 0).
        const __m256i t = _mm256_max_epu16(_mm256_subs_epu16(k.lumaLow, y), _mm256_subs_epu16(y, k.lumaHigh));
        const __m256i keep =
            _mm256_sub_epi16(_mm256_set1_epi16(255), Ramp16(t, k.lumaEnd, k.lumaHighF, k.lumaLowF));
        // 255 keep rounded / 255 is keep: an alpha still 255 takes the key's as it is.
        alpha = bPictureAlpha || p.bChroma ? MulByte16(alpha, keep) : keep;
    }
    // Each alpha into the fourth byte of its pixel.
    const __m256i shifted = _mm256_slli_epi16(alpha, 8);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    v0 = _mm256_or_si256(_mm256_and_si256(v0, colour), _mm256_unpacklo_epi16(zero, shifted));
    v1 = _mm256_or_si256(_mm256_and_si256(v1, colour), _mm256_unpackhi_epi16(zero, shifted));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + 32), v1);
}

template <int kSpill>
ORVALEN_AVX2 std::size_t KeyWide(const KeyProgram& p, const WideKeys& k, BYTE* pPixels, std::size_t count,
                                 bool bPictureAlpha)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) KeySixteen<kSpill>(p, k, pPixels + 4 * i, bPictureAlpha);
    return i;
}

// Pixels keyed sixteen a step, or 0 when a ramp of the program is too long for 16 bits (or its
// luma thresholds are crossed).
ORVALEN_AVX2 std::size_t ApplyKeysWide(const KeyProgram& p, BYTE* pPixels, std::size_t count,
                                       bool bPictureAlpha)
{
    if (!keying::FitsSixteenBitLanes(p)) return 0;
    WideKeys k;
    k.chromaBias = Factors(64 - 128 * p.nKeyCb, 64 - 128 * p.nKeyCr);
    k.chromaCoefficients = _mm256_set1_epi32(static_cast<int>(0xEB95D5ABu));  // -85, -43, -107, -21
    k.gRgB = GreenRedGreenBlue();
    k.inner2 = _mm256_set1_epi32(p.nInner2);
    k.chromaEnd = _mm256_set1_epi16(static_cast<short>(std::max(p.nChromaRange, 1)));
    k.chromaHigh = _mm256_set1_epi16(static_cast<short>(p.nChromaFactor >> 16));
    k.chromaLow = _mm256_set1_epi16(static_cast<short>(p.nChromaFactor & 0xFFFF));
    k.spill = _mm256_set1_epi16(static_cast<short>(p.nSpill));
    k.lumaLow = _mm256_set1_epi16(static_cast<short>(p.nLow));
    k.lumaHigh = _mm256_set1_epi16(static_cast<short>(p.nHigh));
    k.lumaEnd = _mm256_set1_epi16(static_cast<short>(std::max(p.nLumaSoft, 1)));
    k.lumaHighF = _mm256_set1_epi16(static_cast<short>(p.nLumaFactor >> 16));
    k.lumaLowF = _mm256_set1_epi16(static_cast<short>(p.nLumaFactor & 0xFFFF));
    return keying::WithSpillChannel(
        p, [&](auto spill) { return KeyWide<decltype(spill)::value>(p, k, pPixels, count, bPictureAlpha); });
}

}  // namespace

ORVALEN_AVX2 void ApplyKeysAvx2(const KeyProgram& p, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
    const std::size_t wide = ApplyKeysWide(p, pPixels, count, bPictureAlpha);
    pPixels += 4 * wide;
    count -= wide;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c255 = _mm256_set1_epi32(255);
    // (w + 128) >> 8 minus the key's chroma is (w + 128 - 256 key) >> 8 (ChromaDifferences).
    const __m256i chromaBias = Factors(64 - 128 * p.nKeyCb, 64 - 128 * p.nKeyCr);
    const __m256i greenTwice = ChannelShuffle(1, 1);
    const __m256i redBlue = ChannelShuffle(2, 0);
    const __m256i inner2 = _mm256_set1_epi32(p.nInner2);
    const __m256i chromaFactor = _mm256_set1_epi32(p.nChromaFactor);
    // A pixel keeps its alpha from d2 >= max(T^2 + 1, O^2) on, that is d2 > keptAbove.
    const __m256i keptAbove = _mm256_set1_epi32(std::max(p.nInner2, p.nInner2 + p.nChromaRange - 1));
    const __m256i spillValue = ChannelShuffle(p.nSpillChannel);
    const __m256i spillOther1 = ChannelShuffle((p.nSpillChannel + 1) % 3);
    const __m256i spillOther2 = ChannelShuffle((p.nSpillChannel + 2) % 3);
    const __m128i spillShift = _mm_cvtsi32_si128(8 * p.nSpillChannel);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        BYTE* px = pPixels + 4 * i;
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
        const __m256i br = _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF));
        __m256i alpha = bPictureAlpha ? _mm256_srli_epi32(v, 24) : c255;
        // Luma of the colour as it comes in, before any spill.
        const __m256i y =
            p.bLuma ? _mm256_srli_epi32(
                          Weigh(br, _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0x00FF00FF)),
                                29, 150, 77),
                          8)
                    : zero;
        if (p.bChroma) {
            // Both differences in one lane, which madd squares and adds.
            const __m256i pair = ChromaDifferences(br, _mm256_shuffle_epi8(v, greenTwice),
                                                   _mm256_shuffle_epi8(v, redBlue), chromaBias);
            const __m256i d2 = _mm256_madd_epi16(pair, pair);
            // 0 up to T^2, the ramp from there, 255 from keepFrom on. The ramp's product is
            // taken of every lane: lanes beyond the ramp, where it may wrap, take 255 instead.
            const __m256i t = _mm256_max_epi32(_mm256_sub_epi32(d2, inner2), zero);
            const __m256i ramp = _mm256_srli_epi32(_mm256_mullo_epi32(t, chromaFactor), 16);
            const __m256i keep = _mm256_blendv_epi8(ramp, c255, _mm256_cmpgt_epi32(d2, keptAbove));
            // Without a picture alpha the alpha is 255, and 255 keep rounded / 255 is keep.
            alpha = bPictureAlpha ? MulByte(alpha, keep) : keep;
            if (p.nSpill != 0) {
                // The key channel and the larger of the other two in each pixel's low byte;
                // the excess saturates at 0 where the key channel is not the largest.
                const __m256i other =
                    _mm256_max_epu8(_mm256_shuffle_epi8(v, spillOther1), _mm256_shuffle_epi8(v, spillOther2));
                const __m256i excess = _mm256_subs_epu8(_mm256_shuffle_epi8(v, spillValue), other);
                // excess x spill is at most 255 x 256: the lanes' low 16 bits hold it, and the cut
                // is at most the channel's value, so taking it away borrows from no other byte.
                const __m256i cut =
                    _mm256_srli_epi32(_mm256_mullo_epi16(excess, _mm256_set1_epi32(p.nSpill)), 8);
                v = _mm256_sub_epi32(v, _mm256_sll_epi32(cut, spillShift));
            }
        }
        if (p.bLuma) {
            const __m256i low = _mm256_set1_epi32(p.nLow);
            const __m256i high = _mm256_set1_epi32(p.nHigh);
            const __m256i soft = _mm256_set1_epi32(p.nLumaSoft);
            const __m256i factor = _mm256_set1_epi32(p.nLumaFactor);
            const __m256i under = _mm256_cmpgt_epi32(low, y);
            const __m256i over = _mm256_cmpgt_epi32(y, high);
            const __m256i keepUnder =
                _mm256_sub_epi32(c255, Ramp(_mm256_max_epi32(_mm256_sub_epi32(low, y), zero), soft, factor));
            const __m256i keepOver =
                _mm256_sub_epi32(c255, Ramp(_mm256_max_epi32(_mm256_sub_epi32(y, high), zero), soft, factor));
            const __m256i keep =
                _mm256_blendv_epi8(_mm256_blendv_epi8(c255, keepOver, over), keepUnder, under);
            alpha = MulByte(alpha, keep);
        }
        v = _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0x00FFFFFF)), _mm256_slli_epi32(alpha, 24));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), v);
    }
    keying::KeyPixels(p, pPixels + 4 * i, count - i, bPictureAlpha);
}

// The same pass sixteen pixels a step, where the processor has AVX-512 (F and BW): the key
// costs about as much as a conversion then.
#define ORVALEN_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace {

ORVALEN_AVX512 inline __m512i Ramp512(__m512i t, __m512i range, __m512i factor)
{
    const __mmask16 atOrAbove = _mm512_cmpge_epi32_mask(t, range);
    const __m512i below = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_min_epi32(t, range), factor), 16);
    return _mm512_mask_blend_epi32(atOrAbove, below, _mm512_set1_epi32(255));
}

ORVALEN_AVX512 inline __m512i MulByte512(__m512i x, __m512i y)
{
    const __m512i v = _mm512_add_epi32(_mm512_mullo_epi16(x, y), _mm512_set1_epi32(128));
    return _mm512_srli_epi32(_mm512_add_epi32(v, _mm512_srli_epi32(v, 8)), 8);
}

ORVALEN_AVX512 inline __m512i ChannelShuffle512(int low, int high = -1)
{
    const ChannelShuffleBytes shuffle(low, high);
    return _mm512_load_si512(shuffle.bytes);
}

ORVALEN_AVX512 inline __m512i Factors512(int lo, int hi)
{
    return _mm512_set1_epi32(
        static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xFFFF)));
}

ORVALEN_AVX512 inline __m512i Weigh512(__m512i br, __m512i ga, int kb, int kg, int kr)
{
    return _mm512_add_epi32(_mm512_madd_epi16(br, Factors512(kb, kr)),
                            _mm512_madd_epi16(ga, Factors512(kg, 0)));
}

ORVALEN_AVX512 inline __m512i ChromaDifferences512(__m512i br, __m512i gg, __m512i rb, __m512i bias)
{
    const __m512i w = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(br, 7), _mm512_mullo_epi16(gg, Factors512(-85, -107))),
        _mm512_mullo_epi16(rb, Factors512(-43, -21)));
    return _mm512_srai_epi16(_mm512_add_epi16(_mm512_srai_epi16(w, 1), bias), 7);
}

// The 16-bit pass of ApplyKeysWide (above) thirty-two pixels a step.
struct WideKeys512 {
    __m512i chromaBias, chromaCoefficients, gRgB, inner2, chromaEnd, chromaHigh, chromaLow, spill;
    __m512i lumaLow, lumaHigh, lumaEnd, lumaHighF, lumaLowF;
};

ORVALEN_AVX512 inline __m512i Ramp16x32(__m512i t, __m512i end, __m512i high, __m512i low)
{
    const __m512i m = _mm512_min_epu16(t, end);
    const __m512i ramp = _mm512_add_epi16(_mm512_mullo_epi16(m, high), _mm512_mulhi_epu16(m, low));
    return _mm512_mask_mov_epi16(ramp, _mm512_cmpeq_epi16_mask(m, end), _mm512_set1_epi16(255));
}

ORVALEN_AVX512 inline __m512i MulByte16x32(__m512i x, __m512i y)
{
    const __m512i v = _mm512_add_epi16(_mm512_mullo_epi16(x, y), _mm512_set1_epi16(128));
    return _mm512_srli_epi16(_mm512_add_epi16(v, _mm512_srli_epi16(v, 8)), 8);
}

ORVALEN_AVX512 inline __m512i ChromaDistance512(const WideKeys512& k, __m512i v)
{
    const __m512i br = _mm512_and_si512(v, _mm512_set1_epi32(0x00FF00FF));
    const __m512i w = _mm512_add_epi16(
        _mm512_slli_epi16(br, 7), _mm512_maddubs_epi16(_mm512_shuffle_epi8(v, k.gRgB), k.chromaCoefficients));
    const __m512i pair = _mm512_srai_epi16(_mm512_add_epi16(_mm512_srai_epi16(w, 1), k.chromaBias), 7);
    return _mm512_madd_epi16(pair, pair);
}

ORVALEN_AVX512 inline __m512i Luma512(__m512i v)
{
    const __m512i order =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14));
    const __m512i halves =
        _mm512_maddubs_epi16(_mm512_shuffle_epi8(v, order), _mm512_set1_epi32(kLumaCoefficients));
    return _mm512_srli_epi32(_mm512_madd_epi16(halves, _mm512_set1_epi16(1)), 8);
}

template <int kSpill>
ORVALEN_AVX512 inline __m512i Spill512(__m512i v, __m512i spill)
{
    if constexpr (kSpill == 1) {
        const __m512i other = _mm512_max_epu8(_mm512_slli_epi32(v, 8), _mm512_srli_epi32(v, 8));
        const __m512i excess = _mm512_and_si512(_mm512_subs_epu8(v, other), _mm512_set1_epi32(0x0000FF00));
        return _mm512_sub_epi8(v, _mm512_slli_epi16(_mm512_mulhi_epu16(excess, spill), 8));
    } else {
        const __m512i other = kSpill == 0
                                  ? _mm512_max_epu8(_mm512_srli_epi32(v, 8), _mm512_srli_epi32(v, 16))
                                  : _mm512_max_epu8(_mm512_slli_epi32(v, 16), _mm512_slli_epi32(v, 8));
        const __m512i excess = _mm512_and_si512(_mm512_subs_epu8(v, other),
                                                _mm512_set1_epi32(kSpill == 0 ? 0x000000FF : 0x00FF0000));
        return _mm512_sub_epi8(v, _mm512_srli_epi16(_mm512_mullo_epi16(excess, spill), 8));
    }
}

template <int kSpill>
ORVALEN_AVX512 inline void KeyThirtyTwo(const KeyProgram& p, const WideKeys512& k, BYTE* px,
                                        bool bPictureAlpha)
{
    __m512i v0 = _mm512_loadu_si512(px);
    __m512i v1 = _mm512_loadu_si512(px + 64);
    __m512i alpha = bPictureAlpha ? _mm512_packus_epi32(_mm512_srli_epi32(v0, 24), _mm512_srli_epi32(v1, 24))
                                  : _mm512_set1_epi16(255);
    __m512i y = _mm512_setzero_si512();
    if (p.bLuma) y = _mm512_packus_epi32(Luma512(v0), Luma512(v1));
    if (p.bChroma) {
        const __m512i t = _mm512_packus_epi32(_mm512_sub_epi32(ChromaDistance512(k, v0), k.inner2),
                                              _mm512_sub_epi32(ChromaDistance512(k, v1), k.inner2));
        const __m512i keep = Ramp16x32(t, k.chromaEnd, k.chromaHigh, k.chromaLow);
        alpha = bPictureAlpha ? MulByte16x32(alpha, keep) : keep;
        if constexpr (kSpill >= 0) {
            v0 = Spill512<kSpill>(v0, k.spill);
            v1 = Spill512<kSpill>(v1, k.spill);
        }
    }
    if (p.bLuma) {
        const __m512i t = _mm512_max_epu16(_mm512_subs_epu16(k.lumaLow, y), _mm512_subs_epu16(y, k.lumaHigh));
        const __m512i keep =
            _mm512_sub_epi16(_mm512_set1_epi16(255), Ramp16x32(t, k.lumaEnd, k.lumaHighF, k.lumaLowF));
        alpha = bPictureAlpha || p.bChroma ? MulByte16x32(alpha, keep) : keep;
    }
    const __m512i shifted = _mm512_slli_epi16(alpha, 8);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i colour = _mm512_set1_epi32(0x00FFFFFF);
    _mm512_storeu_si512(px,
                        _mm512_or_si512(_mm512_and_si512(v0, colour), _mm512_unpacklo_epi16(zero, shifted)));
    _mm512_storeu_si512(px + 64,
                        _mm512_or_si512(_mm512_and_si512(v1, colour), _mm512_unpackhi_epi16(zero, shifted)));
}

template <int kSpill>
ORVALEN_AVX512 std::size_t KeyWide512(const KeyProgram& p, const WideKeys512& k, BYTE* pPixels,
                                      std::size_t count, bool bPictureAlpha)
{
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) KeyThirtyTwo<kSpill>(p, k, pPixels + 4 * i, bPictureAlpha);
    return i;
}

ORVALEN_AVX512 std::size_t ApplyKeysWide512(const KeyProgram& p, BYTE* pPixels, std::size_t count,
                                            bool bPictureAlpha)
{
    if (!keying::FitsSixteenBitLanes(p)) return 0;
    WideKeys512 k;
    k.chromaBias = Factors512(64 - 128 * p.nKeyCb, 64 - 128 * p.nKeyCr);
    k.chromaCoefficients = _mm512_set1_epi32(static_cast<int>(0xEB95D5ABu));  // -85, -43, -107, -21
    k.gRgB = _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 1, 0, 5, 6, 5, 4, 9, 10, 9, 8, 13, 14, 13, 12));
    k.inner2 = _mm512_set1_epi32(p.nInner2);
    k.chromaEnd = _mm512_set1_epi16(static_cast<short>(std::max(p.nChromaRange, 1)));
    k.chromaHigh = _mm512_set1_epi16(static_cast<short>(p.nChromaFactor >> 16));
    k.chromaLow = _mm512_set1_epi16(static_cast<short>(p.nChromaFactor & 0xFFFF));
    k.spill = _mm512_set1_epi16(static_cast<short>(p.nSpill));
    k.lumaLow = _mm512_set1_epi16(static_cast<short>(p.nLow));
    k.lumaHigh = _mm512_set1_epi16(static_cast<short>(p.nHigh));
    k.lumaEnd = _mm512_set1_epi16(static_cast<short>(std::max(p.nLumaSoft, 1)));
    k.lumaHighF = _mm512_set1_epi16(static_cast<short>(p.nLumaFactor >> 16));
    k.lumaLowF = _mm512_set1_epi16(static_cast<short>(p.nLumaFactor & 0xFFFF));
    return keying::WithSpillChannel(p, [&](auto spill) {
        return KeyWide512<decltype(spill)::value>(p, k, pPixels, count, bPictureAlpha);
    });
}

}  // namespace

ORVALEN_AVX512 void ApplyKeysAvx512(const KeyProgram& p, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
    const std::size_t wide = ApplyKeysWide512(p, pPixels, count, bPictureAlpha);
    pPixels += 4 * wide;
    count -= wide;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i c255 = _mm512_set1_epi32(255);
    const __m512i chromaBias = Factors512(64 - 128 * p.nKeyCb, 64 - 128 * p.nKeyCr);
    const __m512i greenTwice = ChannelShuffle512(1, 1);
    const __m512i redBlue = ChannelShuffle512(2, 0);
    const __m512i inner2 = _mm512_set1_epi32(p.nInner2);
    const __m512i chromaFactor = _mm512_set1_epi32(p.nChromaFactor);
    const __m512i keptAbove = _mm512_set1_epi32(std::max(p.nInner2, p.nInner2 + p.nChromaRange - 1));
    const __m512i spillValue = ChannelShuffle512(p.nSpillChannel);
    const __m512i spillOther1 = ChannelShuffle512((p.nSpillChannel + 1) % 3);
    const __m512i spillOther2 = ChannelShuffle512((p.nSpillChannel + 2) % 3);
    const __m128i spillShift = _mm_cvtsi32_si128(8 * p.nSpillChannel);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        BYTE* px = pPixels + 4 * i;
        __m512i v = _mm512_loadu_si512(px);
        const __m512i br = _mm512_and_si512(v, _mm512_set1_epi32(0x00FF00FF));
        __m512i alpha = bPictureAlpha ? _mm512_srli_epi32(v, 24) : c255;
        const __m512i y =
            p.bLuma
                ? _mm512_srli_epi32(
                      Weigh512(br, _mm512_and_si512(_mm512_srli_epi32(v, 8), _mm512_set1_epi32(0x00FF00FF)),
                               29, 150, 77),
                      8)
                : zero;
        if (p.bChroma) {
            const __m512i pair = ChromaDifferences512(br, _mm512_shuffle_epi8(v, greenTwice),
                                                      _mm512_shuffle_epi8(v, redBlue), chromaBias);
            const __m512i d2 = _mm512_madd_epi16(pair, pair);
            const __m512i t = _mm512_max_epi32(_mm512_sub_epi32(d2, inner2), zero);
            const __m512i ramp = _mm512_srli_epi32(_mm512_mullo_epi32(t, chromaFactor), 16);
            const __m512i keep = _mm512_mask_blend_epi32(_mm512_cmpgt_epi32_mask(d2, keptAbove), ramp, c255);
            alpha = bPictureAlpha ? MulByte512(alpha, keep) : keep;
            if (p.nSpill != 0) {
                const __m512i other =
                    _mm512_max_epu8(_mm512_shuffle_epi8(v, spillOther1), _mm512_shuffle_epi8(v, spillOther2));
                const __m512i excess = _mm512_subs_epu8(_mm512_shuffle_epi8(v, spillValue), other);
                const __m512i cut =
                    _mm512_srli_epi32(_mm512_mullo_epi16(excess, _mm512_set1_epi32(p.nSpill)), 8);
                v = _mm512_sub_epi32(v, _mm512_sll_epi32(cut, spillShift));
            }
        }
        if (p.bLuma) {
            const __m512i low = _mm512_set1_epi32(p.nLow);
            const __m512i high = _mm512_set1_epi32(p.nHigh);
            const __m512i soft = _mm512_set1_epi32(p.nLumaSoft);
            const __m512i factor = _mm512_set1_epi32(p.nLumaFactor);
            const __mmask16 under = _mm512_cmpgt_epi32_mask(low, y);
            const __mmask16 over = _mm512_cmpgt_epi32_mask(y, high);
            const __m512i keepUnder = _mm512_sub_epi32(
                c255, Ramp512(_mm512_max_epi32(_mm512_sub_epi32(low, y), zero), soft, factor));
            const __m512i keepOver = _mm512_sub_epi32(
                c255, Ramp512(_mm512_max_epi32(_mm512_sub_epi32(y, high), zero), soft, factor));
            const __m512i keep =
                _mm512_mask_blend_epi32(under, _mm512_mask_blend_epi32(over, c255, keepOver), keepUnder);
            alpha = MulByte512(alpha, keep);
        }
        v = _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi32(0x00FFFFFF)), _mm512_slli_epi32(alpha, 24));
        _mm512_storeu_si512(px, v);
    }
    ApplyKeysAvx2(p, pPixels + 4 * i, count - i, bPictureAlpha);
}

bool ProcessorHasAvx512Keys()
{
    static const bool s_bHas = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl");
    return s_bHas;
}
