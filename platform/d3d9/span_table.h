// The fast paths of the rasteriser as one table: each row names the state it draws (blending on
// or off, the blend factors and operation, where alpha comes from, the filter) and the SIMD
// span loops of every instruction set are built from the rows, a loop per row; a state that no
// row names is drawn by the reference pixel loop, the table's last row. Internal to
// platform/d3d9.
//
// Every row computes each channel exactly as the reference does (BlendChannel in
// rasterizer.cpp): both products in 0..255 x 255, combined by the operation, clamped to
// 0..255 x 255 and divided by 255 rounding to nearest. ORVALEN_NO_FAST_PATHS=1 in the
// environment (or ORVALEN_NO_SIMD=1) leaves every draw to the reference row.
#pragma once

#include <cstddef>

#include "platform/d3d9/d3d9.h"

namespace orvalen::d3d9 {

// Where the alpha a row blends with comes from.
enum class SpanAlpha : unsigned char {
    kConstant,  // the triangle's one alpha (the vertex alpha, or a stage that gives one value)
    kTexture,   // the texel's own alpha x the constant one, rounded (an A8R8G8B8 texture, MODULATE)
};

// What a row draws. A row without blending copies the texel (its fourth byte set); so does the
// normal blend at constant alpha 255, exactly.
struct SpanKey {
    bool bBlend = false;
    DWORD dwSrcBlend = D3DBLEND_ONE;
    DWORD dwDestBlend = D3DBLEND_ZERO;
    DWORD dwBlendOp = D3DBLENDOP_ADD;
    SpanAlpha alpha = SpanAlpha::kConstant;
    bool bLinear = false;

    constexpr bool operator==(const SpanKey&) const = default;
};

// The rows with span loops, in the order they are looked up. Kept small: every row is built for
// every instruction set and every depth mode.
inline constexpr SpanKey kSpanRows[] = {
    // copy
    {false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant, false},
    // normal
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kConstant, false},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kTexture, false},
    // add
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, SpanAlpha::kConstant, false},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, SpanAlpha::kTexture, false},
    // subtract
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, SpanAlpha::kConstant, false},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, SpanAlpha::kTexture, false},
    // multiply, opaque and with alpha
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant, false},
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kConstant, false},
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kTexture, false},
    // screen
    {true, D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, SpanAlpha::kConstant, false},
    // darken, lighten
    {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, SpanAlpha::kConstant, false},
    {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, SpanAlpha::kConstant, false},
    // bilinear: copy, normal
    {false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant, true},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kConstant, true},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kTexture, true},
};
inline constexpr int kSpanRowCount = static_cast<int>(sizeof kSpanRows / sizeof kSpanRows[0]);
// The rows that copy (nearest, bilinear), and the one row after the table: the reference loop.
inline constexpr int kCopyRow = 0;
inline constexpr int kBilinearCopyRow = 13;
static_assert(!kSpanRows[kBilinearCopyRow].bBlend && kSpanRows[kBilinearCopyRow].bLinear);

// Whether a row's result is the texel alone, whatever the target held.
constexpr bool RowCopies(int row)
{
    return row < kSpanRowCount && !kSpanRows[row].bBlend;
}
inline constexpr int kReferenceRow = kSpanRowCount;

// The row for a key, or kReferenceRow. MIN and MAX ignore the factors, so any factors match
// their rows.
constexpr int FindSpanRow(const SpanKey& key)
{
    for (int n = 0; n < kSpanRowCount; ++n) {
        const SpanKey& row = kSpanRows[n];
        const bool minMax =
            key.bBlend && (key.dwBlendOp == D3DBLENDOP_MIN || key.dwBlendOp == D3DBLENDOP_MAX);
        if (minMax ? row.bBlend && row.dwBlendOp == key.dwBlendOp && row.bLinear == key.bLinear &&
                         row.alpha == SpanAlpha::kConstant
                   : row == key)
            return n;
    }
    return kReferenceRow;
}

}  // namespace orvalen::d3d9
