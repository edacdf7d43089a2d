// The fast paths of the rasteriser as one table: each row names the state it draws (blending on
// or off, the blend factors and operation, where alpha comes from, the filter) and the SIMD
// span loops of every instruction set are built from the rows, a loop per row; a state that no
// row names is drawn by the reference pixel loop, the table's last row. Internal to
// platform/d3d9.
//
// Every row computes each channel exactly as the reference does (BlendChannel in
// raster_shading.cpp): both products in 0..255 x 255, combined by the operation, clamped to
// 0..255 x 255 and divided by 255 rounding to nearest. ORVALEN_NO_FAST_PATHS=1 in the
// environment (or ORVALEN_NO_SIMD=1) leaves every draw to the reference row.
#pragma once

#include <array>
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
    // The colour is the texel times the triangle's one diffuse colour (COLOROP MODULATE of the
    // texture and the diffuse colour), else the texel. A layer in screen mode, or multiplying,
    // at an opacity below one is drawn so: its colour premultiplied by the opacity (diffuse
    // red, green and blue = alpha) with ONE / INVSRCCOLOR or DESTCOLOR / INVSRCALPHA.
    bool bModulate = false;

    constexpr bool operator==(const SpanKey&) const = default;
};

// The modes with span loops, each drawn with the nearest texel and bilinear (kSpanRows). Kept
// small: every row is built for every instruction set and every depth mode.
inline constexpr SpanKey kSpanModes[] = {
    // copy
    {false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant},
    // normal
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kConstant},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kTexture},
    // add
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, SpanAlpha::kConstant},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, SpanAlpha::kTexture},
    // subtract
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, SpanAlpha::kConstant},
    {true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, SpanAlpha::kTexture},
    // multiply, opaque and with alpha
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant},
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kConstant},
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kTexture},
    {true, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, SpanAlpha::kConstant, false, true},
    // screen, opaque and with the colour premultiplied
    {true, D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, SpanAlpha::kConstant},
    {true, D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, SpanAlpha::kConstant, false, true},
    // darken, lighten
    {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, SpanAlpha::kConstant},
    {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, SpanAlpha::kConstant},
};
inline constexpr std::size_t kSpanModeCount = sizeof kSpanModes / sizeof kSpanModes[0];

// The rows with span loops, in the order they are looked up: every mode nearest, then every
// mode bilinear.
inline constexpr std::array<SpanKey, 2 * kSpanModeCount> kSpanRows = [] {
    std::array<SpanKey, 2 * kSpanModeCount> rows{};
    for (std::size_t n = 0; n < kSpanModeCount; ++n) {
        rows[n] = kSpanModes[n];
        rows[kSpanModeCount + n] = kSpanModes[n];
        rows[kSpanModeCount + n].bLinear = true;
    }
    return rows;
}();
inline constexpr int kSpanRowCount = static_cast<int>(kSpanRows.size());

// Whether a row's result is the texel alone, whatever the target held (the rows without
// blending, nearest and bilinear): what row occlusion may skip the colour under.
constexpr bool RowCopies(int row)
{
    return row < kSpanRowCount && !kSpanRows[row].bBlend;
}
// Whether a row draws the screen blend, new + old x (1 - new): the loops compute it in a shorter
// form with the same result.
constexpr bool IsScreen(const SpanKey& key)
{
    return key.bBlend && key.dwSrcBlend == D3DBLEND_ONE && key.dwDestBlend == D3DBLEND_INVSRCCOLOR &&
           key.dwBlendOp == D3DBLENDOP_ADD;
}

// The row that draws what `row` draws with the nearest texel instead of bilinear (the row itself
// for a nearest row, or a bilinear one without such a twin).
constexpr int NearestTwin(int row)
{
    if (!kSpanRows[row].bLinear) return row;
    SpanKey nearest = kSpanRows[row];
    nearest.bLinear = false;
    for (int n = 0; n < kSpanRowCount; ++n)
        if (kSpanRows[n] == nearest) return n;
    return row;
}

// Whether a row adds its source term to the target, or takes it away (REVSUBTRACT), whole: the
// destination factor ONE and a source factor of the new colour and alpha alone. (s f + 255 d) /
// 255 rounded, clamped, is then d + (s f / 255 rounded) saturated to a byte, since 255 d is a
// whole multiple of 255 (and d - (s f / 255 rounded) for REVSUBTRACT): a saturating add of bytes.
constexpr bool AddsWholeTarget(const SpanKey& key)
{
    const DWORD src = key.dwSrcBlend;
    return key.bBlend && key.dwDestBlend == D3DBLEND_ONE &&
           (key.dwBlendOp == D3DBLENDOP_ADD || key.dwBlendOp == D3DBLENDOP_REVSUBTRACT) &&
           (src == D3DBLEND_ZERO || src == D3DBLEND_ONE || src == D3DBLEND_SRCCOLOR ||
            src == D3DBLEND_INVSRCCOLOR || src == D3DBLEND_SRCALPHA || src == D3DBLEND_INVSRCALPHA);
}

// The one row after the table: the reference loop.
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
                         row.bModulate == key.bModulate && row.alpha == SpanAlpha::kConstant
                   : row == key)
            return n;
    }
    return kReferenceRow;
}

}  // namespace orvalen::d3d9
