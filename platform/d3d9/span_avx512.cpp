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

#include <array>
#include <utility>

#include "platform/d3d9/span_avx2.h"
#include "platform/d3d9/span_table.h"

// AVX-512 (F, BW) forms of the span loops that a mixer's layers spend their time in: the texture
// of an affine triangle copied or blended onto pixels whose depth test is passed (or that have
// none), sixteen pixels at a time, with mask registers for a span's last pixels. Every value is
// computed with the float operations of the AVX2 loops (span_avx2.cpp) and so of the reference
// pixel loop: the bytes are the same. The loops with a per-pixel depth test stay AVX2.
//
// A blended layer reads its texture once, from main memory as a rule (a few 1080p textures do
// not fit the cache), and is bound by how fast that stream arrives: the loops prefetch the
// texture a few kilobytes ahead, which the processor's own prefetching does not reach on its own.
namespace orvalen::d3d9 {
namespace {

#define ORVALEN_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// How far ahead of the pixels being drawn the texture is fetched into the cache. Measured with a
// half-alpha 1080p layer from main memory: 1 KiB ahead gains nothing, 4 KiB about a quarter.
// With 16 such layers (drawn with huge pages, on 1 to 15 threads), 8 KiB is another 2-5% faster
// than 4 KiB; 12 and 16 KiB are slower than 8, and fetching into L2 alone changes nothing.
constexpr std::intptr_t kPrefetchBytes = 8192;

inline void PrefetchTexture(const void* p)
{
    // An address beyond the texture is harmless: a prefetch never faults. Formed as an integer,
    // since a pointer past the end of the texture's memory may not be formed.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::intptr_t>(p) + kPrefetchBytes),
                 _MM_HINT_T0);
}

// x / 255 rounded to the nearest on 16-bit lanes, as the AVX2 Div255.
ORVALEN_AVX512 inline __m512i Div255(__m512i x)
{
    return _mm512_mulhi_epu16(_mm512_add_epi16(x, _mm512_set1_epi16(128)), _mm512_set1_epi16(257));
}

// Byte shuffles that put the alpha of a 16-byte lane's pixels 0 and 1 into four 16-bit lanes
// each (the alpha lanes of the unpacked low half), and those of pixels 2 and 3 (the high half).
ORVALEN_AVX512 inline __m512i AlphaLanesLo()
{
    const long long p0 = static_cast<long long>(0xFF03FF03FF03FF03ull),
                    p1 = static_cast<long long>(0xFF07FF07FF07FF07ull);
    return _mm512_set_epi64(p1, p0, p1, p0, p1, p0, p1, p0);
}
ORVALEN_AVX512 inline __m512i AlphaLanesHi()
{
    const long long p2 = static_cast<long long>(0xFF0BFF0BFF0BFF0Bull),
                    p3 = static_cast<long long>(0xFF0FFF0FFF0FFF0Full);
    return _mm512_set_epi64(p3, p2, p3, p2, p3, p2, p3, p2);
}

// A blend factor on 16-bit lanes, as the AVX2 Factor.
template <DWORD kFactor>
ORVALEN_AVX512 inline __m512i Factor(__m512i s, __m512i a, __m512i d)
{
    const __m512i full = _mm512_set1_epi16(255);
    switch (kFactor) {
        case D3DBLEND_ZERO:
        case D3DBLEND_INVDESTALPHA:
            return _mm512_setzero_si512();
        case D3DBLEND_SRCCOLOR:
            return s;
        case D3DBLEND_INVSRCCOLOR:
            return _mm512_sub_epi16(full, s);
        case D3DBLEND_SRCALPHA:
            return a;
        case D3DBLEND_INVSRCALPHA:
            return _mm512_sub_epi16(full, a);
        case D3DBLEND_DESTCOLOR:
            return d;
        case D3DBLEND_INVDESTCOLOR:
            return _mm512_sub_epi16(full, d);
        default:
            return full;
    }
}

// One row's blend of 16-bit channels, as the AVX2 BlendChannels.
template <int kRow>
ORVALEN_AVX512 inline __m512i BlendChannels(__m512i s, __m512i d, __m512i a)
{
    constexpr SpanKey k = kSpanRows[kRow];
    if constexpr (IsScreen(k))  // s + d - s d / 255, as the AVX2 BlendChannels
        return _mm512_sub_epi16(_mm512_add_epi16(s, d), Div255(_mm512_mullo_epi16(s, d)));
    const __m512i ps = _mm512_mullo_epi16(s, Factor<k.dwSrcBlend>(s, a, d));
    const __m512i pd = _mm512_mullo_epi16(d, Factor<k.dwDestBlend>(s, a, d));
    if constexpr (k.dwBlendOp == D3DBLENDOP_SUBTRACT) return Div255(_mm512_subs_epu16(ps, pd));
    if constexpr (k.dwBlendOp == D3DBLENDOP_REVSUBTRACT) return Div255(_mm512_subs_epu16(pd, ps));
    return Div255(_mm512_min_epu16(_mm512_adds_epu16(ps, pd), _mm512_set1_epi16(-511)));  // 65025
}

// Sixteen texels onto sixteen target pixels by row kRow, as the AVX2 BlendRow; the target's X
// byte is 0xFF.
// bScaleAlpha: the constant alpha is below 255, so a texel's alpha is multiplied by it; at 255
// the product rounded is the texel's alpha itself.
template <int kRow>
ORVALEN_AVX512 inline __m512i Shade(__m512i texel, __m512i old, __m512i alpha, __m512i colour,
                                    bool bScaleAlpha)
{
    constexpr SpanKey k = kSpanRows[kRow];
    const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    if constexpr (!k.bBlend) {
        return _mm512_or_si512(texel, opaque);
    } else if constexpr (k.dwBlendOp == D3DBLENDOP_MIN) {
        return _mm512_or_si512(_mm512_min_epu8(texel, old), opaque);
    } else if constexpr (k.dwBlendOp == D3DBLENDOP_MAX) {
        return _mm512_or_si512(_mm512_max_epu8(texel, old), opaque);
    } else {
        const __m512i zero = _mm512_setzero_si512();
        __m512i sLo = _mm512_unpacklo_epi8(texel, zero), sHi = _mm512_unpackhi_epi8(texel, zero);
        if constexpr (k.bModulate) {  // texel x diffuse, rounded (RoundedColourLanes)
            sLo = _mm512_mulhrs_epi16(sLo, colour);
            sHi = _mm512_mulhrs_epi16(sHi, colour);
        }
        __m512i aLo = alpha, aHi = alpha;
        if constexpr (k.alpha == SpanAlpha::kTexture) {
            // Each pixel's alpha byte in its four 16-bit lanes, straight from the texel (a tint
            // leaves the alpha as it is).
            aLo = _mm512_shuffle_epi8(texel, AlphaLanesLo());
            aHi = _mm512_shuffle_epi8(texel, AlphaLanesHi());
            if (bScaleAlpha) {
                aLo = Div255(_mm512_mullo_epi16(aLo, alpha));
                aHi = Div255(_mm512_mullo_epi16(aHi, alpha));
            }
        }
        if constexpr (AddsWholeTarget(k)) {  // as the AVX2 BlendRow
            const __m512i term =
                _mm512_packus_epi16(Div255(_mm512_mullo_epi16(sLo, Factor<k.dwSrcBlend>(sLo, aLo, zero))),
                                    Div255(_mm512_mullo_epi16(sHi, Factor<k.dwSrcBlend>(sHi, aHi, zero))));
            return _mm512_or_si512(
                k.dwBlendOp == D3DBLENDOP_ADD ? _mm512_adds_epu8(old, term) : _mm512_subs_epu8(old, term),
                opaque);
        }
        const __m512i lo = BlendChannels<kRow>(sLo, _mm512_unpacklo_epi8(old, zero), aLo);
        const __m512i hi = BlendChannels<kRow>(sHi, _mm512_unpackhi_epi8(old, zero), aHi);
        return _mm512_or_si512(_mm512_packus_epi16(lo, hi), opaque);
    }
}

inline __mmask16 FirstLanes(int n)
{
    return static_cast<__mmask16>((1u << n) - 1u);
}

// Whether every lane of `active` is set in `lanes`.
inline bool AllActive(__mmask16 lanes, __mmask16 active)
{
    return (lanes & active) == active;
}

// The direct loop: texel x + shift of one texture row for pixel x, every one inside the texture
// (DirectApplies), so no coordinate is computed at all.
template <int kRow>
ORVALEN_AVX512 void DirectColour(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow, std::uint16_t*)
{
    const std::uint8_t* row =
        sp.texture.pBits + static_cast<std::int64_t>(sp.row.t) * sp.texture.cbPitch;  // t >= 0: floor
    const auto* src = reinterpret_cast<const std::uint32_t*>(row) + static_cast<int>(sp.row.s);
    const __m512i alpha = _mm512_set1_epi16(static_cast<short>(sp.nAlpha));
    const __m512i colour = _mm512_set1_epi64(static_cast<long long>(RoundedColourLanes(sp.crModulate)));
    const bool bScaleAlpha = sp.nAlpha != 255;
    int i = x0;
    for (; i + 16 <= x1; i += 16) {
        PrefetchTexture(src + i);
        const __m512i texel = _mm512_loadu_si512(src + i);
        const __m512i old = !RowCopies(kRow) ? _mm512_loadu_si512(pDstRow + i) : _mm512_setzero_si512();
        _mm512_storeu_si512(pDstRow + i, Shade<kRow>(texel, old, alpha, colour, bScaleAlpha));
    }
    if (i < x1) {
        const __mmask16 m = FirstLanes(x1 - i);
        const __m512i texel = _mm512_maskz_loadu_epi32(m, src + i);
        const __m512i old =
            !RowCopies(kRow) ? _mm512_maskz_loadu_epi32(m, pDstRow + i) : _mm512_setzero_si512();
        _mm512_mask_storeu_epi32(pDstRow + i, m, Shade<kRow>(texel, old, alpha, colour, bScaleAlpha));
    }
}

// The general loop of an affine triangle: u = (As * px + Rs) * r, v likewise, r = 1 / Rq, texel
// (floor(u), floor(v)) as ShadePixel finds it. Sixteen texels of one texture row within 16 (a
// scale of 1 or more) or within 32 (down to half size) of the first come from one or two loads
// and a permute; others are gathered. A group with a texel outside the texture (one that wraps)
// goes to the reference code.
template <int kRow>
ORVALEN_AVX512 void AffineColour(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow, std::uint16_t*)
{
    const __m512 as = _mm512_set1_ps(sp.fAs), rs = _mm512_set1_ps(sp.row.s);
    const __m512 at = _mm512_set1_ps(sp.fAt), rt = _mm512_set1_ps(sp.row.t);
    const __m512 r = _mm512_set1_ps(1.0f / sp.row.q);  // 1/w of an affine triangle: 1 / (0 * px + R)
    const __m512i texW = _mm512_set1_epi32(sp.texture.nWidth), texH = _mm512_set1_epi32(sp.texture.nHeight);
    const __m512i pitch = _mm512_set1_epi32(static_cast<int>(sp.texture.cbPitch));
    const __m512i alpha = _mm512_set1_epi16(static_cast<short>(sp.nAlpha));
    const __m512i colour = _mm512_set1_epi64(static_cast<long long>(RoundedColourLanes(sp.crModulate)));
    const __m512 iotaF = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i zero = _mm512_setzero_si512();
    for (int i = x0; i < x1; i += 16) {
        const int n = x1 - i < 16 ? x1 - i : 16;
        const __mmask16 active = FirstLanes(n);
        const __m512 px = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(i) + 0.5f), iotaF);
        const __m512 u = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(as, px), rs), r);
        const __m512 v = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(at, px), rt), r);
        const __m512i tx =
            _mm512_cvttps_epi32(_mm512_roundscale_ps(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m512i ty =
            _mm512_cvttps_epi32(_mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __mmask16 inside = _mm512_cmpge_epi32_mask(tx, zero) & _mm512_cmplt_epi32_mask(tx, texW) &
                                 _mm512_cmpge_epi32_mask(ty, zero) & _mm512_cmplt_epi32_mask(ty, texH);
        if (!AllActive(inside, active)) {
            sp.pfnFallback(sp.pContext, i, i + n);
            continue;
        }
        const int tx0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(tx));
        const int ty0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(ty));
        const auto* rowAt =
            reinterpret_cast<const std::uint32_t*>(sp.texture.pBits + ty0 * sp.texture.cbPitch) + tx0;
        if (sp.cbNextRowAhead != 0) {
            // Where the next row drawn reads: the lines these sixteen texels span (two at half
            // size), one texture row or more below. A fixed distance ahead in memory would run
            // into the rows in between at the end of each row, which a minified layer skips.
            const auto ahead = reinterpret_cast<std::intptr_t>(rowAt) + sp.cbNextRowAhead;
            _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
        } else {
            PrefetchTexture(rowAt);
        }
        const __m512i rel = _mm512_sub_epi32(tx, _mm512_set1_epi32(tx0));
        const __mmask16 sameRow = _mm512_cmpeq_epi32_mask(ty, _mm512_set1_epi32(ty0));
        const __mmask16 within16 =
            _mm512_cmpge_epi32_mask(rel, zero) & _mm512_cmplt_epi32_mask(rel, _mm512_set1_epi32(16));
        const __mmask16 within32 =
            _mm512_cmpge_epi32_mask(rel, zero) & _mm512_cmplt_epi32_mask(rel, _mm512_set1_epi32(32));
        __m512i texel;
        if (AllActive(sameRow & within16, active) && tx0 + 16 <= sp.texture.nWidth) {
            texel = _mm512_permutexvar_epi32(rel, _mm512_loadu_si512(rowAt));
        } else if (AllActive(sameRow & within32, active) && tx0 + 32 <= sp.texture.nWidth) {
            texel = _mm512_permutex2var_epi32(_mm512_loadu_si512(rowAt), rel, _mm512_loadu_si512(rowAt + 16));
        } else {
            const __m512i offset = _mm512_add_epi32(_mm512_mullo_epi32(ty, pitch), _mm512_slli_epi32(tx, 2));
            texel = _mm512_mask_i32gather_epi32(zero, active, offset, sp.texture.pBits, 1);
        }
        const __m512i old = !RowCopies(kRow) ? _mm512_maskz_loadu_epi32(active, pDstRow + i) : zero;
        _mm512_mask_storeu_epi32(pDstRow + i, active,
                                 Shade<kRow>(texel, old, alpha, colour, sp.nAlpha != 255));
    }
}

// (a x (256 - w) + b x w + 128) >> 8 on 16-bit lanes, as the AVX2 MixTexels.
ORVALEN_AVX512 inline __m512i MixTexels(__m512i a, __m512i b, __m512i w)
{
    const __m512i x = _mm512_add_epi16(_mm512_mullo_epi16(a, _mm512_sub_epi16(_mm512_set1_epi16(256), w)),
                                       _mm512_mullo_epi16(b, w));
    return _mm512_srli_epi16(_mm512_add_epi16(x, _mm512_set1_epi16(128)), 8);
}

// The bilinear loop of an affine triangle: the taps of SampleTexture (raster_shading.cpp) for
// sixteen pixels, mixed in its integer steps. Taps of one texture row within 32 texels of the
// first (a scale down to one half) come from two loads and two permutes a row; others are
// gathered; a group with a tap outside the texture goes to the reference code.
template <int kRow>
ORVALEN_AVX512 void BilinearColour(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow,
                                   std::uint16_t*)
{
    const __m512 as = _mm512_set1_ps(sp.fAs), rs = _mm512_set1_ps(sp.row.s);
    const __m512 at = _mm512_set1_ps(sp.fAt), rt = _mm512_set1_ps(sp.row.t);
    const __m512 r = _mm512_set1_ps(1.0f / sp.row.q);
    const __m512 half = _mm512_set1_ps(0.5f), scale = _mm512_set1_ps(256.0f);
    const __m512i lastX = _mm512_set1_epi32(sp.texture.nWidth - 1),
                  lastY = _mm512_set1_epi32(sp.texture.nHeight - 1);
    const __m512i pitch = _mm512_set1_epi32(static_cast<int>(sp.texture.cbPitch));
    const __m512i alpha = _mm512_set1_epi16(static_cast<short>(sp.nAlpha));
    const __m512i colour = _mm512_set1_epi64(static_cast<long long>(RoundedColourLanes(sp.crModulate)));
    const __m512 iotaF = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    for (int i = x0; i < x1; i += 16) {
        const int n = x1 - i < 16 ? x1 - i : 16;
        const __mmask16 active = FirstLanes(n);
        const __m512 px = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(i) + 0.5f), iotaF);
        const __m512 su = _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(as, px), rs), r), half);
        const __m512 sv = _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(at, px), rt), r), half);
        const __m512 fu = _mm512_roundscale_ps(su, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512 fv = _mm512_roundscale_ps(sv, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512i tx = _mm512_cvttps_epi32(fu), ty = _mm512_cvttps_epi32(fv);
        const __mmask16 inside = _mm512_cmpge_epi32_mask(tx, zero) & _mm512_cmplt_epi32_mask(tx, lastX) &
                                 _mm512_cmpge_epi32_mask(ty, zero) & _mm512_cmplt_epi32_mask(ty, lastY);
        if (!AllActive(inside, active)) {
            sp.pfnFallback(sp.pContext, i, i + n);
            continue;
        }
        const __m512i wu = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(su, fu), scale));
        const __m512i wv = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(sv, fv), scale));
        const int tx0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(tx));
        const int ty0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(ty));
        const __m512i rel = _mm512_sub_epi32(tx, _mm512_set1_epi32(tx0));
        const __mmask16 window = _mm512_cmpeq_epi32_mask(ty, _mm512_set1_epi32(ty0)) &
                                 _mm512_cmpge_epi32_mask(rel, zero) &
                                 _mm512_cmplt_epi32_mask(rel, _mm512_set1_epi32(31));
        __m512i t00, t10, t01, t11;
        if (AllActive(window, active) && tx0 + 32 <= sp.texture.nWidth) {
            const auto* row0 =
                reinterpret_cast<const std::uint32_t*>(sp.texture.pBits + ty0 * sp.texture.cbPitch) + tx0;
            const auto* row1 = reinterpret_cast<const std::uint32_t*>(
                reinterpret_cast<const std::uint8_t*>(row0) + sp.texture.cbPitch);
            PrefetchTexture(row1);
            const __m512i a0 = _mm512_loadu_si512(row0), b0 = _mm512_loadu_si512(row0 + 16);
            const __m512i a1 = _mm512_loadu_si512(row1), b1 = _mm512_loadu_si512(row1 + 16);
            const __m512i next = _mm512_add_epi32(rel, one);
            t00 = _mm512_permutex2var_epi32(a0, rel, b0);
            t10 = _mm512_permutex2var_epi32(a0, next, b0);
            t01 = _mm512_permutex2var_epi32(a1, rel, b1);
            t11 = _mm512_permutex2var_epi32(a1, next, b1);
        } else {
            const __m512i offset = _mm512_add_epi32(_mm512_mullo_epi32(ty, pitch), _mm512_slli_epi32(tx, 2));
            const std::uint8_t* base = sp.texture.pBits;
            t00 = _mm512_mask_i32gather_epi32(zero, active, offset, base, 1);
            t10 = _mm512_mask_i32gather_epi32(zero, active, offset, base + 4, 1);
            t01 = _mm512_mask_i32gather_epi32(zero, active, offset, base + sp.texture.cbPitch, 1);
            t11 = _mm512_mask_i32gather_epi32(zero, active, offset, base + sp.texture.cbPitch + 4, 1);
        }
        const __m512i wuPair = _mm512_or_si512(wu, _mm512_slli_epi32(wu, 16));
        const __m512i wvPair = _mm512_or_si512(wv, _mm512_slli_epi32(wv, 16));
        const __m512i wuLo = _mm512_unpacklo_epi32(wuPair, wuPair),
                      wuHi = _mm512_unpackhi_epi32(wuPair, wuPair);
        const __m512i wvLo = _mm512_unpacklo_epi32(wvPair, wvPair),
                      wvHi = _mm512_unpackhi_epi32(wvPair, wvPair);
        const __m512i lo = MixTexels(
            MixTexels(_mm512_unpacklo_epi8(t00, zero), _mm512_unpacklo_epi8(t10, zero), wuLo),
            MixTexels(_mm512_unpacklo_epi8(t01, zero), _mm512_unpacklo_epi8(t11, zero), wuLo), wvLo);
        const __m512i hi = MixTexels(
            MixTexels(_mm512_unpackhi_epi8(t00, zero), _mm512_unpackhi_epi8(t10, zero), wuHi),
            MixTexels(_mm512_unpackhi_epi8(t01, zero), _mm512_unpackhi_epi8(t11, zero), wuHi), wvHi);
        const __m512i texel = _mm512_packus_epi16(lo, hi);
        const __m512i old = !RowCopies(kRow) ? _mm512_maskz_loadu_epi32(active, pDstRow + i) : zero;
        _mm512_mask_storeu_epi32(pDstRow + i, active,
                                 Shade<kRow>(texel, old, alpha, colour, sp.nAlpha != 255));
    }
}

// The loops of every row of the table, by row.
template <std::size_t... kRows>
constexpr auto DirectLoops(std::index_sequence<kRows...>)
{
    return std::array<SpanParams::SpanFn, sizeof...(kRows)>{
        &DirectColour<NearestTwin(static_cast<int>(kRows))>...};
}
template <std::size_t... kRows>
constexpr auto AffineLoops(std::index_sequence<kRows...>)
{
    return std::array<SpanParams::SpanFn, sizeof...(kRows)>{
        (kSpanRows[kRows].bLinear ? &BilinearColour<static_cast<int>(kRows)>
                                  : &AffineColour<static_cast<int>(kRows)>)...};
}

}  // namespace

bool HaveAvx512Spans()
{
    static const bool s_bAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return s_bAvx512;
}

void PrepareSpanAvx512(SpanParams& sp)
{
    const SpanParams::SpanFn avx2Direct = sp.pfnColourDirect, avx2General = sp.pfnColourGeneral;
    static constexpr auto kDirect = DirectLoops(std::make_index_sequence<kSpanRowCount>{});
    static constexpr auto kAffine = AffineLoops(std::make_index_sequence<kSpanRowCount>{});
    sp.pfnColourDirect = kDirect[static_cast<std::size_t>(sp.nRow)];
    // A bilinear row's direct loop copies texels: it runs only where they are sampled at their
    // centres (DirectApplies).
    if (sp.bAffine) sp.pfnColourGeneral = kAffine[static_cast<std::size_t>(sp.nRow)];
    // Without a depth test to make, the loops with depth are the colour loops.
    if (sp.pfnDirect == avx2Direct) sp.pfnDirect = sp.pfnColourDirect;
    if (sp.pfnGeneral == avx2General) sp.pfnGeneral = sp.pfnColourGeneral;
}

}  // namespace orvalen::d3d9
