// Row planning: what the draw queue holds (the draws and their triangles) and how a band of
// rows is drawn from it, a draw at a time over the band: the depth test of each row settled
// ahead where it can be, and colour that a later opaque draw covers cut away. Internal to
// platform/d3d9 (the draw queue, rasterizer.cpp).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/d3d9/raster_setup.h"
#include "platform/d3d9/rasterizer.h"
#include "platform/win/worker_pool.h"

namespace orvalen::d3d9 {

// One queued draw: its state and texture as they were when it was drawn, its triangles.
struct HeldDraw {
    RasterState state;
    RasterTextureLevels texture;
    std::size_t nFirst = 0, nEnd = 0;  // its triangles in the queue's list
    std::int64_t top = 0, bottom = 0;  // the rows its triangles may touch
    bool bReference = false;           // set up for the reference loop only
    bool bTiled = false;               // the depth test on, with a depth buffer, on the fast path
    // Its texture rows run the other way from the target's (a picture stored bottom row first
    // drawn upright): a band draws it from its last row up, so that the texture is read forwards
    // in memory, which the processor's prefetching follows far better than backwards.
    bool bRowsBackwards = false;

    bool Touches(std::int64_t j) const { return j >= top && j < bottom; }
};

// A draw as one row sees it: how its depth test was settled for the row and, once settled, the
// pieces of its triangles' spans that no later opaque draw covers.
struct RowEntry {
    std::size_t nDraw;
    int nDecision;
    std::size_t nFirstPiece = 0, nEndPiece = 0;
};

// How a row of a band is drawn (PlanSceneRow): entries [nFirstEntry, nEndSettled) of the band's
// list are the settled draws, in queue order; the entry at nEndSettled, if below nEndEntry, is
// the first draw that could not be settled; draws from nNext on are drawn as they come. nAt
// walks the entries while the band is drawn.
struct RowPlan {
    bool bTouched = false;  // some draw touches the row
    std::size_t nFirstEntry = 0, nEndSettled = 0, nEndEntry = 0, nNext = 0;
    std::size_t nAt = 0;

    // Whether draw d is the next settled entry of the row.
    bool NextSettledIs(std::size_t d, const std::vector<RowEntry>& entries) const
    {
        return nAt < nEndSettled && entries[nAt].nDraw == d;
    }
};

// Pixels [x0, x1) of a triangle's span on the row.
struct Piece {
    std::size_t nTriangle;
    std::int64_t x0, x1;
};

// The scratch of the thread drawing a row, kept so that drawing allocates nothing once it has
// grown. Every drawing thread has its own, so that bands of rows are drawn side by side.
struct RowScratch {
    std::size_t nTiles = 0;                // depth tiles of a row (0 without depth)
    std::vector<std::int8_t> decided;      // the tile decisions of a row, kUndecided between rows
    std::vector<std::int8_t> bandDecided;  // likewise, one row of them per row of a band
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::vector<RowPlan> plans;     // the rows of the band being drawn
    std::vector<RowEntry> entries;  // their entries, row after row
    std::vector<Piece> pieces;
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;  // sorted, disjoint, not touching
    std::vector<CachedSpan> spanOf;                              // per queued triangle
    std::uint64_t nFlush = 0;                                    // the flush the two above were set up for
};

struct DrawQueue::Lists {
    RasterTarget target;
    std::vector<HeldDraw> draws;
    std::vector<PreparedTriangle> triangles;
    std::vector<RowScratch> scratch;       // one per drawing thread
    std::vector<std::int64_t> bandStarts;  // the bands of the flush being drawn (PlanBands)
    std::vector<int> dealFirsts;           // the first band of each thread's run (PlanBands)
    win::CItemRuns bandRuns;               // the bands of each thread's run, while drawn
    std::uint64_t nFlushes = 0;
};

using Lists = DrawQueue::Lists;

// Draws rows [y0, y1) of every queued draw. The rows are planned first (PlanSceneRow), then
// drawn a draw at a time over all of them: the band of the target stays in the cache while
// each draw streams its texture rows one after another (forwards in memory, see
// HeldDraw::bRowsBackwards), instead of every draw's texture being read at once. Each pixel still sees the
// draws in queue order, so the picture is the one a row at a time gives.
void DrawBand(const Lists& lists, RowScratch& rs, std::int64_t y0, std::int64_t y1, std::int64_t top,
              std::int64_t bottom);

}  // namespace orvalen::d3d9
