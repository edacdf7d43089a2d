#include <emmintrin.h>

#include <cstring>

#include "platform/d3d9/span_avx2.h"

// SSE2 is part of x86-64 itself: these loops need no check of the CPU. They follow the AVX2
// loops four pixels at a time; the last one to three pixels of a span go to the reference code.
namespace orvalen::d3d9 {
namespace {

enum class TexPath { kAffine, kPerspective, kDirect };

// new x a + old x (255 - a) rounded: ((x + 128) * 257) >> 16 on 16-bit lanes, as Div255Round.
inline __m128i Blend16(__m128i s, __m128i o, __m128i alpha, __m128i invAlpha)
{
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, alpha), _mm_mullo_epi16(o, invAlpha));
    return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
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

struct SpanConsts {
    __m128 az, rz, aq, rq, as, rs, at, rt, rAffine;
    __m128i flatDepth;  // the depth of a flat span, four 32-bit lanes
    __m128i texW, texH;
    __m128i alpha, invAlpha;
    const std::uint8_t* pTexBits;
    std::int64_t cbPitch;
    const int* pDirect;
};

// Four pixels from i, all inside the span. Returns false when they must be drawn by the
// reference code (texels that wrap).
template <bool kBlend, DWORD kDepthFunc, bool kDepthWrite, TexPath kTex, bool kFlatDepth>
inline __attribute__((always_inline)) bool Group(const SpanConsts& c, int i, std::uint32_t* pDstRow,
                                                 std::uint16_t* pDepthRow)
{
    constexpr bool kDepthTest = kDepthFunc != 0;
    const __m128i minusOne = _mm_set1_epi32(-1);
    const __m128 px = _mm_add_ps(_mm_set1_ps(static_cast<float>(i) + 0.5f), _mm_setr_ps(0, 1, 2, 3));

    __m128i pass = minusOne, d = c.flatDepth, old = _mm_setzero_si128();
    if constexpr (kDepthTest || kDepthWrite) {
        if constexpr (!kFlatDepth) d = Depth32(_mm_add_ps(_mm_mul_ps(c.az, px), c.rz));
        old = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pDepthRow + i)),
                                 _mm_setzero_si128());
        if constexpr (kDepthTest) {
            // Lanes hold 0..65535, so signed compares are exact.
            pass = kDepthFunc == D3DCMP_LESS ? _mm_cmpgt_epi32(old, d)
                                             : _mm_xor_si128(_mm_cmpgt_epi32(d, old), minusOne);
            if (_mm_movemask_epi8(pass) == 0) return true;
        }
    }

    __m128i texel;
    if constexpr (kTex == TexPath::kDirect) {
        texel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.pDirect + i));
    } else {
        __m128 r;
        if constexpr (kTex == TexPath::kPerspective) {
            r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_mul_ps(c.aq, px), c.rq));
        } else {
            r = c.rAffine;
        }
        const __m128 u = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c.as, px), c.rs), r);
        const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c.at, px), c.rt), r);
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

    std::uint32_t* dst = pDstRow + i;
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i out;
    if constexpr (kBlend || kDepthTest) old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    if constexpr (kBlend) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo =
            Blend16(_mm_unpacklo_epi8(texel, zero), _mm_unpacklo_epi8(old, zero), c.alpha, c.invAlpha);
        const __m128i hi =
            Blend16(_mm_unpackhi_epi8(texel, zero), _mm_unpackhi_epi8(old, zero), c.alpha, c.invAlpha);
        out = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
    } else {
        out = _mm_or_si128(texel, opaque);
    }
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

template <bool kBlend, DWORD kDepthFunc, bool kDepthWrite, TexPath kTex, bool kFlatDepth>
inline __attribute__((always_inline)) void Groups(const SpanParams& sp, const SpanConsts& c, int x0, int x1,
                                                  std::uint32_t* pDstRow, std::uint16_t* pDepthRow)
{
    int i = x0;
    for (; i + 4 <= x1; i += 4)
        if (!Group<kBlend, kDepthFunc, kDepthWrite, kTex, kFlatDepth>(c, i, pDstRow, pDepthRow))
            sp.pfnFallback(sp.pContext, i, i + 4);
    if (i < x1) sp.pfnFallback(sp.pContext, i, x1);
}

template <bool kBlend, DWORD kDepthFunc, bool kDepthWrite, TexPath kTex>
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
    c.invAlpha = _mm_set1_epi16(static_cast<short>(255 - sp.nAlpha));
    c.pTexBits = sp.texture.pBits;
    c.cbPitch = sp.texture.cbPitch;
    c.pDirect = nullptr;
    if constexpr (kTex == TexPath::kDirect) {
        const std::uint8_t* row =
            sp.texture.pBits + static_cast<std::int64_t>(sp.row.t) * sp.texture.cbPitch;  // t >= 0: floor
        c.pDirect = reinterpret_cast<const int*>(row) + static_cast<int>(sp.row.s);
    }
    if (sp.fAz == 0.0f)
        Groups<kBlend, kDepthFunc, kDepthWrite, kTex, true>(sp, c, x0, x1, pDstRow, pDepthRow);
    else
        Groups<kBlend, kDepthFunc, kDepthWrite, kTex, false>(sp, c, x0, x1, pDstRow, pDepthRow);
}

template <bool kBlend, DWORD kDepthFunc, bool kDepthWrite>
void PickTex(SpanParams& sp)
{
    sp.pfnDirect = &SpanLoop<kBlend, kDepthFunc, kDepthWrite, TexPath::kDirect>;
    sp.pfnGeneral = sp.bAffine ? &SpanLoop<kBlend, kDepthFunc, kDepthWrite, TexPath::kAffine>
                               : &SpanLoop<kBlend, kDepthFunc, kDepthWrite, TexPath::kPerspective>;
}

template <bool kBlend>
void PickDepth(SpanParams& sp, DWORD func, bool write)
{
    switch (func) {
        case D3DCMP_LESSEQUAL:
            write ? PickTex<kBlend, D3DCMP_LESSEQUAL, true>(sp)
                  : PickTex<kBlend, D3DCMP_LESSEQUAL, false>(sp);
            break;
        case D3DCMP_LESS:
            write ? PickTex<kBlend, D3DCMP_LESS, true>(sp) : PickTex<kBlend, D3DCMP_LESS, false>(sp);
            break;
        default:
            write ? PickTex<kBlend, 0, true>(sp) : PickTex<kBlend, 0, false>(sp);
            break;
    }
}

template <bool kBlend>
void Pick(SpanParams& sp, DWORD func, bool write)
{
    PickTex<kBlend, 0, false>(sp);
    sp.pfnColourDirect = sp.pfnDirect;
    sp.pfnColourGeneral = sp.pfnGeneral;
    PickDepth<kBlend>(sp, func, write);
}

}  // namespace

void PrepareSpanSse2(SpanParams& sp, bool hasDepth)
{
    const bool test = sp.bDepthTest && hasDepth;
    const DWORD func = test && sp.dwDepthFunc != D3DCMP_ALWAYS ? sp.dwDepthFunc : 0;
    const bool write = test && sp.bDepthWrite;
    sp.bBlend ? Pick<true>(sp, func, write) : Pick<false>(sp, func, write);
}

}  // namespace orvalen::d3d9
