#include "platform/d3d9/span_avx2.h"

#include <immintrin.h>

#include <cmath>

namespace orvalen::d3d9 {
namespace {

#define ORVALEN_AVX2 __attribute__((target("avx2")))

// How the texel of a pixel is found.
enum class TexPath {
    kAffine,       // 1/w constant: u = (As * px + Rs) * r with r fixed
    kPerspective,  // r = 1 / (Aq * px + Rq) for every pixel
    kDirect,       // u = px + Rs exactly, v constant: the row of the texture copied as it is
};

// new x a + old x (255 - a) rounded to the nearest of 0..255: ((x + 128) * 257) >> 16 on 16-bit
// lanes, which equals Div255Round(x) for every x up to 255 x 255.
ORVALEN_AVX2 inline __m256i Blend16(__m256i s, __m256i o, __m256i alpha, __m256i invAlpha)
{
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s, alpha), _mm256_mullo_epi16(o, invAlpha));
    return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

// round(clamp(z, 0, 1) * 65535) with the selects of the scalar code (NaN gives 0).
ORVALEN_AVX2 inline __m256i Depth16(__m256 z)
{
    const __m256 zc = _mm256_min_ps(_mm256_max_ps(z, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(zc, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
}

// Eight pixels at a time from x0 to x1; the last group is masked to the span's end. Every value
// is computed as ShadePixel computes it: the same float operations in the same order.
template <bool kBlend, bool kDepthTest, bool kDepthWrite, TexPath kTex>
ORVALEN_AVX2 void SpanLoop(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow,
                           std::uint16_t* pDepthRow)
{
    const __m256 iota = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i iotaI = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i zeroI = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256 az = _mm256_set1_ps(sp.fAz), rz = _mm256_set1_ps(sp.row.z);
    const bool flatDepth = sp.fAz == 0.0f;  // 0 * px + R is R: one depth for the whole span
    const __m256i flatD = Depth16(rz);
    const std::int64_t pitch = sp.texture.cbPitch;
    const std::uint8_t* texBits = sp.texture.pBits;

    // The direct path's texel row and column offset, fixed for the span.
    const std::uint8_t* directRow = nullptr;
    int directShift = 0;
    if constexpr (kTex == TexPath::kDirect) {
        directShift = static_cast<int>(sp.row.s);
        directRow = texBits + static_cast<std::int64_t>(std::floor(sp.row.t)) * pitch;
    }

    for (int i = x0; i < x1; i += 8) {
        const int n = x1 - i < 8 ? x1 - i : 8;
        const bool full = n == 8;
        const __m256i active = full ? minusOne : _mm256_cmpgt_epi32(_mm256_set1_epi32(n), iotaI);
        const __m256 px = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i) + 0.5f), iota);

        // Depth: round(clamp(z, 0, 1) * 65535), tested against the buffer.
        __m256i mask = active;
        __m256i d = flatD, oldDepth = zeroI;
        alignas(16) std::uint16_t depthLanes[8] = {};
        if constexpr (kDepthTest || kDepthWrite) {
            if (!flatDepth) d = Depth16(_mm256_add_ps(_mm256_mul_ps(az, px), rz));
            if (full) {
                oldDepth =
                    _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pDepthRow + i)));
            } else {
                for (int k = 0; k < n; ++k) depthLanes[k] = pDepthRow[i + k];
                oldDepth =
                    _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(depthLanes)));
            }
            if constexpr (kDepthTest) {
                const __m256i pass = sp.dwDepthFunc == D3DCMP_LESS
                                         ? _mm256_cmpgt_epi32(oldDepth, d)
                                         : _mm256_xor_si256(_mm256_cmpgt_epi32(d, oldDepth), minusOne);
                mask = _mm256_and_si256(mask, pass);
                if (_mm256_testz_si256(mask, mask)) continue;
            }
        }

        // Texel.
        __m256i texel;
        if constexpr (kTex == TexPath::kDirect) {
            const auto* p = reinterpret_cast<const int*>(directRow) + i + directShift;
            texel = full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                         : _mm256_maskload_epi32(p, active);
        } else {
            __m256 r;
            if constexpr (kTex == TexPath::kPerspective) {
                r = _mm256_div_ps(
                    _mm256_set1_ps(1.0f),
                    _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(sp.fAq), px), _mm256_set1_ps(sp.row.q)));
            } else {
                r = _mm256_set1_ps(1.0f / sp.row.q);
            }
            const __m256 u = _mm256_mul_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(sp.fAs), px), _mm256_set1_ps(sp.row.s)), r);
            const __m256 v = _mm256_mul_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(sp.fAt), px), _mm256_set1_ps(sp.row.t)), r);
            const __m256i tx = _mm256_cvttps_epi32(_mm256_floor_ps(u));
            const __m256i ty = _mm256_cvttps_epi32(_mm256_floor_ps(v));
            const __m256i inside = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(tx, minusOne),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(sp.texture.nWidth), tx)),
                _mm256_and_si256(_mm256_cmpgt_epi32(ty, minusOne),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(sp.texture.nHeight), ty)));
            // Texels that wrap are left to the reference code, lanes outside the span ignored.
            if (_mm256_movemask_epi8(_mm256_or_si256(inside, _mm256_xor_si256(active, minusOne))) != -1) {
                sp.pfnFallback(sp.pContext, i, i + n);
                continue;
            }
            const int tx0 = _mm256_cvtsi256_si32(tx);
            const int ty0 = _mm256_cvtsi256_si32(ty);
            const __m256i runs =
                _mm256_and_si256(_mm256_cmpeq_epi32(tx, _mm256_add_epi32(_mm256_set1_epi32(tx0), iotaI)),
                                 _mm256_cmpeq_epi32(ty, _mm256_set1_epi32(ty0)));
            if (full && _mm256_movemask_epi8(runs) == -1) {
                texel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texBits + ty0 * pitch + tx0 * 4));
            } else {
                const __m256i offset =
                    _mm256_add_epi32(_mm256_mullo_epi32(ty, _mm256_set1_epi32(static_cast<int>(pitch))),
                                     _mm256_slli_epi32(tx, 2));
                texel = _mm256_mask_i32gather_epi32(zeroI, reinterpret_cast<const int*>(texBits), offset,
                                                    active, 1);
            }
        }

        // Colour: the texel, or blended with the triangle's alpha; the target's X byte is 0xFF.
        std::uint32_t* dst = pDstRow + i;
        const __m256i old = full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst))
                                 : _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), active);
        __m256i out;
        if constexpr (kBlend) {
            const __m256i alpha = _mm256_set1_epi16(static_cast<short>(sp.nAlpha));
            const __m256i invAlpha = _mm256_set1_epi16(static_cast<short>(255 - sp.nAlpha));
            const __m256i lo = Blend16(_mm256_unpacklo_epi8(texel, zeroI), _mm256_unpacklo_epi8(old, zeroI),
                                       alpha, invAlpha);
            const __m256i hi = Blend16(_mm256_unpackhi_epi8(texel, zeroI), _mm256_unpackhi_epi8(old, zeroI),
                                       alpha, invAlpha);
            out = _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
        } else {
            out = _mm256_or_si256(texel, opaque);
        }
        if (full) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_blendv_epi8(old, out, mask));
        } else {
            _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), mask, out);
        }

        if constexpr (kDepthWrite) {
            const __m256i newDepth = _mm256_blendv_epi8(oldDepth, d, mask);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(newDepth, newDepth), 0x08);
            if (full) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pDepthRow + i), _mm256_castsi256_si128(packed));
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(depthLanes), _mm256_castsi256_si128(packed));
                for (int k = 0; k < n; ++k) pDepthRow[i + k] = depthLanes[k];
            }
        }
    }
}

using SpanFn = void (*)(const SpanParams&, int, int, std::uint32_t*, std::uint16_t*);

template <bool kBlend, bool kDepthTest, bool kDepthWrite>
SpanFn PickTex(TexPath tex)
{
    switch (tex) {
        case TexPath::kDirect:
            return &SpanLoop<kBlend, kDepthTest, kDepthWrite, TexPath::kDirect>;
        case TexPath::kPerspective:
            return &SpanLoop<kBlend, kDepthTest, kDepthWrite, TexPath::kPerspective>;
        default:
            return &SpanLoop<kBlend, kDepthTest, kDepthWrite, TexPath::kAffine>;
    }
}

template <bool kBlend>
SpanFn PickDepth(bool test, bool write, TexPath tex)
{
    if (test) return write ? PickTex<kBlend, true, true>(tex) : PickTex<kBlend, true, false>(tex);
    return write ? PickTex<kBlend, false, true>(tex) : PickTex<kBlend, false, false>(tex);
}

// The direct path applies when the float arithmetic of the general path is exact: r = 1,
// u = 1 * px + Rs with Rs a whole number (px + Rs exact below 2^22), v = 0 * px + Rt, and every
// texel of the span inside the texture.
bool DirectApplies(const SpanParams& sp, int x0, int x1)
{
    if (!sp.bAffine || sp.row.q != 1.0f || sp.fAs != 1.0f || sp.fAt != 0.0f) return false;
    const float s = sp.row.s;
    if (!(std::fabs(s) < 4194304.0f) || std::floor(s) != s) return false;
    const float ty = std::floor(sp.row.t);
    if (!(ty >= 0.0f && ty < static_cast<float>(sp.texture.nHeight))) return false;
    const std::int64_t first = x0 + static_cast<std::int64_t>(s);
    const std::int64_t last = x1 - 1 + static_cast<std::int64_t>(s);
    return first >= 0 && last < sp.texture.nWidth && x1 < 4194304;
}

}  // namespace

bool HaveAvx2()
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2;
}

int DrawSpanAvx2(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow, std::uint16_t* pDepthRow)
{
    const bool depthTest = sp.bDepthTest && pDepthRow && sp.dwDepthFunc != D3DCMP_ALWAYS;
    const bool depthWrite = sp.bDepthTest && sp.bDepthWrite && pDepthRow;
    const TexPath tex = DirectApplies(sp, x0, x1) ? TexPath::kDirect
                        : sp.bAffine              ? TexPath::kAffine
                                                  : TexPath::kPerspective;
    const SpanFn fn = sp.bBlend ? PickDepth<true>(depthTest, depthWrite, tex)
                                : PickDepth<false>(depthTest, depthWrite, tex);
    fn(sp, x0, x1, pDstRow, pDepthRow);
    return x1;
}

}  // namespace orvalen::d3d9
