#include <emmintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "platform/d3d9/span_avx2.h"
#include "platform/d3d9/span_table.h"

// SSE2 is part of x86-64 itself: these loops need no check of the CPU. They follow the AVX2
// loops four pixels at a time; the last one to three pixels of a span go to the reference code.
namespace orvalen::d3d9 {
namespace {

enum class TexPath { kAffine, kPerspective, kDirect, kBilinearAffine, kBilinearPerspective };

constexpr bool IsBilinear(TexPath path)
{
    return path == TexPath::kBilinearAffine || path == TexPath::kBilinearPerspective;
}

// x / 255 rounded: ((x + 128) * 257) >> 16 on 16-bit lanes, as Div255Round, for x up to 255 x 255.
inline __m128i Div255(__m128i x)
{
    return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// A blend factor on 16-bit lanes of new (s), alpha (a) and old (d) channels.
template <DWORD kFactor>
inline __m128i Factor(__m128i s, __m128i a, __m128i d)
{
    const __m128i full = _mm_set1_epi16(255);
    switch (kFactor) {
        case D3DBLEND_ZERO:
        case D3DBLEND_INVDESTALPHA:
            return _mm_setzero_si128();
        case D3DBLEND_SRCCOLOR:
            return s;
        case D3DBLEND_INVSRCCOLOR:
            return _mm_sub_epi16(full, s);
        case D3DBLEND_SRCALPHA:
            return a;
        case D3DBLEND_INVSRCALPHA:
            return _mm_sub_epi16(full, a);
        case D3DBLEND_DESTCOLOR:
            return d;
        case D3DBLEND_INVDESTCOLOR:
            return _mm_sub_epi16(full, d);
        default:
            return full;  // ONE, DESTALPHA (the target reads alpha 1)
    }
}

// One row's blend of 16-bit channels, as the AVX2 BlendChannels. SSE2 has no unsigned 16-bit
// minimum: min(x, 65025) is x - max(x - 65025, 0).
template <int kRow>
inline __m128i BlendChannels(__m128i s, __m128i d, __m128i a)
{
    constexpr SpanKey k = kSpanRows[kRow];
    if constexpr (IsScreen(k))  // s + d - s d / 255, as the AVX2 BlendChannels
        return _mm_sub_epi16(_mm_add_epi16(s, d), Div255(_mm_mullo_epi16(s, d)));
    const __m128i ps = _mm_mullo_epi16(s, Factor<k.dwSrcBlend>(s, a, d));
    const __m128i pd = _mm_mullo_epi16(d, Factor<k.dwDestBlend>(s, a, d));
    if constexpr (k.dwBlendOp == D3DBLENDOP_SUBTRACT) return Div255(_mm_subs_epu16(ps, pd));
    if constexpr (k.dwBlendOp == D3DBLENDOP_REVSUBTRACT) return Div255(_mm_subs_epu16(pd, ps));
    const __m128i sum = _mm_adds_epu16(ps, pd);
    return Div255(_mm_sub_epi16(sum, _mm_subs_epu16(sum, _mm_set1_epi16(-511))));  // 65025
}

// Four texels blended onto four target pixels by row kRow, as the AVX2 BlendRow.
template <int kRow>
inline __m128i BlendRow(__m128i texel, __m128i old, __m128i alpha, __m128i colour)
{
    constexpr SpanKey k = kSpanRows[kRow];
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    if constexpr (!k.bBlend) {
        return _mm_or_si128(texel, opaque);
    } else if constexpr (k.dwBlendOp == D3DBLENDOP_MIN) {
        return _mm_or_si128(_mm_min_epu8(texel, old), opaque);
    } else if constexpr (k.dwBlendOp == D3DBLENDOP_MAX) {
        return _mm_or_si128(_mm_max_epu8(texel, old), opaque);
    } else {
        const __m128i zero = _mm_setzero_si128();
        __m128i sLo = _mm_unpacklo_epi8(texel, zero), sHi = _mm_unpackhi_epi8(texel, zero);
        if constexpr (k.bModulate) {
            sLo = Div255(_mm_mullo_epi16(sLo, colour));
            sHi = Div255(_mm_mullo_epi16(sHi, colour));
        }
        __m128i aLo = alpha, aHi = alpha;
        if constexpr (k.alpha == SpanAlpha::kTexture) {
            aLo = Div255(_mm_mullo_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xFF), 0xFF), alpha));
            aHi = Div255(_mm_mullo_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xFF), 0xFF), alpha));
        }
        if constexpr (AddsWholeTarget(k)) {  // as the AVX2 BlendRow
            const __m128i term =
                _mm_packus_epi16(Div255(_mm_mullo_epi16(sLo, Factor<k.dwSrcBlend>(sLo, aLo, zero))),
                                 Div255(_mm_mullo_epi16(sHi, Factor<k.dwSrcBlend>(sHi, aHi, zero))));
            return _mm_or_si128(
                k.dwBlendOp == D3DBLENDOP_ADD ? _mm_adds_epu8(old, term) : _mm_subs_epu8(old, term), opaque);
        }
        const __m128i lo = BlendChannels<kRow>(sLo, _mm_unpacklo_epi8(old, zero), aLo);
        const __m128i hi = BlendChannels<kRow>(sHi, _mm_unpackhi_epi8(old, zero), aHi);
        return _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
    }
}

// round(clamp(z, 0, 1) * 65535) in 32-bit lanes, with the selects of the scalar code (NaN: 0).
inline __m128i Depth32(__m128 z)
{
    const __m128 zc = _mm_min_ps(_mm_max_ps(z, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(zc, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f)));
}

// floor(x) as an integer wherever it fits; elsewhere a value outside every texture (the caller
// then leaves the group to the reference code, as the AVX2 loop does).
inline __m128i FloorToInt(__m128 x)
{
    const __m128i t = _mm_cvttps_epi32(x);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
}

// Four depths 0..65535 in 32-bit lanes to four 16-bit values in the low half.
inline __m128i Pack16(__m128i v)
{
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i p = _mm_packs_epi32(_mm_sub_epi32(v, bias), _mm_sub_epi32(v, bias));
    return _mm_add_epi16(p, _mm_set1_epi16(-32768));
}

// (a x (256 - w) + b x w + 128) >> 8 on 16-bit lanes, exact (see the AVX2 MixTexels).
inline __m128i MixTexels(__m128i a, __m128i b, __m128i w)
{
    const __m128i x =
        _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(256), w)), _mm_mullo_epi16(b, w));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_set1_epi16(128)), 8);
}

struct SpanConsts {
    __m128 az, rz, aq, rq, as, rs, at, rt, rAffine;
    __m128i flatDepth;  // the depth of a flat span, four 32-bit lanes
    __m128i texW, texH;
    __m128i alpha;
    __m128i colour;      // see the AVX2 SpanConsts
    __m128i depthBias;   // 1 for the depth function LESSEQUAL, 0 for LESS: d passes below old + bias
    __m128i alwaysPass;  // all ones for ALWAYS (a loop that tests depth then only writes it)
    bool bFlatDepth;     // 0 * px + R is R: one depth for the whole span
    const std::uint8_t* pTexBits;
    std::int64_t cbPitch;
    const int* pDirect;
    int nWidth, nHeight;
};

// The bilinear texels of four pixels at (u, v), as the AVX2 BilinearTexels; false when a tap
// lies outside the texture.
inline bool BilinearTexels(const SpanConsts& c, __m128 u, __m128 v, __m128i& texel)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 su = _mm_sub_ps(u, half), sv = _mm_sub_ps(v, half);
    const __m128i x0 = FloorToInt(su), y0 = FloorToInt(sv);
    const __m128i minusOne = _mm_set1_epi32(-1);
    const __m128i inside = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(x0, minusOne), _mm_cmpgt_epi32(_mm_set1_epi32(c.nWidth - 1), x0)),
        _mm_and_si128(_mm_cmpgt_epi32(y0, minusOne), _mm_cmpgt_epi32(_mm_set1_epi32(c.nHeight - 1), y0)));
    if (_mm_movemask_epi8(inside) != 0xFFFF) return false;
    const __m128 scale = _mm_set1_ps(256.0f);
    const __m128i wu = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(su, _mm_cvtepi32_ps(x0)), scale));
    const __m128i wv = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(sv, _mm_cvtepi32_ps(y0)), scale));
    alignas(16) int x[4], y[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(y), y0);
    alignas(16) std::uint32_t t[4][4];  // the taps (0,0), (1,0), (0,1), (1,1) of each pixel
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* p = c.pTexBits + y[k] * c.cbPitch + x[k] * 4;
        std::memcpy(&t[0][k], p, 4);
        std::memcpy(&t[1][k], p + 4, 4);
        std::memcpy(&t[2][k], p + c.cbPitch, 4);
        std::memcpy(&t[3][k], p + c.cbPitch + 4, 4);
    }
    __m128i tap[4];
    for (int n = 0; n < 4; ++n) tap[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(t[n]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i wu2 = _mm_or_si128(wu, _mm_slli_epi32(wu, 16)),
                  wv2 = _mm_or_si128(wv, _mm_slli_epi32(wv, 16));
    const __m128i wuLo = _mm_unpacklo_epi32(wu2, wu2), wuHi = _mm_unpackhi_epi32(wu2, wu2);
    const __m128i wvLo = _mm_unpacklo_epi32(wv2, wv2), wvHi = _mm_unpackhi_epi32(wv2, wv2);
    const __m128i lo =
        MixTexels(MixTexels(_mm_unpacklo_epi8(tap[0], zero), _mm_unpacklo_epi8(tap[1], zero), wuLo),
                  MixTexels(_mm_unpacklo_epi8(tap[2], zero), _mm_unpacklo_epi8(tap[3], zero), wuLo), wvLo);
    const __m128i hi =
        MixTexels(MixTexels(_mm_unpackhi_epi8(tap[0], zero), _mm_unpackhi_epi8(tap[1], zero), wuHi),
                  MixTexels(_mm_unpackhi_epi8(tap[2], zero), _mm_unpackhi_epi8(tap[3], zero), wuHi), wvHi);
    texel = _mm_packus_epi16(lo, hi);
    return true;
}

// Four pixels from i, all inside the span. Returns false when they must be drawn by the
// reference code (texels that wrap). With kDepthTest the depth function is LESSEQUAL, LESS or
// ALWAYS (c.depthBias, c.alwaysPass): one loop serves them all.
template <int kRow, bool kDepthTest, bool kDepthWrite, TexPath kTex>
inline __attribute__((always_inline)) bool Group(const SpanConsts& c, int i, std::uint32_t* pDstRow,
                                                 std::uint16_t* pDepthRow)
{
    const __m128i minusOne = _mm_set1_epi32(-1);
    const __m128 px = _mm_add_ps(_mm_set1_ps(static_cast<float>(i) + 0.5f), _mm_setr_ps(0, 1, 2, 3));

    __m128i pass = minusOne, d = c.flatDepth, old = _mm_setzero_si128();
    if constexpr (kDepthTest || kDepthWrite) {
        if (!c.bFlatDepth) d = Depth32(_mm_add_ps(_mm_mul_ps(c.az, px), c.rz));
        old = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pDepthRow + i)),
                                 _mm_setzero_si128());
        if constexpr (kDepthTest) {
            // Lanes hold 0..65535, so signed compares, and old + 1, are exact.
            pass = _mm_or_si128(_mm_cmpgt_epi32(_mm_add_epi32(old, c.depthBias), d), c.alwaysPass);
            if (_mm_movemask_epi8(pass) == 0) return true;
        }
    }

    __m128i texel;
    if constexpr (kTex == TexPath::kDirect) {
        texel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.pDirect + i));
    } else {
        __m128 r;
        if constexpr (kTex == TexPath::kPerspective || kTex == TexPath::kBilinearPerspective) {
            r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_mul_ps(c.aq, px), c.rq));
        } else {
            r = c.rAffine;
        }
        const __m128 u = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c.as, px), c.rs), r);
        const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c.at, px), c.rt), r);
        if constexpr (IsBilinear(kTex)) {
            if (!BilinearTexels(c, u, v, texel)) return false;
        } else {
            const __m128i tx = FloorToInt(u);
            const __m128i ty = FloorToInt(v);
            const __m128i inside =
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(tx, minusOne), _mm_cmpgt_epi32(c.texW, tx)),
                              _mm_and_si128(_mm_cmpgt_epi32(ty, minusOne), _mm_cmpgt_epi32(c.texH, ty)));
            if (_mm_movemask_epi8(inside) != 0xFFFF) return false;
            alignas(16) int x[4], y[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(x), tx);
            _mm_store_si128(reinterpret_cast<__m128i*>(y), ty);
            const std::uint8_t* row0 = c.pTexBits + y[0] * c.cbPitch;
            if (y[1] == y[0] && y[2] == y[0] && y[3] == y[0] && x[1] == x[0] + 1 && x[2] == x[0] + 2 &&
                x[3] == x[0] + 3) {
                texel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + x[0] * 4));
            } else {
                alignas(16) std::uint32_t t[4];
                for (int k = 0; k < 4; ++k) std::memcpy(&t[k], c.pTexBits + y[k] * c.cbPitch + x[k] * 4, 4);
                texel = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
            }
        }
    }

    std::uint32_t* dst = pDstRow + i;
    if constexpr (!RowCopies(kRow) || kDepthTest)
        old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    __m128i out = BlendRow<kRow>(texel, old, c.alpha, c.colour);
    if constexpr (kDepthTest) out = _mm_or_si128(_mm_and_si128(pass, out), _mm_andnot_si128(pass, old));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);

    if constexpr (kDepthWrite) {
        const __m128i old32 = _mm_unpacklo_epi16(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pDepthRow + i)), _mm_setzero_si128());
        const __m128i new32 =
            kDepthTest ? _mm_or_si128(_mm_and_si128(pass, d), _mm_andnot_si128(pass, old32)) : d;
        // Depths that stay as they were are not stored, so their cache line stays clean.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(new32, old32)) != 0xFFFF)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pDepthRow + i), Pack16(new32));
    }
    return true;
}

template <int kRow, bool kDepthTest, bool kDepthWrite, TexPath kTex>
inline __attribute__((always_inline)) void Groups(const SpanParams& sp, const SpanConsts& c, int x0, int x1,
                                                  std::uint32_t* pDstRow, std::uint16_t* pDepthRow)
{
    int i = x0;
    for (; i + 4 <= x1; i += 4)
        if (!Group<kRow, kDepthTest, kDepthWrite, kTex>(c, i, pDstRow, pDepthRow))
            sp.pfnFallback(sp.pContext, i, i + 4);
    if (i < x1) sp.pfnFallback(sp.pContext, i, x1);
}

template <int kRow, bool kDepthTest, bool kDepthWrite, TexPath kTex>
void SpanLoop(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow, std::uint16_t* pDepthRow)
{
    SpanConsts c;
    c.az = _mm_set1_ps(sp.fAz);
    c.rz = _mm_set1_ps(sp.row.z);
    c.aq = _mm_set1_ps(sp.fAq);
    c.rq = _mm_set1_ps(sp.row.q);
    c.as = _mm_set1_ps(sp.fAs);
    c.rs = _mm_set1_ps(sp.row.s);
    c.at = _mm_set1_ps(sp.fAt);
    c.rt = _mm_set1_ps(sp.row.t);
    c.rAffine = _mm_set1_ps(1.0f / sp.row.q);
    c.flatDepth = Depth32(c.rz);
    c.texW = _mm_set1_epi32(sp.texture.nWidth);
    c.texH = _mm_set1_epi32(sp.texture.nHeight);
    c.alpha = _mm_set1_epi16(static_cast<short>(sp.nAlpha));
    c.colour = _mm_set1_epi64x(static_cast<long long>(ColourLanes(sp.crModulate)));
    c.depthBias = _mm_set1_epi32(sp.dwDepthFunc == D3DCMP_LESS ? 0 : 1);
    c.alwaysPass = _mm_set1_epi32(sp.dwDepthFunc == D3DCMP_ALWAYS ? -1 : 0);
    c.bFlatDepth = sp.fAz == 0.0f;
    c.pTexBits = sp.texture.pBits;
    c.cbPitch = sp.texture.cbPitch;
    c.nWidth = sp.texture.nWidth;
    c.nHeight = sp.texture.nHeight;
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
    // A bilinear row shares the direct loop of its nearest twin, as in the AVX2 PickTex.
    sp.pfnDirect = &SpanLoop<NearestTwin(kRow), kDepthTest, kDepthWrite, TexPath::kDirect>;
    if constexpr (kSpanRows[kRow].bLinear)
        sp.pfnGeneral = sp.bAffine ? &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kBilinearAffine>
                                   : &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kBilinearPerspective>;
    else
        sp.pfnGeneral = sp.bAffine ? &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kAffine>
                                   : &SpanLoop<kRow, kDepthTest, kDepthWrite, TexPath::kPerspective>;
}

// The colour loops, then those for the depth state, as the AVX2 PickRow.
template <int kRow>
void Pick(SpanParams& sp, bool test, bool write)
{
    PickTex<kRow, false, false>(sp);
    sp.pfnColourDirect = sp.pfnDirect;
    sp.pfnColourGeneral = sp.pfnGeneral;
    if (write)
        PickTex<kRow, true, true>(sp);
    else if (test)
        PickTex<kRow, true, false>(sp);
}

// Pick for every row of the table, by row.
template <std::size_t... kRows>
constexpr auto MakePickers(std::index_sequence<kRows...>)
{
    return std::array{&Pick<static_cast<int>(kRows)>...};
}

}  // namespace

void PrepareSpanSse2(SpanParams& sp, bool hasDepth)
{
    const bool test = sp.bDepthTest && hasDepth;
    const bool write = test && sp.bDepthWrite;
    static constexpr auto kPickers = MakePickers(std::make_index_sequence<kSpanRowCount>{});
    kPickers[static_cast<std::size_t>(sp.nRow)](sp, test && sp.dwDepthFunc != D3DCMP_ALWAYS, write);
}

}  // namespace orvalen::d3d9
