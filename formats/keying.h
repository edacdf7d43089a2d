// Chroma and luma keys: a pass over a staging frame that makes the pixels the keys match
// transparent, by writing each pixel's fourth byte as its alpha.
//
// The settings are turned once into a KeyProgram of whole numbers; the pass is then exact integer
// arithmetic, the same bytes on every path (a plain reference, an SSE2, an AVX2 and an AVX-512
// kernel, chosen with the conversions' path: ActiveConversionPath). It allocates nothing, takes no lock and
// cannot fail.
//
// Per pixel, from its blue, green and red bytes B, G, R:
//  - chroma key: Cb = (128 B - 85 G - 43 R + 128) >> 8 and Cr = (128 R - 107 G - 21 B + 128) >> 8
//    (BT.601, full range, without the offset of 128, arithmetic shifts), d2 the squared distance
//    from the key colour's (Cb, Cr). With T = tolerance x 255 and O = (tolerance + softness) x 255,
//    both rounded, the pixel is transparent for d2 <= T^2 and kept from d2 >= O^2 on, alpha
//    ramping with d2 between: Ramp(d2 - T^2, O^2 - T^2).
//    Then spill, on every pixel the chroma key sees: the key colour's strongest channel c (green
//    first, then red, then blue on a tie) of the pixel is lowered by ((P_c - M) x S) >> 8 where it exceeds M,
//    the larger of the other two channels, and S = spill x 256 rounded.
//  - luma key: Y = (77 R + 150 G + 29 B) >> 8; with L, H and F the low and high thresholds and the
//    softness times 255, rounded, the pixel is kept for L <= Y <= H and its alpha is
//    255 - Ramp(L - Y, F) below L, 255 - Ramp(Y - H, F) above H.
//  Ramp(t, n) = 255 when t >= n, else (t x floor(255 x 65536 / n)) >> 16.
//  The pixel's alpha is then the product of what it had (255 for a picture without alpha) and the
//  keys' alphas, each product of two bytes x, y rounded as (x y + 128 + ((x y + 128) >> 8)) >> 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/types.h"

struct ChromaKeySettings {
    BOOL bEnable = FALSE;
    COLORREF crKey = 0x0000FF00;  // 0x00BBGGRR: green
    float fTolerance = 0.0f;      // 0 .. 1
    float fSoftness = 0.0f;       // 0 .. 1
    float fSpill = 0.0f;          // 0 .. 1
};

struct LumaKeySettings {
    BOOL bEnable = FALSE;
    float fLow = 0.0f;  // 0 .. 1, at most fHigh
    float fHigh = 1.0f;
    float fSoftness = 0.0f;
};

// The keys in whole numbers, as the pass uses them.
struct KeyProgram {
    bool bChroma = false;
    std::int32_t nKeyCb = 0;
    std::int32_t nKeyCr = 0;
    std::int32_t nInner2 = 0;        // T^2
    std::int32_t nChromaRange = 0;   // O^2 - T^2
    std::int32_t nChromaFactor = 0;  // floor(255 x 65536 / range), 0 for a range of 0
    int nSpillChannel = 1;           // 0 blue, 1 green, 2 red
    std::int32_t nSpill = 0;         // 0 .. 256
    bool bLuma = false;
    std::int32_t nLow = 0;
    std::int32_t nHigh = 255;
    std::int32_t nLumaSoft = 0;
    std::int32_t nLumaFactor = 0;

    bool Active() const { return bChroma || bLuma; }
};

// Settings whose values lie in their ranges (the control interface checks them).
KeyProgram MakeKeyProgram(const ChromaKeySettings& chroma, const LumaKeySettings& luma);

// Keys count pixels of four bytes in place. bPictureAlpha: the fourth byte is the picture's own
// alpha, which the keys multiply; otherwise it is taken as 255. Nothing for an inactive program.
void ApplyKeys(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha);

// The reference pass, the SSE2 pass, the AVX2 pass (only where the processor has AVX2) and the
// AVX-512 one (only where ProcessorHasAvx512Keys), for tests. ApplyKeys on the AVX2 path takes the AVX-512
// pass where the processor has it and the conversions may use AVX-512 (SetAvx512ForTesting).
void ApplyKeysReference(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha);
void ApplyKeysSse2(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha);
void ApplyKeysAvx2(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha);
void ApplyKeysAvx512(const KeyProgram& program, BYTE* pPixels, std::size_t count, bool bPictureAlpha);
bool ProcessorHasAvx512Keys();
