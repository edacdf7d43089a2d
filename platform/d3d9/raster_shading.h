// Shading: the reference pixel loop that every path is measured against (texture sampling, the
// texture stage, depth test and blending of one pixel), the choice of a triangle's fast-path row,
// and the drawing of one row of a triangle with the span loops where they apply. Internal to
// platform/d3d9.
#pragma once

#include <cstdint>

#include "platform/d3d9/raster_setup.h"

namespace orvalen::d3d9 {

struct RowPlanes {
    float z, q, s, t, c[4];
};

inline std::uint16_t Depth16(float z)
{
    float d = z > 0.0f ? z : 0.0f;  // the same selects as the SIMD max/min, NaN included
    d = d < 1.0f ? d : 1.0f;
    return static_cast<std::uint16_t>(static_cast<int>(d * 65535.0f + 0.5f));
}

inline bool DepthPasses(DWORD func, unsigned d, unsigned old)
{
    switch (func) {
        case D3DCMP_NEVER:
            return false;
        case D3DCMP_LESS:
            return d < old;
        case D3DCMP_EQUAL:
            return d == old;
        case D3DCMP_LESSEQUAL:
            return d <= old;
        case D3DCMP_GREATER:
            return d > old;
        case D3DCMP_NOTEQUAL:
            return d != old;
        case D3DCMP_GREATEREQUAL:
            return d >= old;
        default:
            return true;
    }
}

struct DrawContext {
    const RasterState& state;
    const RasterTarget& target;
    const RasterTexture& texture;
    const Triangle& tri;
};

void ShadePixel(const DrawContext& dc, const RowPlanes& row, int i, std::uint32_t* dst, std::uint16_t* depth);

RowPlanes RowFor(const Triangle& tri, double py);

// The fast-path row (span_table.h) that draws this triangle with this state, and the constant
// alpha it blends with; kReferenceRow when none does.
int ChooseSpanRow(const DrawContext& dc, unsigned* pAlpha);

struct FallbackContext {
    const DrawContext* pDc;
    const RowPlanes* pRow;
    std::uint32_t* pDstRow;
    std::uint16_t* pDepthRow;
};

void ShadeRange(void* pContext, int i0, int i1);

// Tile decisions made for a whole row before its triangles are drawn (see DecideRow).
enum TileDecision : std::int8_t { kUndecided = 0, kDecidedPass = 1, kDecidedFail = 2 };

// How DecideRow settled a row: not jointly, tile by tile in `decided`, or every tile the row's
// triangles touch passed (each span is then drawn in one piece without depth)
// (or every tile failed: nothing of the row is drawn).
enum RowDecision { kRowUndecided, kRowTiles, kRowAllPass, kRowAllFail };

// Draws pixels [x0, x1) of a row of a span-loop triangle whose depth test they have passed.
void DrawPassedSpan(const DrawContext& dc, const PreparedTriangle& p, const RowPlanes& row,
                    std::uint32_t* dstRow, std::int64_t x0, std::int64_t x1);

// Draws row j of a prepared triangle.
void DrawRow(const RasterState& st, const RasterTarget& target, const PreparedTriangle& p,
             const CachedSpan& cached, std::int64_t j, bool reference, const std::int8_t* decided,
             int rowDecision);

}  // namespace orvalen::d3d9
