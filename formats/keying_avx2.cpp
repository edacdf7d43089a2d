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

}  // namespace

ORVALEN_AVX2 void ApplyKeysAvx2(const KeyProgram& p, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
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

}  // namespace

ORVALEN_AVX512 void ApplyKeysAvx512(const KeyProgram& p, BYTE* pPixels, std::size_t count, bool bPictureAlpha)
{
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
