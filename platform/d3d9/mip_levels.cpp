#include "platform/d3d9/mip_levels.h"

#include <immintrin.h>

#include <algorithm>

#include "platform/d3d9/rasterizer.h"
#include "platform/d3d9/span_avx2.h"

namespace orvalen::d3d9 {
namespace {

// Texels [x, to.nWidth) of one row of `to` from rows r0 and r1 of `from`, one at a time.
void ReduceTexels(const MipLevel& from, const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* out,
                  UINT x, UINT end)
{
    for (; x < end; ++x) {
        const UINT x0 = std::min(2 * x, from.nWidth - 1) * 4, x1 = std::min(2 * x + 1, from.nWidth - 1) * 4;
        for (UINT k = 0; k < 4; ++k)
            out[4 * x + k] =
                static_cast<std::uint8_t>((r0[x0 + k] + r0[x1 + k] + r1[x0 + k] + r1[x1 + k] + 2) >> 2);
    }
}

// The even and odd texels of eight (SSE2: four 32-bit lanes from two loads of four).
inline void SplitSse2(const std::uint8_t* p, __m128i& even, __m128i& odd)
{
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

inline __m128i Mean4Sse2(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i s = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(2)), 2);
}

// Texels [0, n) of a row, n a multiple of 4 whose columns 2n - 1 and below exist; returns n.
UINT ReduceRowSse2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* out, UINT n)
{
    const __m128i zero = _mm_setzero_si128();
    for (UINT x = 0; x < n; x += 4) {
        __m128i e0, o0, e1, o1;
        SplitSse2(r0 + 8 * x, e0, o0);
        SplitSse2(r1 + 8 * x, e1, o1);
        const __m128i lo = Mean4Sse2(_mm_unpacklo_epi8(e0, zero), _mm_unpacklo_epi8(o0, zero),
                                     _mm_unpacklo_epi8(e1, zero), _mm_unpacklo_epi8(o1, zero));
        const __m128i hi = Mean4Sse2(_mm_unpackhi_epi8(e0, zero), _mm_unpackhi_epi8(o0, zero),
                                     _mm_unpackhi_epi8(e1, zero), _mm_unpackhi_epi8(o1, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(lo, hi));
    }
    return n;
}

#define ORVALEN_AVX2 __attribute__((target("avx2")))

// The even and odd texels of sixteen, in order (the 128-bit halves' shuffles put back in place).
ORVALEN_AVX2 inline void SplitAvx2(const std::uint8_t* p, __m256i& even, __m256i& odd)
{
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    even =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
    odd =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8);
}

ORVALEN_AVX2 inline __m256i Mean4Avx2(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, d));
    return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(2)), 2);
}

// Texels [0, n) of a row, n a multiple of 8 whose columns 2n - 1 and below exist; returns n.
ORVALEN_AVX2 UINT ReduceRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* out, UINT n)
{
    const __m256i zero = _mm256_setzero_si256();
    for (UINT x = 0; x < n; x += 8) {
        __m256i e0, o0, e1, o1;
        SplitAvx2(r0 + 8 * x, e0, o0);
        SplitAvx2(r1 + 8 * x, e1, o1);
        const __m256i lo = Mean4Avx2(_mm256_unpacklo_epi8(e0, zero), _mm256_unpacklo_epi8(o0, zero),
                                     _mm256_unpacklo_epi8(e1, zero), _mm256_unpacklo_epi8(o1, zero));
        const __m256i hi = Mean4Avx2(_mm256_unpackhi_epi8(e0, zero), _mm256_unpackhi_epi8(o0, zero),
                                     _mm256_unpackhi_epi8(e1, zero), _mm256_unpackhi_epi8(o1, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_packus_epi16(lo, hi));
    }
    return n;
}

}  // namespace

void ReduceLevel(const MipLevel& from, const MipLevel& to)
{
    const UINT pairs = from.nWidth / 2;  // texels of `to` whose two columns both exist
    const bool avx2 = HaveAvx2() && !UseSse2SpansOnly() && !UseReferenceRasterizer();
    for (UINT y = 0; y < to.nHeight; ++y) {
        const UINT y0 = std::min(2 * y, from.nHeight - 1), y1 = std::min(2 * y + 1, from.nHeight - 1);
        const std::uint8_t* r0 = from.pBits + static_cast<std::size_t>(y0) * from.nPitch;
        const std::uint8_t* r1 = from.pBits + static_cast<std::size_t>(y1) * from.nPitch;
        std::uint8_t* out = to.pBits + static_cast<std::size_t>(y) * to.nPitch;
        UINT x = 0;
        if (avx2) x = ReduceRowAvx2(r0, r1, out, pairs / 8 * 8);
        x += ReduceRowSse2(r0 + 8 * x, r1 + 8 * x, out + 4 * x, (pairs - x) / 4 * 4);
        ReduceTexels(from, r0, r1, out, x, to.nWidth);
    }
}

}  // namespace orvalen::d3d9
