// The AVX2 span loop of the rasteriser: eight pixels at a time for the common case of a textured
// triangle of one colour, copied or blended with source alpha, with or without a depth test.
// Internal to platform/d3d9. It computes every value with the same float operations as the
// reference pixel loop (rasterizer.cpp), so the bytes it writes are the same.
#pragma once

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
    bool bBlend = false;                   // SRCALPHA / INVSRCALPHA, else a copy
    unsigned nAlpha = 255;
    bool bAffine = false;  // 1/w constant: no divide per pixel
    // Draws pixels [i0, i1) of the row the reference way; used for groups the loop cannot take
    // (texels that wrap).
    void (*pfnFallback)(void* pContext, int i0, int i1) = nullptr;
    void* pContext = nullptr;
    // The loops for this state, chosen once per triangle by PrepareSpanAvx2.
    using SpanFn = void (*)(const SpanParams&, int, int, std::uint32_t*, std::uint16_t*);
    SpanFn pfnDirect = nullptr;
    SpanFn pfnGeneral = nullptr;
    SpanFn pfnColourDirect = nullptr;  // the same without depth: for spans whose test is decided
    SpanFn pfnColourGeneral = nullptr;
};

// Whether this CPU runs the AVX2 loop.
bool HaveAvx2();

// Chooses the loops for the state in sp (after its other fields are set).
void PrepareSpanAvx2(SpanParams& sp, bool hasDepth);

// Draws whole groups of eight pixels from x0 on and returns where it stopped (< 8 pixels before
// x1 are left to the caller).
int DrawSpanAvx2(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow, std::uint16_t* pDepthRow);

// Draws x0..x1 as DrawSpanAvx2 does, without looking at depth: for pixels whose depth test the
// caller has already passed.
void DrawSpanColourAvx2(const SpanParams& sp, int x0, int x1, std::uint32_t* pDstRow);

}  // namespace orvalen::d3d9
