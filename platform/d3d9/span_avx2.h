// The SIMD span loops of the rasteriser for the common case of a textured triangle of one colour,
// copied or blended with source alpha, with or without a depth test: AVX2 (eight pixels at a
// time, span_avx2.cpp) and SSE2 (four at a time, span_sse2.cpp, which every x86-64 CPU runs).
// Internal to platform/d3d9. Both compute every value with the same float operations as the
// reference pixel loop (raster_shading.cpp), so the bytes they write are the same.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/d3d9/rasterizer.h"

namespace orvalen::d3d9 {

struct SpanParams {
    RasterTexture texture;
    float fAz = 0, fAq = 0, fAs = 0, fAt = 0;  // x gradients of depth, 1/w, s and t
    struct {
        float z, q, s, t;
    } row{};  // the planes' row constants
    bool bDepthTest = false;
    bool bDepthWrite = false;
    DWORD dwDepthFunc = D3DCMP_LESSEQUAL;  // LESSEQUAL, LESS or ALWAYS
    int nRow = 0;                          // the row of kSpanRows (span_table.h) drawn
    bool bLinear = false;                  // the row samples bilinear
    unsigned nAlpha = 255;
    D3DCOLOR crModulate = 0xFFFFFFFF;  // the diffuse colour a modulated row multiplies by  // the constant
                                       // alpha (times the texel's own, for a row that reads it)
    bool bAffine = false;              // 1/w constant: no divide per pixel
    // For prefetching only: bytes from a texel to the one below it that the next row drawn reads
    // (rows are drawn in the order that reads the texture forwards), or 0 when not known.
    std::int64_t cbNextRowAhead = 0;
    // Draws pixels [i0, i1) of the row the reference way; used for groups the loop cannot take
    // (texels that wrap).
    void (*pfnFallback)(void* pContext, int i0, int i1) = nullptr;
    void* pContext = nullptr;
    // The loops for this state, chosen once per triangle by PrepareSpanAvx2 or PrepareSpanSse2.
    using SpanFn = void (*)(const SpanParams&, int, int, std::uint32_t*, std::uint16_t*);
    SpanFn pfnDirect = nullptr;
    SpanFn pfnGeneral = nullptr;
    SpanFn pfnColourDirect = nullptr;  // the same without depth: for spans whose test is decided
    SpanFn pfnColourGeneral = nullptr;
};

// The diffuse colour's blue, green and red, and 255, in four 16-bit lanes: what a modulated row
// multiplies a pixel's unpacked channels by.
inline std::uint64_t ColourLanes(D3DCOLOR colour)
{
    return (colour & 0xFF) | ((colour >> 8) & 0xFF) << 16 | std::uint64_t{(colour >> 16) & 0xFF} << 32 |
           std::uint64_t{255} << 48;
}

// The diffuse colour's blue, green and red, and 255, in four 16-bit lanes as multipliers M of
// _mm*_mulhrs_epi16, which gives (x M + 16384) >> 15: for each byte c one M makes that equal
// Div255Round(x c) for every x in 0..255, so a modulated row takes its rounded product in one
// multiply (span_avx2.cpp finds them).
std::uint64_t RoundedColourLanes(D3DCOLOR colour);

// Whether this CPU runs the AVX2 loops, and the AVX-512 (F, BW) forms of the colour loops
// (span_avx512.cpp).
bool HaveAvx2();
bool HaveAvx512Spans();

// Choose the loops for the state in sp (after its other fields are set).
void PrepareSpanAvx2(SpanParams& sp, bool hasDepth);
void PrepareSpanSse2(SpanParams& sp, bool hasDepth);
// After PrepareSpanAvx2: the AVX-512 forms of the loops without a per-pixel depth test.
void PrepareSpanAvx512(SpanParams& sp);

// The direct loop applies when the float arithmetic of the general loop is exact: r = 1,
// u = 1 * px + Rs with Rs a whole number (px + Rs exact below 2^22), v = 0 * px + Rt, and every
// texel of the span inside the texture. floor(Rt) lies in [0, height) exactly when Rt does.
inline bool DirectApplies(const SpanParams& sp, int x0, int x1)
{
    if (!sp.bAffine || sp.fAs != 1.0f || sp.fAt != 0.0f || sp.row.q != 1.0f) return false;
    const float s = sp.row.s, t = sp.row.t;
    if (!(s > -4194304.0f && s < 4194304.0f) || !(t >= 0.0f && t < static_cast<float>(sp.texture.nHeight)))
        return false;
    // Bilinear at a texel's centre weighs the texel alone: u sits on centres when s is whole,
    // v only when t is half-way.
    if (sp.bLinear && t - std::floor(t) != 0.5f) return false;
    const int shift = static_cast<int>(s);
    return static_cast<float>(shift) == s && x0 + shift >= 0 && x1 - 1 + shift < sp.texture.nWidth &&
           x1 < 4194304;
}

// Draws pixels x0..x1 of the row with the loops chosen (pixels a loop cannot take go to
// pfnFallback) and returns x1.
inline int DrawSpan(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow, std::uint16_t* pDepthRow)
{
    (DirectApplies(sp, x0, x1) ? sp.pfnDirect : sp.pfnGeneral)(sp, x0, x1, pDstRow, pDepthRow);
    return x1;
}

// Draws x0..x1 as DrawSpan does, without looking at depth: for pixels whose depth test the
// caller has already passed.
inline void DrawSpanColour(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow)
{
    (DirectApplies(sp, x0, x1) ? sp.pfnColourDirect : sp.pfnColourGeneral)(sp, x0, x1, pDstRow, nullptr);
}

}  // namespace orvalen::d3d9
