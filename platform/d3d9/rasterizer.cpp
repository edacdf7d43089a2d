// The draw queue: draws held until their pixels are needed, then drawn in bands of rows shared
// among the device's threads (see DrawQueue in rasterizer.h).
#include "platform/d3d9/rasterizer.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d9/raster_clip.h"
#include "platform/d3d9/raster_rows.h"
#include "platform/d3d9/raster_setup.h"
#include "platform/d3d9/raster_shading.h"

namespace orvalen::d3d9 {

namespace {

constexpr std::int64_t kMaxBandRows = 64;
constexpr std::int64_t kMinBandRows = 8;  // the last bands of each thread's run (PlanBands)
constexpr std::int64_t kBandBytes = 384 * 1024;

// The rows of a full band. A band is drawn a draw at a time, so it should stay in the core's own
// cache (L2) while every draw passes over it: about kBandBytes of target. Measured at 1080p with
// 16 half-alpha layers on one thread: bands of 1, 8, 16, 32 and 64 rows cost 2.0x, 1.09x, 1.04x,
// 1x and 1x.
std::int64_t FullBandRows(std::int64_t cbRow)
{
    return std::clamp<std::int64_t>(kBandBytes / std::max<std::int64_t>(cbRow, 1), 4, kMaxBandRows);
}

// Cuts rows [first, end) into bands: starts[k] to starts[k + 1] is band k. One thread draws full
// bands. For several, the rows are dealt out in nThreads equal runs, firsts[t] to firsts[t + 1]
// being the bands of run t, which thread t draws in order (win::CItemRuns): the same rows go to the
// same thread frame after frame, so that what the frame before left of them in that core's
// caches (the target's rows, their depth, the read-back surface's, textures that did not change)
// is found there. Handed out from one queue instead, a band's rows were as a rule in another
// core's cache or in memory (on one thread small bands cost next to nothing more, on 8 they
// cost several microseconds a band). A thread done with its own run takes bands from the run
// with the most left. Each run's bands get smaller towards its end (each at most half of what is
// left of the run, at least kMinBandRows), so that the threads finish within about a small band
// of each other: with bands of one height from one queue, the last of 8 threads finished some
// 240 us (a fifth of the frame) after the first at 1080p with 16 half-alpha layers.
//
// Measured at 1080p on 8 threads of a 15-core virtual machine, against one queue of tapering
// bands: 16 half-alpha layers with the same textures every frame 0.84 -> 0.61-0.65 ms, one layer
// 85 -> 59 us; with 16 inputs whose textures are new every frame (bench_compositor's live
// inputs), the frame's hold of the render lock 0.11-0.12 -> 0.09-0.10 ms.
void PlanBands(std::int64_t first, std::int64_t end, int nThreads, std::int64_t cbRow,
               std::vector<std::int64_t>& starts, std::vector<int>& firsts)
{
    starts.clear();
    firsts.clear();
    const int forced = BandRowsForTesting();
    const std::int64_t full = forced > 0 ? forced : FullBandRows(cbRow);
    const std::int64_t rows = end - first;
    for (int t = 0; t < nThreads; ++t) {
        firsts.push_back(static_cast<int>(starts.size()));
        const std::int64_t y1 = first + rows * (t + 1) / nThreads;
        for (std::int64_t y = first + rows * t / nThreads; y < y1;) {
            starts.push_back(y);
            std::int64_t n = full;
            if (forced <= 0 && nThreads > 1) {
                n = std::clamp<std::int64_t>((y1 - y) / 2, kMinBandRows, full);
                if (y1 - y - n < kMinBandRows) n = y1 - y;
            }
            y = std::min(y1, y + n);
        }
    }
    firsts.push_back(static_cast<int>(starts.size()));
    starts.push_back(end);
}

}  // namespace

DrawQueue::DrawQueue() : m_pLists(std::make_unique<Lists>()) {}
DrawQueue::~DrawQueue() = default;

void DrawQueue::BeginDraw(const RasterState& state, const RasterTarget& target,
                          const RasterTextureLevels& texture)
{
    Lists& lists = *m_pLists;
    lists.target = target;
    HeldDraw draw;
    draw.state = state;
    draw.texture = texture;
    draw.nFirst = draw.nEnd = lists.triangles.size();
    draw.top = target.nHeight;
    draw.bottom = 0;
    draw.bReference = UseReferenceRasterizer();
    draw.bTiled = !draw.bReference && target.pDepth && state.bDepthTest;
    lists.draws.push_back(draw);
}

bool DrawQueue::Empty() const
{
    return m_pLists->draws.empty();
}

bool DrawQueue::Full() const
{
    // Far more than a mixer's scene (64 layers and the logo, two triangles each).
    constexpr std::size_t kMaxDraws = 1024, kMaxTriangles = 16384;
    return m_pLists->draws.size() >= kMaxDraws || m_pLists->triangles.size() >= kMaxTriangles;
}

void DrawQueue::Add(const ClipVertex& v0, const ClipVertex& v1, const ClipVertex& v2)
{
    Lists& lists = *m_pLists;
    HeldDraw& draw = lists.draws.back();
    const RasterState& state = draw.state;
    if (!FinitePosition(v0) || !FinitePosition(v1) || !FinitePosition(v2)) return;
    ClipVertex poly[kMaxClipVertices] = {v0, v1, v2};
    const int n = ClipPolygon(poly, 3);
    if (n < 3) return;

    const D3DVIEWPORT9& vp = state.viewport;
    const double halfW = vp.Width / 2.0, halfH = vp.Height / 2.0;
    ScreenVertex sv[kMaxClipVertices];
    double sx[kMaxClipVertices], sy[kMaxClipVertices];
    for (int i = 0; i < n; ++i) {
        const ClipVertex& c = poly[i];
        const double q = 1.0 / c.w;
        // Clipped exactly, x / w and y / w lie within the guard band and z / w in 0..1; with
        // huge coordinates the clip's rounding can leave them far outside. Clamping corrects
        // that rounding and bounds every snapped coordinate, so the edge arithmetic cannot
        // overflow; a NaN (0 x inf, inf / inf) drops the polygon.
        const double ndcX = c.x * q, ndcY = c.y * q, ndcZ = c.z * q;
        if (!std::isfinite(q) || std::isnan(ndcX) || std::isnan(ndcY) || std::isnan(ndcZ)) return;
        sx[i] = vp.X + (std::clamp(ndcX, -kGuardBand, kGuardBand) + 1.0) * halfW + kSetupFrameShift;
        sy[i] = vp.Y + (1.0 - std::clamp(ndcY, -kGuardBand, kGuardBand)) * halfH + kSetupFrameShift;
        sv[i].nX = std::llround(sx[i] * kSubPixel);
        sv[i].nY = std::llround(sy[i] * kSubPixel);
        sv[i].fZ = vp.MinZ + std::clamp(ndcZ, 0.0, 1.0) * (vp.MaxZ - vp.MinZ);
        sv[i].fQ = q;
        sv[i].fU = c.u;
        sv[i].fV = c.v;
        for (int k = 0; k < 4; ++k) {
            sv[i].fC[k] = c.c[k] * q;
            sv[i].fColor[k] = c.c[k];
        }
    }

    // Culling by the winding on screen (y down): clockwise is front-facing.
    if (state.dwCullMode != D3DCULL_NONE) {
        double area = 0;
        for (int i = 0; i < n; ++i) {
            const int k = (i + 1) % n;
            area += sx[i] * sy[k] - sx[k] * sy[i];
        }
        if (state.dwCullMode == D3DCULL_CCW && area < 0) return;
        if (state.dwCullMode == D3DCULL_CW && area > 0) return;
    }

    for (int i = 1; i + 1 < n; ++i) {
        ScreenVertex tri[3] = {sv[0], sv[i], sv[i + 1]};
        lists.triangles.emplace_back();
        PreparedTriangle& p = lists.triangles.back();
        if (!PrepareTriangle(state, lists.target, draw.texture, tri, &p)) {
            lists.triangles.pop_back();
            continue;
        }
        draw.top = std::min(draw.top, p.by0);
        draw.bottom = std::max(draw.bottom, p.by1);
        if (lists.triangles.size() == draw.nFirst + 1) draw.bRowsBackwards = p.tri.t.B < 0.0;  // 1/w > 0
    }
    draw.nEnd = lists.triangles.size();
}

void DrawQueue::Flush(const RasterTarget& target, win::CWorkerPool* pPool, const RowHooks* pHooks)
{
    Lists& lists = *m_pLists;
    lists.target = target;
    std::int64_t top = target.nHeight, bottom = 0;
    bool tiled = false;
    for (const HeldDraw& draw : lists.draws) {
        top = std::min(top, draw.top);
        bottom = std::max(bottom, draw.bottom);
        tiled = tiled || draw.bTiled;
    }
    // With hooks every row is visited, drawn on or not.
    const std::int64_t first = pHooks ? 0 : top;
    const std::int64_t end = pHooks ? target.nHeight : bottom;
    if (first >= end) {
        Discard();
        return;
    }
    const int nThreads = pPool ? pPool->Threads() : 1;
    std::vector<std::int64_t>& bandStarts = lists.bandStarts;
    PlanBands(first, end, nThreads, std::int64_t{target.nWidth} * 4, bandStarts, lists.dealFirsts);
    const auto nBands = static_cast<int>(bandStarts.size() - 1);
    std::int64_t maxBandRows = 0;
    for (int band = 0; band < nBands; ++band)
        maxBandRows =
            std::max(maxBandRows, bandStarts[std::size_t(band) + 1] - bandStarts[std::size_t(band)]);
    if (lists.scratch.size() < static_cast<std::size_t>(nThreads))
        lists.scratch.resize(static_cast<std::size_t>(nThreads));
    const std::size_t nTiles =
        tiled ? static_cast<std::size_t>((target.pDepth->Width() + DepthBuffer::kTile - 1) >>
                                         DepthBuffer::kTileShift)
              : 0;
    const std::uint64_t flush = ++lists.nFlushes;
    auto drawBand = [&](int band, int thread) {
        RowScratch& rs = lists.scratch[static_cast<std::size_t>(thread)];
        if (rs.nFlush != flush) {  // the thread's first band of this flush
            rs.nFlush = flush;
            rs.spanOf.assign(lists.triangles.size(), CachedSpan{});
            rs.decided.assign(nTiles, kUndecided);
            rs.nTiles = nTiles;
            rs.bandDecided.assign(static_cast<std::size_t>(maxBandRows) * nTiles, kUndecided);
        }
        const std::int64_t y0 = bandStarts[static_cast<std::size_t>(band)],
                           y1 = bandStarts[static_cast<std::size_t>(band) + 1];
        if (pHooks)
            for (std::int64_t j = y0; j < y1; ++j)
                pHooks->pfnBeforeRow(pHooks->pContext, static_cast<int>(j));
        if (y0 < bottom && y1 > top) DrawBand(lists, rs, y0, y1, top, bottom);
        if (pHooks)
            for (std::int64_t j = y0; j < y1; ++j) pHooks->pfnAfterRow(pHooks->pContext, static_cast<int>(j));
    };
    if (nThreads == 1 || nBands == 1) {
        for (int band = 0; band < nBands; ++band) drawBand(band, 0);
    } else {
        win::CItemRuns& runs = lists.bandRuns;
        runs.Deal(lists.dealFirsts.data(), nThreads);
        // One task per thread, which draws bands until none is left. A thread that takes a second
        // task (another not yet awake) only finds bands of other runs.
        auto drive = [&](int, int thread) {
            for (int band; (band = runs.Take(thread)) >= 0;) drawBand(band, thread);
        };
        pPool->RunEach(nThreads, drive);
    }
    Discard();
}

void DrawQueue::Discard()
{
    m_pLists->draws.clear();
    m_pLists->triangles.clear();
}

}  // namespace orvalen::d3d9
