#include "platform/d3d9/raster_rows.h"

#include <emmintrin.h>

#include <algorithm>

#include "platform/d3d9/raster_shading.h"
#include "platform/d3d9/span_table.h"

namespace orvalen::d3d9 {

namespace {

// Whether the n values from p all equal value; four at a time (SSE2 is part of x86-64).
bool AllEqual(const std::int32_t* p, int n, std::int32_t value)
{
    const __m128i v = _mm_set1_epi32(value);
    __m128i differ = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        differ =
            _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), v));
    bool equal = _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) == 0xFFFF;
    for (; i < n; ++i) equal = equal && p[i] == value;
    return equal;
}

// The span of triangle p on row j, worked out once and kept for the drawing of the row. Inlined:
// called, it returns the pair in two registers that GCC stores to the stack and reads back as
// one 16-byte value, a failed store forwarding on every row of every draw.
__attribute__((always_inline)) inline std::pair<std::int64_t, std::int64_t> CacheSpan(
    RowScratch& rs, std::size_t n, const PreparedTriangle& p, std::int64_t j)
{
    CachedSpan& cached = rs.spanOf[n];
    if (cached.nRow == j) return {cached.x0, cached.x1};
    const std::int64_t py = j * kSubPixel + kSubPixel / 2;
    std::int64_t x0 = p.bx0, x1 = p.bx1;
    for (const Edge& e : p.edges) e.Span(py, x0, x1);
    cached.nRow = j;
    cached.x0 = x0;
    cached.x1 = x1;
    return {x0, x1};  // from registers: reading the two fields back as one would stall
}

// Flat triangles of one draw that lie at the same depth on a row and do not overlap there (the
// two halves of a quad, say) are tested together: a uniform tile that they cover between them
// passes or fails as a whole, as it would pixel by pixel, and takes the new depth once. Without
// this the tile under a quad's diagonal would be split and read pixel by pixel on every layer.
// Returns kRowAllPass or kRowAllFail when the depth of the whole row is settled (its depth
// writes made), kRowTiles when the tiles in `decided` (one per depth tile of the row, all
// kUndecided before) are, else kRowUndecided.
int DecideRow(const Lists& lists, RowScratch& rs, const HeldDraw& draw, std::int64_t j, std::int8_t* decided)
{
    std::vector<std::pair<std::int64_t, std::int64_t>>& spans = rs.spans;
    spans.clear();
    int d = -1;
    for (std::size_t n = draw.nFirst; n < draw.nEnd; ++n) {
        const PreparedTriangle& p = lists.triangles[n];
        if (j < p.by0 || j >= p.by1) continue;
        if (!p.bSimd || p.tri.z.fA != 0.0f) return kRowUndecided;
        const int dp = Depth16(p.tri.z.Row(static_cast<double>(j) + 0.5));
        if (d >= 0 && dp != d) return kRowUndecided;
        d = dp;
        const auto [x0, x1] = CacheSpan(rs, n, p, j);
        if (x0 < x1) spans.emplace_back(x0, x1);
    }
    if (spans.empty()) return kRowAllFail;  // no pixel of the row: nothing to draw
    std::sort(spans.begin(), spans.end());
    for (std::size_t k = 1; k < spans.size(); ++k)
        if (spans[k].first < spans[k - 1].second) return kRowUndecided;  // overlapping: pixel order matters

    // Spans that meet are one run: the tiles a run covers whole are those it can decide.
    std::size_t nRuns = 1;
    for (std::size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].first == spans[nRuns - 1].second)
            spans[nRuns - 1].second = spans[k].second;
        else
            spans[nRuns++] = spans[k];
    }

    const RasterState& st = draw.state;
    DepthBuffer& depth = *lists.target.pDepth;
    std::int32_t* records = depth.TileRow(static_cast<int>(j));
    const int firstTile = static_cast<int>(spans.front().first >> DepthBuffer::kTileShift);
    const int lastTile = static_cast<int>((spans[nRuns - 1].second - 1) >> DepthBuffer::kTileShift);
    // The usual row: one run over whole tiles that all hold one depth. One compare decides it.
    if (nRuns == 1 && spans[0].first == DepthBuffer::TileBegin(firstTile) &&
        spans[0].second == depth.TileEnd(lastTile)) {
        const std::int32_t rec = records[firstTile];
        if (rec != DepthBuffer::kMaterialised &&
            AllEqual(records + firstTile, lastTile - firstTile + 1, rec)) {
            const bool pass =
                DepthPasses(st.dwDepthFunc, static_cast<unsigned>(d), static_cast<unsigned>(rec));
            if (pass && st.bDepthWrite && rec != d) std::fill(records + firstTile, records + lastTile + 1, d);
            return pass ? kRowAllPass : kRowAllFail;
        }
    }
    int nDecided = 0;
    bool anyFail = false;
    std::int32_t lastRec = DepthBuffer::kMaterialised;
    bool lastPass = false;
    for (std::size_t k = 0; k < nRuns; ++k) {
        const std::int64_t a = spans[k].first, b = spans[k].second;
        // Whole tiles inside [a, b); the row's last tile ends at the row's end.
        const int tb = static_cast<int>((a + DepthBuffer::kTile - 1) >> DepthBuffer::kTileShift);
        int te = static_cast<int>(b >> DepthBuffer::kTileShift);
        if (te <= lastTile && depth.TileEnd(te) <= b) ++te;
        for (int t = tb; t < te; ++t) {
            const std::int32_t rec = records[t];
            if (rec == DepthBuffer::kMaterialised) continue;
            if (rec != lastRec) {
                lastRec = rec;
                lastPass = DepthPasses(st.dwDepthFunc, static_cast<unsigned>(d), static_cast<unsigned>(rec));
            }
            decided[t] = lastPass ? kDecidedPass : kDecidedFail;
            if (lastPass && st.bDepthWrite) records[t] = d;
            anyFail = anyFail || !lastPass;
            ++nDecided;
        }
    }
    if (nDecided == 0) return kRowUndecided;
    if (anyFail || nDecided != lastTile - firstTile + 1) return kRowTiles;
    std::fill(decided + firstTile, decided + lastTile + 1, kUndecided);
    return kRowAllPass;
}

// Settles draw's depth test on row j where it can be settled without drawing: a draw without the
// test passes everywhere; one with it is decided by DecideRow. Only draws whose every triangle on
// the row takes the span loops are settled, so that their colour can be drawn piece by piece.
int SettleRow(const Lists& lists, RowScratch& rs, const HeldDraw& draw, std::int64_t j, std::int8_t* decided)
{
    if (draw.bReference) return kRowUndecided;
    if (draw.bTiled) return DecideRow(lists, rs, draw, j, decided);
    for (std::size_t n = draw.nFirst; n < draw.nEnd; ++n) {
        const PreparedTriangle& p = lists.triangles[n];
        if (j < p.by0 || j >= p.by1) continue;
        if (!p.bSimd) return kRowUndecided;
        CacheSpan(rs, n, p, j);
    }
    return kRowAllPass;
}

// Adds the pieces of [x0, x1) that `covered` leaves open.
void OpenPieces(const std::vector<std::pair<std::int64_t, std::int64_t>>& covered, std::size_t triangle,
                std::int64_t x0, std::int64_t x1, std::vector<Piece>& pieces)
{
    for (const auto& [c0, c1] : covered) {
        if (c1 <= x0) continue;
        if (c0 >= x1) break;
        if (c0 > x0) pieces.push_back({triangle, x0, c0});
        x0 = std::max(x0, c1);
        if (x0 >= x1) return;
    }
    if (x0 < x1) pieces.push_back({triangle, x0, x1});
}

// Adds [x0, x1) to `covered`, keeping it sorted and merged.
void Cover(std::vector<std::pair<std::int64_t, std::int64_t>>& covered, std::int64_t x0, std::int64_t x1)
{
    auto it = std::lower_bound(covered.begin(), covered.end(), std::pair{x0, x0},
                               [](const auto& a, const auto& b) { return a.second < b.first; });
    // it: the first interval that ends at or after x0 (touching counts as overlapping).
    auto last = it;
    while (last != covered.end() && last->first <= x1) {
        x0 = std::min(x0, last->first);
        x1 = std::max(x1, last->second);
        ++last;
    }
    it = covered.erase(it, last);
    covered.insert(it, {x0, x1});
}

// Draws pixels [x0, x1) of row j of a triangle whose depth test is settled as passed.
void DrawSettledPiece(const HeldDraw& draw, const RasterTarget& target, const PreparedTriangle& p,
                      std::int64_t j, std::int64_t x0, std::int64_t x1)
{
    const DrawContext dc{draw.state, target, p.tri.texture, p.tri};
    const RowPlanes row = RowFor(p.tri, static_cast<double>(j) + 0.5);
    DrawPassedSpan(dc, p, row, reinterpret_cast<std::uint32_t*>(target.pBits + j * target.cbPitch), x0, x1);
}

// Draws row j of one draw whose depth test on the row is not settled beforehand (`decision` is
// what DecideRow made of it into `decided`, if it was asked; `decided` is all kUndecided after).
void DrawUnsettled(const Lists& lists, RowScratch& rs, const HeldDraw& draw, std::int64_t j, int decision,
                   std::int8_t* decided)
{
    for (std::size_t n = draw.nFirst; n < draw.nEnd; ++n) {
        const PreparedTriangle& p = lists.triangles[n];
        if (j >= p.by0 && j < p.by1)
            DrawRow(draw.state, lists.target, p, rs.spanOf[n], j, draw.bReference,
                    decision == kRowTiles ? decided : nullptr, decision);
    }
    if (decision == kRowTiles) std::fill(decided, decided + rs.nTiles, kUndecided);
}

// Plans row j of every queued draw, in queue order: the depth of the leading draws that can be
// settled for the whole row is settled, in order (their depth writes made); then, walking those
// back from the last, each one's spans are cut to the pieces that no later opaque settled draw
// covers; the row's pending clear is written unless opaque draws cover it whole. The first draw
// that cannot be settled, and all after it, are left to be drawn as they come (DrawBand). The
// plan goes to the end of rs.entries and rs.pieces; `decided` keeps the tile decisions of the
// first unsettled draw.
RowPlan PlanSceneRow(const Lists& lists, RowScratch& rs, std::int64_t j, std::int8_t* decided)
{
    std::vector<RowEntry>& entries = rs.entries;
    RowPlan plan;
    plan.nFirstEntry = plan.nAt = entries.size();
    std::size_t next = 0;
    bool touched = false;
    for (; next < lists.draws.size(); ++next) {
        const HeldDraw& draw = lists.draws[next];
        if (!draw.Touches(j)) continue;
        touched = true;
        const int decision = SettleRow(lists, rs, draw, j, decided);
        entries.push_back({next, decision});
        if (decision != kRowAllPass && decision != kRowAllFail) {
            ++next;
            break;
        }
    }
    plan.nNext = next;
    plan.nEndEntry = entries.size();
    if (!touched) return plan;  // the row keeps what it holds, a pending clear included
    plan.bTouched = true;
    const bool stopped = entries.back().nDecision != kRowAllPass && entries.back().nDecision != kRowAllFail;
    plan.nEndSettled = plan.nEndEntry - (stopped ? 1 : 0);

    std::vector<Piece>& pieces = rs.pieces;
    auto& covered = rs.covered;
    covered.clear();
    for (std::size_t k = plan.nEndSettled; k-- > plan.nFirstEntry;) {
        RowEntry& e = entries[k];
        e.nFirstPiece = pieces.size();
        if (e.nDecision == kRowAllPass) {
            const HeldDraw& draw = lists.draws[e.nDraw];
            bool opaque = true;
            for (std::size_t n = draw.nFirst; n < draw.nEnd; ++n) {
                const PreparedTriangle& p = lists.triangles[n];
                const CachedSpan& span = rs.spanOf[n];
                if (j < p.by0 || j >= p.by1 || span.x0 >= span.x1) continue;
                OpenPieces(covered, n, span.x0, span.x1, pieces);
                opaque = opaque && RowCopies(p.sp.nRow);
            }
            if (opaque)
                for (std::size_t n = draw.nFirst; n < draw.nEnd; ++n) {
                    const PreparedTriangle& p = lists.triangles[n];
                    const CachedSpan& span = rs.spanOf[n];
                    if (j >= p.by0 && j < p.by1 && span.x0 < span.x1) Cover(covered, span.x0, span.x1);
                }
        }
        e.nEndPiece = pieces.size();
    }

    // A row that opaque draws cover whole needs nothing of its clear.
    const RasterTarget& target = lists.target;
    const bool wholeRowCovered =
        covered.size() == 1 && covered[0].first <= 0 && covered[0].second >= target.nWidth;
    if (wholeRowCovered && target.pPendingClear)
        target.pPendingClear[j] = 0;
    else
        ResolvePendingClear(target, static_cast<int>(j));
    return plan;
}

}  // namespace

void DrawBand(const Lists& lists, RowScratch& rs, std::int64_t y0, std::int64_t y1, std::int64_t top,
              std::int64_t bottom)
{
    const auto nRows = static_cast<std::size_t>(y1 - y0);
    rs.plans.clear();
    rs.entries.clear();
    rs.pieces.clear();
    if (rs.bandDecided.size() < nRows * rs.nTiles) rs.bandDecided.resize(nRows * rs.nTiles, kUndecided);
    for (std::int64_t j = y0; j < y1; ++j) {
        std::int8_t* decided = rs.bandDecided.data() + static_cast<std::size_t>(j - y0) * rs.nTiles;
        rs.plans.push_back(j >= top && j < bottom ? PlanSceneRow(lists, rs, j, decided) : RowPlan{});
    }
    const RasterTarget& target = lists.target;
    for (std::size_t d = 0; d < lists.draws.size(); ++d) {
        const HeldDraw& draw = lists.draws[d];
        if (draw.bottom <= y0 || draw.top >= y1) continue;
        for (std::size_t k = 0; k < nRows; ++k) {
            const std::size_t r = draw.bRowsBackwards ? nRows - 1 - k : k;
            RowPlan& plan = rs.plans[r];
            const std::int64_t j = y0 + static_cast<std::int64_t>(r);
            if (!plan.bTouched || !draw.Touches(j)) continue;
            if (plan.NextSettledIs(d, rs.entries)) {  // a draw the plan settled: its pieces
                const RowEntry& e = rs.entries[plan.nAt++];
                for (std::size_t q = e.nFirstPiece; q < e.nEndPiece; ++q) {
                    const Piece& piece = rs.pieces[q];
                    DrawSettledPiece(draw, target, lists.triangles[piece.nTriangle], j, piece.x0, piece.x1);
                }
            } else if (plan.nAt < plan.nEndEntry && rs.entries[plan.nAt].nDraw == d) {  // the first unsettled
                std::int8_t* decided = rs.bandDecided.data() + r * rs.nTiles;
                DrawUnsettled(lists, rs, draw, j, rs.entries[plan.nAt++].nDecision, decided);
            } else if (d >= plan.nNext) {
                DrawUnsettled(lists, rs, draw, j,
                              draw.bTiled ? DecideRow(lists, rs, draw, j, rs.decided.data()) : kRowUndecided,
                              rs.decided.data());
            }
        }
    }
}

}  // namespace orvalen::d3d9
