#include "platform/d3d9/raster_setup.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d9/raster_shading.h"
#include "platform/d3d9/span_table.h"

namespace orvalen::d3d9 {

namespace {

Plane MakePlane(const ScreenVertex (&v)[3], double a0, double a1, double a2)
{
    const double x0 = v[0].nX / double(kSubPixel), y0 = v[0].nY / double(kSubPixel);
    const double x1 = v[1].nX / double(kSubPixel) - x0, y1 = v[1].nY / double(kSubPixel) - y0;
    const double x2 = v[2].nX / double(kSubPixel) - x0, y2 = v[2].nY / double(kSubPixel) - y0;
    const double area = x1 * y2 - x2 * y1;
    const double d1 = a1 - a0, d2 = a2 - a0;
    Plane p;
    p.A = (d1 * y2 - d2 * y1) / area;
    p.B = (d2 * x1 - d1 * x2) / area;
    p.C = a0 - p.A * x0 - p.B * y0;
    p.fA = static_cast<float>(p.A);
    return p;
}

// The level of the texture a triangle samples and with which filter: chosen once from the
// texel-to-pixel scale at the triangle's centroid, LOD = log2 of the larger of the scales along
// the two screen axes. At most 0 (rounding aside) magnifies; above, MINFILTER applies, on the
// level nearest the LOD with MIPFILTER POINT, else on level 0. Sets tri's texture and filter.
void ChooseLevel(const RasterState& st, const RasterTextureLevels& levels, const ScreenVertex (&v)[3],
                 Triangle& tri)
{
    tri.texture = levels.nLevels > 0 ? levels.levels[0] : RasterTexture{};
    tri.bClampU = st.dwAddressU == D3DTADDRESS_CLAMP;
    tri.bClampV = st.dwAddressV == D3DTADDRESS_CLAMP;
    if (levels.nLevels == 0) return;
    const double cx = (v[0].nX + v[1].nX + v[2].nX) / (3.0 * kSubPixel);
    const double cy = (v[0].nY + v[1].nY + v[2].nY) / (3.0 * kSubPixel);
    const double q = tri.q.A * cx + tri.q.B * cy + tri.q.C;
    const double su = tri.s.A * cx + tri.s.B * cy + tri.s.C, sv = tri.t.A * cx + tri.t.B * cy + tri.t.C;
    // d(s / q) = (ds q - s dq) / q^2 along each axis.
    const double dudx = (tri.s.A * q - su * tri.q.A) / (q * q), dvdx = (tri.t.A * q - sv * tri.q.A) / (q * q);
    const double dudy = (tri.s.B * q - su * tri.q.B) / (q * q), dvdy = (tri.t.B * q - sv * tri.q.B) / (q * q);
    const double rho = std::max(std::hypot(dudx, dvdx), std::hypot(dudy, dvdy));
    const double lod = std::log2(rho);
    constexpr double kLodRounding = 1.0 / 1024;  // a 1:1 layer's planes are 1 within rounding
    if (!(lod > kLodRounding)) {                 // NaN too: magnify
        tri.bLinear = st.dwMagFilter == D3DTEXF_LINEAR;
        return;
    }
    tri.bLinear = st.dwMinFilter == D3DTEXF_LINEAR;
    if (st.dwMipFilter != D3DTEXF_POINT) return;
    const int level = static_cast<int>(std::min<double>(std::floor(lod + 0.5), levels.nLevels - 1));
    tri.texture = levels.levels[level];
}

// The planes of the texture coordinates, in texels of the level: s = u x width / w, counted
// from texel (x0, y0) of the level.
void MakeTexturePlanes(ScreenVertex (&v)[3], const RasterTexture& texture, Triangle& tri, int x0 = 0,
                       int y0 = 0)
{
    for (ScreenVertex& sv : v) {
        sv.fS = (sv.fU * texture.nWidth - static_cast<float>(x0)) * sv.fQ;
        sv.fT = (sv.fV * texture.nHeight - static_cast<float>(y0)) * sv.fQ;
    }
    tri.s = MakePlane(v, v[0].fS, v[1].fS, v[2].fS);
    tri.t = MakePlane(v, v[0].fT, v[1].fT, v[2].fT);
}

// The texels of `level` (of `levels`) that hold any of the clamp rectangle's texels of level 0:
// a level n texel covers 2^n x 2^n of level 0, and a level of an odd size drops the last texels
// of the one above (they count as its last). False when nothing of the rectangle lies in the
// texture.
bool ClampWindow(const RECT& rc, const RasterTextureLevels& levels, const RasterTexture& level, RECT* pOut)
{
    int n = 0;
    while (n < levels.nLevels - 1 && levels.levels[n].pBits != level.pBits) ++n;
    const LONG right = std::min<LONG>(rc.right, levels.levels[0].nWidth);
    const LONG bottom = std::min<LONG>(rc.bottom, levels.levels[0].nHeight);
    if (rc.left >= right || rc.top >= bottom) return false;
    const LONG scale = LONG{1} << n;
    pOut->left = std::min<LONG>(rc.left >> n, level.nWidth - 1);
    pOut->top = std::min<LONG>(rc.top >> n, level.nHeight - 1);
    pOut->right = std::clamp<LONG>((right + scale - 1) >> n, pOut->left + 1, level.nWidth);
    pOut->bottom = std::clamp<LONG>((bottom + scale - 1) >> n, pOut->top + 1, level.nHeight);
    return true;
}

// The level as the clamp rectangle's window of it: a texture of its own whose edges the
// clamped addressing then holds to.
RasterTexture WindowOf(const RasterTexture& level, const RECT& window)
{
    RasterTexture t = level;
    t.pBits = level.pBits + std::int64_t{window.top} * level.cbPitch + std::int64_t{window.left} * 4;
    t.nWidth = window.right - window.left;
    t.nHeight = window.bottom - window.top;
    return t;
}

}  // namespace

bool PrepareTriangle(const RasterState& st, const RasterTarget& target, const RasterTextureLevels& levels,
                     ScreenVertex (&v)[3], PreparedTriangle* pOut)
{
    // Orient so that the interior lies where every edge function is positive.
    const std::int64_t area =
        (v[1].nX - v[0].nX) * (v[2].nY - v[0].nY) - (v[1].nY - v[0].nY) * (v[2].nX - v[0].nX);
    if (area == 0) return false;
    if (area < 0) std::swap(v[1], v[2]);

    // Scissor: the viewport, cut to the target.
    const std::int64_t vx0 = std::min<std::int64_t>(st.viewport.X, target.nWidth);
    const std::int64_t vy0 = std::min<std::int64_t>(st.viewport.Y, target.nHeight);
    const std::int64_t vx1 =
        std::min<std::int64_t>(std::int64_t{st.viewport.X} + st.viewport.Width, target.nWidth);
    const std::int64_t vy1 =
        std::min<std::int64_t>(std::int64_t{st.viewport.Y} + st.viewport.Height, target.nHeight);
    const std::int64_t minX = std::min({v[0].nX, v[1].nX, v[2].nX});
    const std::int64_t maxX = std::max({v[0].nX, v[1].nX, v[2].nX});
    const std::int64_t minY = std::min({v[0].nY, v[1].nY, v[2].nY});
    const std::int64_t maxY = std::max({v[0].nY, v[1].nY, v[2].nY});
    // Pixels whose sample points may lie inside: i + 0.5 (set-up frame) in [min, max].
    PreparedTriangle& p = *pOut;
    p.bx0 = std::max(vx0, FloorDiv(minX - kSubPixel / 2, kSubPixel));
    p.bx1 = std::min(vx1, FloorDiv(maxX - kSubPixel / 2, kSubPixel) + 1);
    p.by0 = std::max(vy0, FloorDiv(minY - kSubPixel / 2, kSubPixel));
    p.by1 = std::min(vy1, FloorDiv(maxY - kSubPixel / 2, kSubPixel) + 1);
    if (p.bx0 >= p.bx1 || p.by0 >= p.by1) return false;

    Triangle& tri = p.tri;
    tri.z = MakePlane(v, v[0].fZ, v[1].fZ, v[2].fZ);
    tri.q = MakePlane(v, v[0].fQ, v[1].fQ, v[2].fQ);
    MakeTexturePlanes(v, levels.nLevels > 0 ? levels.levels[0] : RasterTexture{}, tri);
    ChooseLevel(st, levels, v, tri);
    RECT window{};
    if (st.bClampRect && levels.nLevels > 0 && ClampWindow(st.rcClamp, levels, tri.texture, &window)) {
        // Sampling within the rectangle: its window of the level, addressed from its corner.
        MakeTexturePlanes(v, tri.texture, tri, window.left, window.top);
        tri.texture = WindowOf(tri.texture, window);
        tri.bClampU = tri.bClampV = true;
    } else if (tri.texture.pBits != levels.levels[0].pBits) {
        MakeTexturePlanes(v, tri.texture, tri);
    }
    const RasterTexture& texture = tri.texture;
    tri.bAffine = v[0].fQ == v[1].fQ && v[0].fQ == v[2].fQ;
    // A colour that is the same at the three vertices is that colour everywhere, exactly.
    tri.bConstantColor = true;
    for (int k = 0; k < 4; ++k) {
        const double c0 = v[0].fColor[k];
        tri.bConstantColor = tri.bConstantColor && c0 == v[1].fColor[k] && c0 == v[2].fColor[k];
        tri.cr[k] = ColorByte(c0);
        tri.c[k] = MakePlane(v, v[0].fC[k], v[1].fC[k], v[2].fC[k]);
    }
    p.edges[0] = Edge(v[0], v[1]);
    p.edges[1] = Edge(v[1], v[2]);
    p.edges[2] = Edge(v[2], v[0]);

    const DrawContext dc{st, target, texture, tri};
    unsigned alpha = 255;
    const int row = UseReferenceRasterizer() ? kReferenceRow : ChooseSpanRow(dc, &alpha);
    p.bSimd = row != kReferenceRow;
    if (p.bSimd) {
        SpanParams& sp = p.sp;
        sp.texture = texture;
        sp.fAz = tri.z.fA;
        sp.fAq = tri.q.fA;
        sp.fAs = tri.s.fA;
        sp.fAt = tri.t.fA;
        sp.bDepthTest = st.bDepthTest && target.pDepth;
        sp.bDepthWrite = st.bDepthWrite;
        sp.dwDepthFunc = st.dwDepthFunc;
        sp.nAlpha = alpha;
        sp.crModulate = D3DCOLOR_ARGB(255, tri.cr[2], tri.cr[1], tri.cr[0]);
        sp.nRow = row;
        sp.bLinear = kSpanRows[row].bLinear;
        sp.bAffine = tri.bAffine;
        if (tri.bAffine) {
            // Texture rows per row of pixels: 2 for a layer drawn at half size, whose rows read
            // every other texture row.
            const double rows = std::fabs(tri.t.B / v[0].fQ);
            if (rows >= 0.5 && rows <= texture.nHeight)
                sp.cbNextRowAhead = std::llround(rows) * texture.cbPitch;
        }
        if (HaveAvx2() && !UseSse2SpansOnly()) {
            PrepareSpanAvx2(sp, target.pDepth != nullptr);
            if (HaveAvx512Spans() && !UseAvx2SpansOnly()) PrepareSpanAvx512(sp);
        } else
            PrepareSpanSse2(sp, target.pDepth != nullptr);
    }
    return true;
}

}  // namespace orvalen::d3d9
