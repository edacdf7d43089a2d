#include "platform/d3d9/span_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/d3d9/span_table.h"

namespace orvalen::d3d9 {
namespace {

#define ORVALEN_AVX2 __attribute__((target("avx2")))

// How the texel of a pixel is found.
enum class TexPath {
    kAffine,               // 1/w constant: u = (As * px + Rs) * r with r fixed
    kPerspective,          // r = 1 / (Aq * px + Rq) for every pixel
    kDirect,               // u = px + Rs exactly, v constant: the row of the texture copied as it is
    kBilinearAffine,       // as kAffine, the 2 x 2 texels around (u - 0.5, v - 0.5) mixed
    kBilinearPerspective,  // as kPerspective, likewise
};

constexpr bool IsBilinear(TexPath path)
{
    return path == TexPath::kBilinearAffine || path == TexPath::kBilinearPerspective;
}

// x / 255 rounded to the nearest on 16-bit lanes: ((x + 128) * 257) >> 16, which equals
// Div255Round(x) for every x up to 255 x 255.
ORVALEN_AVX2 inline __m256i Div255(__m256i x)
{
    return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

// A blend factor on 16-bit lanes of new (s), alpha (a) and old (d) channels.
template <DWORD kFactor>
ORVALEN_AVX2 inline __m256i Factor(__m256i s, __m256i a, __m256i d)
{
    const __m256i full = _mm256_set1_epi16(255);
    switch (kFactor) {
        case D3DBLEND_ZERO:
        case D3DBLEND_INVDESTALPHA:
            return _mm256_setzero_si256();
        case D3DBLEND_SRCCOLOR:
            return s;
        case D3DBLEND_INVSRCCOLOR:
            return _mm256_sub_epi16(full, s);
        case D3DBLEND_SRCALPHA:
            return a;
        case D3DBLEND_INVSRCALPHA:
            return _mm256_sub_epi16(full, a);
        case D3DBLEND_DESTCOLOR:
            return d;
        case D3DBLEND_INVDESTCOLOR:
            return _mm256_sub_epi16(full, d);
        default:
            return full;  // ONE, DESTALPHA (the target reads alpha 1)
    }
}

// One row's blend of 16-bit channels: s x f_src (op) d x f_dst, clamped to 0..255 x 255, / 255
// rounded, as BlendChannel in raster_shading.cpp.
template <int kRow>
ORVALEN_AVX2 inline __m256i BlendChannels(__m256i s, __m256i d, __m256i a)
{
    constexpr SpanKey k = kSpanRows[kRow];
    if constexpr (IsScreen(k)) {
        // (255 s + (255 - s) d) / 255 rounded is s + d - (s d / 255 rounded): 255 is odd, so no
        // quotient lies half-way, and the sum never exceeds 255 x 255.
        return _mm256_sub_epi16(_mm256_add_epi16(s, d), Div255(_mm256_mullo_epi16(s, d)));
    }
    const __m256i ps = _mm256_mullo_epi16(s, Factor<k.dwSrcBlend>(s, a, d));
    const __m256i pd = _mm256_mullo_epi16(d, Factor<k.dwDestBlend>(s, a, d));
    if constexpr (k.dwBlendOp == D3DBLENDOP_SUBTRACT) return Div255(_mm256_subs_epu16(ps, pd));
    if constexpr (k.dwBlendOp == D3DBLENDOP_REVSUBTRACT) return Div255(_mm256_subs_epu16(pd, ps));
    return Div255(_mm256_min_epu16(_mm256_adds_epu16(ps, pd), _mm256_set1_epi16(-511)));  // 65025
}

// Byte shuffles that put the alpha of a 16-byte lane's pixels 0 and 1 into four 16-bit lanes
// each (the alpha lanes of the unpacked low half), and those of pixels 2 and 3 (the high half).
ORVALEN_AVX2 inline __m256i AlphaLanesLo()
{
    const auto p0 = static_cast<long long>(0xFF03FF03FF03FF03ull),
               p1 = static_cast<long long>(0xFF07FF07FF07FF07ull);
    return _mm256_set_epi64x(p1, p0, p1, p0);
}
ORVALEN_AVX2 inline __m256i AlphaLanesHi()
{
    const auto p2 = static_cast<long long>(0xFF0BFF0BFF0BFF0Bull),
               p3 = static_cast<long long>(0xFF0FFF0FFF0FFF0Full);
    return _mm256_set_epi64x(p3, p2, p3, p2);
}

// Eight texels blended onto eight target pixels by row kRow with alpha `alpha` (16-bit lanes,
// times each texel's own for a row that reads it, unless bScaleAlpha is false: the constant is
// 255 then, and a texel's alpha times 255 rounded is that alpha); the target's X byte is 0xFF.
template <int kRow>
ORVALEN_AVX2 inline __m256i BlendRow(__m256i texel, __m256i old, __m256i alpha, __m256i colour,
                                     bool bScaleAlpha)
{
    constexpr SpanKey k = kSpanRows[kRow];
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    static_assert(
        !k.bModulate || (k.bBlend && k.dwBlendOp != D3DBLENDOP_MIN && k.dwBlendOp != D3DBLENDOP_MAX),
        "a modulated row blends with factors");
    if constexpr (!k.bBlend) {
        return _mm256_or_si256(texel, opaque);
    } else if constexpr (k.dwBlendOp == D3DBLENDOP_MIN) {
        return _mm256_or_si256(_mm256_min_epu8(texel, old), opaque);
    } else if constexpr (k.dwBlendOp == D3DBLENDOP_MAX) {
        return _mm256_or_si256(_mm256_max_epu8(texel, old), opaque);
    } else {
        const __m256i zero = _mm256_setzero_si256();
        __m256i sLo = _mm256_unpacklo_epi8(texel, zero), sHi = _mm256_unpackhi_epi8(texel, zero);
        if constexpr (k.bModulate) {  // texel x diffuse, rounded (RoundedColourLanes); alpha x 255
            sLo = _mm256_mulhrs_epi16(sLo, colour);
            sHi = _mm256_mulhrs_epi16(sHi, colour);
        }
        __m256i aLo = alpha, aHi = alpha;
        if constexpr (k.alpha == SpanAlpha::kTexture) {
            // Each pixel's alpha in its four lanes, straight from the texel (a tint leaves the
            // alpha as it is), times the constant, rounded.
            aLo = _mm256_shuffle_epi8(texel, AlphaLanesLo());
            aHi = _mm256_shuffle_epi8(texel, AlphaLanesHi());
            if (bScaleAlpha) {
                aLo = Div255(_mm256_mullo_epi16(aLo, alpha));
                aHi = Div255(_mm256_mullo_epi16(aHi, alpha));
            }
        }
        if constexpr (AddsWholeTarget(k)) {  // the source term rounded, added to the target's bytes
            const __m256i term =
                _mm256_packus_epi16(Div255(_mm256_mullo_epi16(sLo, Factor<k.dwSrcBlend>(sLo, aLo, zero))),
                                    Div255(_mm256_mullo_epi16(sHi, Factor<k.dwSrcBlend>(sHi, aHi, zero))));
            return _mm256_or_si256(
                k.dwBlendOp == D3DBLENDOP_ADD ? _mm256_adds_epu8(old, term) : _mm256_subs_epu8(old, term),
                opaque);
        }
        const __m256i lo = BlendChannels<kRow>(sLo, _mm256_unpacklo_epi8(old, zero), aLo);
        const __m256i hi = BlendChannels<kRow>(sHi, _mm256_unpackhi_epi8(old, zero), aHi);
        return _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
    }
}

// round(clamp(z, 0, 1) * 65535) with the selects of the scalar code (NaN gives 0).
ORVALEN_AVX2 inline __m256i Depth16(__m256 z)
{
    const __m256 zc = _mm256_min_ps(_mm256_max_ps(z, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(zc, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
}

// The constants of one span.
struct SpanConsts {
    __m256 az, rz, aq, rq, as, rs, at, rt, rAffine;
    bool bFlatDepth;      // 0 * px + R is R: one depth for the whole span
    __m128i flatDepth16;  // that depth, in eight 16-bit lanes
    __m256i texW, texH, pitch, texWm1, texHm1;
    __m256i alpha;
    bool bScaleAlpha;    // the constant alpha is below 255
    __m256i colour;      // the diffuse colour of a modulated row as RoundedColourLanes, per pixel
    __m128i strictLess;  // all ones for the depth function LESS, zero for LESSEQUAL and ALWAYS
    __m128i alwaysPass;  // all ones for ALWAYS (a loop that tests depth then only writes it)
    const std::uint8_t* pTexBits;
    std::int64_t cbPitch;
    const int* pDirect;  // the direct path's texel for pixel 0 of the row
    int nWidth;
};

// Eight depths in 16-bit lanes: round(clamp(z, 0, 1) * 65535) packed down from 32 bits.
ORVALEN_AVX2 inline __m128i Depth16x8(__m256 z)
{
    const __m256i d = Depth16(z);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(d, d), 0x08));
}

// (a x (256 - w) + b x w + 128) >> 8 on 16-bit lanes: one step of the bilinear mix. The true sum
// is at most 255 x 256 + 128, so the wrapping 16-bit arithmetic is exact.
ORVALEN_AVX2 inline __attribute__((always_inline)) __m256i MixTexels(__m256i a, __m256i b, __m256i w)
{
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(_mm256_set1_epi16(256), w)),
                                       _mm256_mullo_epi16(b, w));
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), 8);
}

// Eight 32-bit weights in the four 16-bit channel lanes of their pixels, in the order of
// unpacklo / unpackhi of bytes: pixels 0, 1, 4, 5 and 2, 3, 6, 7.
ORVALEN_AVX2 inline __attribute__((always_inline)) void SpreadWeights(__m256i w, __m256i& lo, __m256i& hi)
{
    const __m256i pair = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
    lo = _mm256_unpacklo_epi32(pair, pair);
    hi = _mm256_unpackhi_epi32(pair, pair);
}

// Texels at + shift + rel (rel in 0..15) of a 16-texel window: two loads and two permutes.
ORVALEN_AVX2 inline __attribute__((always_inline)) __m256i PickWindow(const std::uint32_t* at, int shift,
                                                                      __m256i rel, __m256i relHigh,
                                                                      __m256i high)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + shift));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + shift + 8));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(a, rel), _mm256_permutevar8x32_epi32(b, relHigh),
                              high);
}

// The bilinear texels of eight pixels at (u, v) as SampleTexture (raster_shading.cpp) mixes them;
// false when a tap of an active lane lies outside the texture (the reference code addresses it).
ORVALEN_AVX2 inline __attribute__((always_inline)) bool BilinearTexels(const SpanConsts& c, __m256 u,
                                                                       __m256 v, __m256i active,
                                                                       __m256i& texel)
{
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(256.0f);
    const __m256 su = _mm256_sub_ps(u, half), sv = _mm256_sub_ps(v, half);
    const __m256 fu = _mm256_floor_ps(su), fv = _mm256_floor_ps(sv);
    const __m256i x0 = _mm256_cvttps_epi32(fu), y0 = _mm256_cvttps_epi32(fv);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x0, minusOne), _mm256_cmpgt_epi32(c.texWm1, x0)),
        _mm256_and_si256(_mm256_cmpgt_epi32(y0, minusOne), _mm256_cmpgt_epi32(c.texHm1, y0)));
    if (_mm256_movemask_epi8(_mm256_or_si256(inside, _mm256_xor_si256(active, minusOne))) != -1) return false;
    const __m256i wu = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(su, fu), scale));
    const __m256i wv = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sv, fv), scale));
    const __m256i zero = _mm256_setzero_si256();
    __m256i t00, t10, t01, t11;
    // Taps of one texture row within 16 texels of the first (a scale down to one half): four
    // pairs of loads and permutes. Others are gathered.
    const int first = _mm256_cvtsi256_si32(x0), row = _mm256_cvtsi256_si32(y0);
    const __m256i rel = _mm256_sub_epi32(x0, _mm256_set1_epi32(first));
    const __m256i window = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(rel, minusOne), _mm256_cmpgt_epi32(_mm256_set1_epi32(16), rel)),
        _mm256_cmpeq_epi32(y0, _mm256_set1_epi32(row)));
    if (first + 17 <= c.nWidth &&
        _mm256_movemask_epi8(_mm256_or_si256(window, _mm256_xor_si256(active, minusOne))) == -1) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(c.pTexBits + row * c.cbPitch) + first;
        const auto* q = reinterpret_cast<const std::uint32_t*>(c.pTexBits + (row + 1) * c.cbPitch) + first;
        const __m256i high = _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7));
        const __m256i relHigh = _mm256_sub_epi32(rel, _mm256_set1_epi32(8));
        t00 = PickWindow(p, 0, rel, relHigh, high);
        t10 = PickWindow(p, 1, rel, relHigh, high);
        t01 = PickWindow(q, 0, rel, relHigh, high);
        t11 = PickWindow(q, 1, rel, relHigh, high);
    } else {
        const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(y0, c.pitch), _mm256_slli_epi32(x0, 2));
        const auto* base = reinterpret_cast<const int*>(c.pTexBits);
        const auto* below = reinterpret_cast<const int*>(c.pTexBits + c.cbPitch);
        t00 = _mm256_mask_i32gather_epi32(zero, base, offset, active, 1);
        t10 = _mm256_mask_i32gather_epi32(zero, base + 1, offset, active, 1);
        t01 = _mm256_mask_i32gather_epi32(zero, below, offset, active, 1);
        t11 = _mm256_mask_i32gather_epi32(zero, below + 1, offset, active, 1);
    }
    __m256i wuLo, wuHi, wvLo, wvHi;
    SpreadWeights(wu, wuLo, wuHi);
    SpreadWeights(wv, wvLo, wvHi);
    const __m256i lo =
        MixTexels(MixTexels(_mm256_unpacklo_epi8(t00, zero), _mm256_unpacklo_epi8(t10, zero), wuLo),
                  MixTexels(_mm256_unpacklo_epi8(t01, zero), _mm256_unpacklo_epi8(t11, zero), wuLo), wvLo);
    const __m256i hi =
        MixTexels(MixTexels(_mm256_unpackhi_epi8(t00, zero), _mm256_unpackhi_epi8(t10, zero), wuHi),
                  MixTexels(_mm256_unpackhi_epi8(t01, zero), _mm256_unpackhi_epi8(t11, zero), wuHi), wvHi);
    texel = _mm256_packus_epi16(lo, hi);
    return true;
}

// One group of eight pixels starting at i; kFull: all eight lie in the span, else the lanes
// below n do. Every value is computed as ShadePixel computes it: the same float operations in
// the same order. Returns false when the group must be drawn by the reference code. With
// kDepthTest the depth function is LESSEQUAL, LESS or ALWAYS (c.strictLess, c.alwaysPass): one
// loop serves them all.
template <int kRow, bool kDepthTest, bool kDepthWrite, TexPath kTex, bool kFull>
ORVALEN_AVX2 inline __attribute__((always_inline)) bool Group(const SpanParams& sp, const SpanConsts& c,
                                                              int i, int n, std::uint32_t* pDstRow,
                                                              std::uint16_t* pDepthRow)
{
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i zeroI = _mm256_setzero_si256();
    const __m256i iotaI = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i active = kFull ? minusOne : _mm256_cmpgt_epi32(_mm256_set1_epi32(n), iotaI);
    const __m256 px =
        _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i) + 0.5f), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));

    // Depth, in 16-bit lanes: less-or-equal is max(d, old) == old, less is that and d != old.
    __m256i mask = active;
    __m128i d16 = c.flatDepth16, old16 = _mm_setzero_si128(), pass16 = _mm_set1_epi16(-1);
    alignas(16) std::uint16_t depthLanes[8] = {};
    if constexpr (kDepthTest || kDepthWrite) {
        if (!c.bFlatDepth) d16 = Depth16x8(_mm256_add_ps(_mm256_mul_ps(c.az, px), c.rz));
        if constexpr (kFull) {
            old16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pDepthRow + i));
        } else {
            for (int k = 0; k < n; ++k) depthLanes[k] = pDepthRow[i + k];
            old16 = _mm_load_si128(reinterpret_cast<const __m128i*>(depthLanes));
        }
        if constexpr (kDepthTest) {
            pass16 = _mm_cmpeq_epi16(_mm_max_epu16(d16, old16), old16);
            pass16 = _mm_andnot_si128(_mm_and_si128(_mm_cmpeq_epi16(d16, old16), c.strictLess), pass16);
            pass16 = _mm_or_si128(pass16, c.alwaysPass);
            mask = _mm256_and_si256(mask, _mm256_cvtepi16_epi32(pass16));
            if (_mm256_testz_si256(mask, mask)) return true;
        }
    }

    // Texel.
    __m256i texel;
    if constexpr (kTex == TexPath::kDirect) {
        const int* p = c.pDirect + i;
        texel = kFull ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                      : _mm256_maskload_epi32(p, active);
    } else {
        __m256 r;
        if constexpr (kTex == TexPath::kPerspective || kTex == TexPath::kBilinearPerspective) {
            r = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(_mm256_mul_ps(c.aq, px), c.rq));
        } else {
            r = c.rAffine;
        }
        const __m256 u = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c.as, px), c.rs), r);
        const __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c.at, px), c.rt), r);
        if constexpr (IsBilinear(kTex)) {
            if (!BilinearTexels(c, u, v, active, texel)) return false;
        } else {
            const __m256i tx = _mm256_cvttps_epi32(_mm256_floor_ps(u));
            const __m256i ty = _mm256_cvttps_epi32(_mm256_floor_ps(v));
            const __m256i inside = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(tx, minusOne), _mm256_cmpgt_epi32(c.texW, tx)),
                _mm256_and_si256(_mm256_cmpgt_epi32(ty, minusOne), _mm256_cmpgt_epi32(c.texH, ty)));
            // Texels that wrap are left to the reference code; lanes outside the span do not count.
            if (_mm256_movemask_epi8(_mm256_or_si256(inside, _mm256_xor_si256(active, minusOne))) != -1)
                return false;
            const int tx0 = _mm256_cvtsi256_si32(tx);
            const int ty0 = _mm256_cvtsi256_si32(ty);
            const __m256i runs =
                _mm256_and_si256(_mm256_cmpeq_epi32(tx, _mm256_add_epi32(_mm256_set1_epi32(tx0), iotaI)),
                                 _mm256_cmpeq_epi32(ty, _mm256_set1_epi32(ty0)));
            // Texels of one texture row within eight of the first: one load and a shuffle.
            const __m256i rel = _mm256_sub_epi32(tx, _mm256_set1_epi32(tx0));
            const __m256i near =
                _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(rel, minusOne),
                                                  _mm256_cmpgt_epi32(_mm256_set1_epi32(8), rel)),
                                 _mm256_cmpeq_epi32(ty, _mm256_set1_epi32(ty0)));
            const __m256i* rowAt = reinterpret_cast<const __m256i*>(c.pTexBits + ty0 * c.cbPitch + tx0 * 4);
            if (kFull && _mm256_movemask_epi8(runs) == -1) {
                texel = _mm256_loadu_si256(rowAt);
            } else if (kFull && tx0 + 8 <= sp.texture.nWidth && _mm256_movemask_epi8(near) == -1) {
                texel = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(rowAt), rel);
            } else {
                const __m256i offset =
                    _mm256_add_epi32(_mm256_mullo_epi32(ty, c.pitch), _mm256_slli_epi32(tx, 2));
                texel = _mm256_mask_i32gather_epi32(zeroI, reinterpret_cast<const int*>(c.pTexBits), offset,
                                                    active, 1);
            }
        }
    }

    // Colour: the texel, or blended by the row; the target's X byte is 0xFF.
    std::uint32_t* dst = pDstRow + i;
    constexpr bool kReadsOld = !RowCopies(kRow);
    __m256i old = zeroI;
    if (kReadsOld || kFull) {
        old = kFull ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst))
                    : _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), active);
    }
    const __m256i out = BlendRow<kRow>(texel, old, c.alpha, c.colour, c.bScaleAlpha);
    if constexpr (kFull) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            kDepthTest ? _mm256_blendv_epi8(old, out, mask) : out);
    } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), mask, out);
    }

    if constexpr (kDepthWrite) {
        const __m128i new16 = kDepthTest ? _mm_blendv_epi8(old16, d16, pass16) : d16;
        if constexpr (kFull) {
            // Depths that stay as they were are not stored, so their cache line stays clean: a
            // layer over an equally deep one costs no depth write-back.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(new16, old16)) != 0xFFFF)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pDepthRow + i), new16);
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(depthLanes), new16);
            for (int k = 0; k < n; ++k) pDepthRow[i + k] = depthLanes[k];
        }
    }
    return true;
}

// Eight pixels at a time from x0 to x1, the last group masked to the span's end.
template <int kRow, bool kDepthTest, bool kDepthWrite, TexPath kTex>
ORVALEN_AVX2 inline __attribute__((always_inline)) void Groups(const SpanParams& sp, const SpanConsts& c,
                                                               int x0, int x1, std::uint32_t* pDstRow,
                                                               std::uint16_t* pDepthRow)
{
    int i = x0;
    for (; i + 8 <= x1; i += 8)
        if (!Group<kRow, kDepthTest, kDepthWrite, kTex, true>(sp, c, i, 8, pDstRow, pDepthRow))
            sp.pfnFallback(sp.pContext, i, i + 8);
    if (i < x1 && !Group<kRow, kDepthTest, kDepthWrite, kTex, false>(sp, c, i, x1 - i, pDstRow, pDepthRow))
        sp.pfnFallback(sp.pContext, i, x1);
}

// The constants of the span, then its groups.
template <int kRow, bool kDepthTest, bool kDepthWrite, TexPath kTex>
ORVALEN_AVX2 void SpanLoop(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow,
                           std::uint16_t* pDepthRow)
{
    SpanConsts c;
    c.az = _mm256_set1_ps(sp.fAz);
    c.rz = _mm256_set1_ps(sp.row.z);
    c.aq = _mm256_set1_ps(sp.fAq);
    c.rq = _mm256_set1_ps(sp.row.q);
    c.as = _mm256_set1_ps(sp.fAs);
    c.rs = _mm256_set1_ps(sp.row.s);
    c.at = _mm256_set1_ps(sp.fAt);
    c.rt = _mm256_set1_ps(sp.row.t);
    c.rAffine = _mm256_set1_ps(1.0f / sp.row.q);  // 1/w of an affine triangle: 1 / (0 * px + R)
    c.bFlatDepth = sp.fAz == 0.0f;
    c.flatDepth16 = Depth16x8(c.rz);
    c.texW = _mm256_set1_epi32(sp.texture.nWidth);
    c.texH = _mm256_set1_epi32(sp.texture.nHeight);
    c.pitch = _mm256_set1_epi32(static_cast<int>(sp.texture.cbPitch));
    c.texWm1 = _mm256_set1_epi32(sp.texture.nWidth - 1);
    c.nWidth = sp.texture.nWidth;
    c.texHm1 = _mm256_set1_epi32(sp.texture.nHeight - 1);
    c.alpha = _mm256_set1_epi16(static_cast<short>(sp.nAlpha));
    c.bScaleAlpha = sp.nAlpha != 255;
    c.colour = _mm256_set1_epi64x(static_cast<long long>(RoundedColourLanes(sp.crModulate)));
    c.strictLess = _mm_set1_epi16(sp.dwDepthFunc == D3DCMP_LESS ? -1 : 0);
    c.alwaysPass = _mm_set1_epi16(sp.dwDepthFunc == D3DCMP_ALWAYS ? -1 : 0);
    c.pTexBits = sp.texture.pBits;
    c.cbPitch = sp.texture.cbPitch;
    c.pDirect = nullptr;
    if constexpr (kTex == TexPath::kDirect) {
        const std::uint8_t* row =
            sp.texture.pBits + static_cast<std::int64_t>(sp.row.t) * sp.texture.cbPitch;  // t >= 0: floor
        c.pDirect = reinterpret_cast<const int*>(row) + static_cast<int>(sp.row.s);
    }

    Groups<kRow, kDepthTest, kDepthWrite, kTex>(sp, c, x0, x1, pDstRow, pDepthRow);
}

template <int kRow, bool kDepthTest, bool kDepthWrite>
void PickTex(SpanParams& sp)
{
    // The direct loop reads texels at their centres, where bilinear sampling is the texel itself:
    // a bilinear row shares the direct loop of its nearest twin.
    sp.pfnDirect = &SpanLoop<NearestTwin(kRow), kDepthTest, kDepthWrite, TexPath::kDirect>;
    if constexpr (kSpanRows[kRow].bLinear)
        sp.pfnGeneral = sp.bAffine ? &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kBilinearAffine>
                                   : &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kBilinearPerspective>;
    else
        sp.pfnGeneral = sp.bAffine ? &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kAffine>
                                   : &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kPerspective>;
}

// The loops of row kRow: those without depth for the spans whose test is decided, and those
// for the depth state (every depth function shares its loops; ALWAYS without a write needs none).
template <int kRow>
void PickRow(SpanParams& sp, bool test, bool write)
{
    PickTex<kRow, false, false>(sp);
    sp.pfnColourDirect = sp.pfnDirect;
    sp.pfnColourGeneral = sp.pfnGeneral;
    if (write)
        PickTex<kRow, true, true>(sp);
    else if (test)
        PickTex<kRow, true, false>(sp);
}

// PickRow for every row of the table, by row.
template <std::size_t... kRows>
constexpr auto MakePickers(std::index_sequence<kRows...>)
{
    return std::array{&PickRow<static_cast<int>(kRows)>...};
}

// For each byte c the multiplier M with (x M + 16384) >> 15 == Div255Round(x c) for every byte x.
// One lies within two of c x 32768 / 255 for every c (255 takes 32767, the largest the signed
// lanes hold); found once, by trying them.
std::array<std::uint16_t, 256> FindRoundedMultipliers()
{
    std::array<std::uint16_t, 256> multipliers{};
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned nearest = c * 32768 / 255;
        for (unsigned m = nearest > 2 ? nearest - 2 : 0; m <= std::min(nearest + 2, 32767u); ++m) {
            bool exact = true;
            for (unsigned x = 0; x < 256 && exact; ++x) exact = (x * m + 16384) >> 15 == Div255Round(x * c);
            if (exact) {
                multipliers[c] = static_cast<std::uint16_t>(m);
                break;
            }
        }
    }
    return multipliers;
}

}  // namespace

std::uint64_t RoundedColourLanes(D3DCOLOR colour)
{
    static const std::array<std::uint16_t, 256> s_multipliers = FindRoundedMultipliers();
    return std::uint64_t{s_multipliers[colour & 0xFF]} |
           std::uint64_t{s_multipliers[(colour >> 8) & 0xFF]} << 16 |
           std::uint64_t{s_multipliers[(colour >> 16) & 0xFF]} << 32 |
           std::uint64_t{s_multipliers[255]} << 48;
}

bool HaveAvx2()
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2;
}

void PrepareSpanAvx2(SpanParams& sp, bool hasDepth)
{
    const bool test = sp.bDepthTest && hasDepth;
    const bool write = test && sp.bDepthWrite;
    static constexpr auto kPickers = MakePickers(std::make_index_sequence<kSpanRowCount>{});
    kPickers[static_cast<std::size_t>(sp.nRow)](sp, test && sp.dwDepthFunc != D3DCMP_ALWAYS, write);
}

}  // namespace orvalen::d3d9
