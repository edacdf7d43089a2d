#include "platform/d3d9/span_avx2.h"

#include <immintrin.h>

namespace orvalen::d3d9 {

namespace {

// new x a + old x (255 - a), rounded: (x + 128 + ((x + 128) >> 8)) >> 8 on 16-bit lanes, the
// same exact division by 255 as Div255Round.
__attribute__((target("avx2"))) inline __m256i Blend16(__m256i s, __m256i o, __m256i alpha, __m256i invAlpha)
{
    __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s, alpha), _mm256_mullo_epi16(o, invAlpha));
    x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

}  // namespace

bool HaveAvx2()
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2;
}

__attribute__((target("avx2"))) int DrawSpanAvx2(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow,
                                                 std::uint16_t* pDepthRow)
{
    const __m256 iota = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i iotaI = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 depthScale = _mm256_set1_ps(65535.0f);
    const __m256 az = _mm256_set1_ps(sp.fAz), rz = _mm256_set1_ps(sp.row.z);
    const __m256 aq = _mm256_set1_ps(sp.fAq), rq = _mm256_set1_ps(sp.row.q);
    const __m256 as = _mm256_set1_ps(sp.fAs), rs = _mm256_set1_ps(sp.row.s);
    const __m256 at = _mm256_set1_ps(sp.fAt), rt = _mm256_set1_ps(sp.row.t);
    // 1/w is the row constant everywhere on an affine triangle: 0 * px + R is R.
    const __m256 rAffine = _mm256_set1_ps(1.0f / sp.row.q);
    const __m256i texW = _mm256_set1_epi32(sp.texture.nWidth);
    const __m256i texH = _mm256_set1_epi32(sp.texture.nHeight);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i pitch = _mm256_set1_epi32(static_cast<int>(sp.texture.cbPitch));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i alpha = _mm256_set1_epi16(static_cast<short>(sp.nAlpha));
    const __m256i invAlpha = _mm256_set1_epi16(static_cast<short>(255 - sp.nAlpha));
    const __m256i zeroI = _mm256_setzero_si256();
    const bool depthTest = sp.bDepthTest && pDepthRow && sp.dwDepthFunc != D3DCMP_ALWAYS;
    const bool depthWrite = sp.bDepthTest && sp.bDepthWrite && pDepthRow;
    const auto* texBase = reinterpret_cast<const int*>(sp.texture.pBits);

    int i = x0;
    for (; i + 8 <= x1; i += 8) {
        const __m256 px = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i) + 0.5f), iota);

        // Depth: round(clamp(z, 0, 1) * 65535), tested against the buffer.
        __m256 z = _mm256_add_ps(_mm256_mul_ps(az, px), rz);
        z = _mm256_min_ps(_mm256_max_ps(z, zero), one);
        const __m256i d = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(z, depthScale), half));
        __m256i mask = minusOne;
        __m256i oldDepth = zeroI;
        if (pDepthRow && sp.bDepthTest) {
            oldDepth =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pDepthRow + i)));
            if (depthTest) {
                mask = sp.dwDepthFunc == D3DCMP_LESS
                           ? _mm256_cmpgt_epi32(oldDepth, d)
                           : _mm256_xor_si256(_mm256_cmpgt_epi32(d, oldDepth), minusOne);
                if (_mm256_testz_si256(mask, mask)) continue;
            }
        }

        // Texel: floor(s / w-ish) as the reference does, gathered, or loaded when contiguous.
        const __m256 r = sp.bAffine ? rAffine : _mm256_div_ps(one, _mm256_add_ps(_mm256_mul_ps(aq, px), rq));
        const __m256 u = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(as, px), rs), r);
        const __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(at, px), rt), r);
        const __m256i tx = _mm256_cvttps_epi32(_mm256_floor_ps(u));
        const __m256i ty = _mm256_cvttps_epi32(_mm256_floor_ps(v));
        const __m256i inside = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(tx, minusOne), _mm256_cmpgt_epi32(texW, tx)),
            _mm256_and_si256(_mm256_cmpgt_epi32(ty, minusOne), _mm256_cmpgt_epi32(texH, ty)));
        if (_mm256_movemask_epi8(inside) != -1) {
            sp.pfnFallback(sp.pContext, i, i + 8);
            continue;
        }
        const int tx0 = _mm256_cvtsi256_si32(tx);
        const int ty0 = _mm256_cvtsi256_si32(ty);
        const __m256i runs =
            _mm256_and_si256(_mm256_cmpeq_epi32(tx, _mm256_add_epi32(_mm256_set1_epi32(tx0), iotaI)),
                             _mm256_cmpeq_epi32(ty, _mm256_set1_epi32(ty0)));
        __m256i texel;
        if (_mm256_movemask_epi8(runs) == -1) {
            texel = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(sp.texture.pBits + ty0 * sp.texture.cbPitch + tx0 * 4));
        } else {
            const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(ty, pitch), _mm256_slli_epi32(tx, 2));
            texel = _mm256_i32gather_epi32(texBase, offset, 1);
        }

        // Colour: the texel, or blended with the triangle's alpha.
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pDstRow + i));
        __m256i out;
        if (sp.bBlend) {
            const __m256i lo = Blend16(_mm256_unpacklo_epi8(texel, zeroI), _mm256_unpacklo_epi8(old, zeroI),
                                       alpha, invAlpha);
            const __m256i hi = Blend16(_mm256_unpackhi_epi8(texel, zeroI), _mm256_unpackhi_epi8(old, zeroI),
                                       alpha, invAlpha);
            out = _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
        } else {
            out = _mm256_or_si256(texel, opaque);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDstRow + i), _mm256_blendv_epi8(old, out, mask));
        if (depthWrite) {
            const __m256i newDepth = _mm256_blendv_epi8(oldDepth, d, mask);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(newDepth, newDepth), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pDepthRow + i), _mm256_castsi256_si128(packed));
        }
    }
    return i;
}

}  // namespace orvalen::d3d9
