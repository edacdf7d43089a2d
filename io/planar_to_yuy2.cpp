#include "io/planar_to_yuy2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One row: width / 2 pairs of luma bytes, each with its U and V.
template <bool bStream>
void InterleaveRow(const std::uint8_t* pY, const std::uint8_t* pU, const std::uint8_t* pV, std::uint8_t* pOut,
                   int nPairs)
{
    int i = 0;
#if defined(__SSE2__)
    auto store = [](__m128i* p, __m128i v) {
        if constexpr (bStream)
            _mm_stream_si128(p, v);
        else
            _mm_storeu_si128(p, v);
    };
    // 16 pairs at a time: U and V interleaved into UV pairs, then luma interleaved with those,
    // Y0 U0 Y1 V0 ... (x86-64 always has SSE2).
    for (; i + 16 <= nPairs; i += 16) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pU + i));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pV + i));
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pY + 2 * i));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pY + 2 * i + 16));
        const __m128i uvLo = _mm_unpacklo_epi8(u, v);
        const __m128i uvHi = _mm_unpackhi_epi8(u, v);
        auto* out = reinterpret_cast<__m128i*>(pOut + 4 * i);
        store(out + 0, _mm_unpacklo_epi8(y0, uvLo));
        store(out + 1, _mm_unpackhi_epi8(y0, uvLo));
        store(out + 2, _mm_unpacklo_epi8(y1, uvHi));
        store(out + 3, _mm_unpackhi_epi8(y1, uvHi));
    }
#endif
    for (; i < nPairs; ++i) {
        pOut[4 * i + 0] = pY[2 * i];
        pOut[4 * i + 1] = pU[i];
        pOut[4 * i + 2] = pY[2 * i + 1];
        pOut[4 * i + 3] = pV[i];
    }
}

}  // namespace

void PlanarYuv420ToYuy2(const PlanarYuv420& src, std::uint8_t* pDest, int width, int height)
{
    const int nPairs = width / 2;
    const auto cbRow = static_cast<std::ptrdiff_t>(width) * 2;
#if defined(__SSE2__)
    // A frame is far larger than the caches and is read again only when its turn comes: stores
    // that bypass the cache save reading the destination in first. They need 16-byte aligned
    // rows.
    const bool bStream = reinterpret_cast<std::uintptr_t>(pDest) % 16 == 0 && cbRow % 16 == 0;
#else
    const bool bStream = false;
#endif
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t chromaRow = y / 2;
        const std::uint8_t* pY = src.pY + y * src.nStrideY;
        const std::uint8_t* pU = src.pU + chromaRow * src.nStrideU;
        const std::uint8_t* pV = src.pV + chromaRow * src.nStrideV;
        if (bStream)
            InterleaveRow<true>(pY, pU, pV, pDest + y * cbRow, nPairs);
        else
            InterleaveRow<false>(pY, pU, pV, pDest + y * cbRow, nPairs);
    }
#if defined(__SSE2__)
    if (bStream) _mm_sfence();  // the streamed stores reach memory before anyone reads the frame
#endif
}
