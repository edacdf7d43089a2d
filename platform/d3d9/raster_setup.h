// Triangle set-up: a clipped triangle on the screen, snapped to 1/256 pixel, with the planes
// of its attributes, its edges under the top-left rule, the texture level and filter it samples
// and the span loops it takes. Internal to platform/d3d9.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/d3d9/rasterizer.h"
#include "platform/d3d9/span_avx2.h"

namespace orvalen::d3d9 {

inline constexpr int kSubPixelBits = 8;  // vertices snap to 1/256 pixel
inline constexpr std::int64_t kSubPixel = std::int64_t{1} << kSubPixelBits;

// The set-up frame. Direct3D 9 samples pixel (i, j) at screen position (i, j). Set-up, coverage
// and the span loops work on screen positions moved half a pixel right and down, where that
// sample point is the middle of the pixel's square, (i + 0.5, j + 0.5): the span loops keep one
// convention, and the bounding box below is the square's. The move is 128 sub-pixels, so
// snapping, the edge functions, the top-left rule and every attribute plane give the pixels they
// would give at integer sample points in screen coordinates.
inline constexpr double kSetupFrameShift = 0.5;

// A vertex on screen, snapped, with the attributes divided by w.
struct ScreenVertex {
    std::int64_t nX, nY;  // 1/256 pixel, in the set-up frame (screen + kSetupFrameShift)
    double fZ;            // depth in MinZ..MaxZ
    double fQ;            // 1/w
    double fU, fV;        // the texture coordinates as given
    double fS, fT;        // u * level width / w, v * level height / w (PrepareTriangle)
    double fC[4];         // diffuse / w
    double fColor[4];     // diffuse as given, to tell a constant colour exactly
};

// a(px, py) = A * px + B * py + C over the screen, evaluated a row at a time: the row constant
// R = B * py + C is formed in double, then a = float(A) * px + float(R) in float for each pixel.
struct Plane {
    double A = 0, B = 0, C = 0;
    float fA = 0;
    float Row(double py) const { return static_cast<float>(B * py + C); }
};

// floor(a / b) for b > 0, exactly. The operands stay below 2^53 in magnitude, so the double
// quotient, truncated, is within one of the floor and a correction step makes it exact; this is several
// times cheaper than a 64-bit integer division, and it runs for every edge of every row.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    auto q = static_cast<std::int64_t>(static_cast<double>(a) / static_cast<double>(b));  // within 1
    while (q * b > a) --q;
    while ((q + 1) * b <= a) ++q;
    return q;
}
inline std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return -FloorDiv(-a, b);
}

// Edge a -> b with the interior on the side where E > 0. E is evaluated at the pixels' sample
// points in 1/256 pixel, exactly (at i + 0.5 in the set-up frame). Top-left rule: a centre exactly on the
// edge belongs to the triangle only when the edge is a top edge (horizontal, interior below) or a left edge,
// so of two triangles sharing an edge exactly one draws it.
struct Edge {
    std::int64_t dx = 0, dy = 0, ax = 0, ay = 0;
    std::int64_t nBias = 0;  // 0 for top-left edges, 1 otherwise: inside iff E - nBias >= 0

    Edge() = default;
    Edge(const ScreenVertex& a, const ScreenVertex& b) : dx(b.nX - a.nX), dy(b.nY - a.nY), ax(a.nX), ay(a.nY)
    {
        const bool top = dy == 0 && dx > 0;
        const bool left = dy < 0;
        nBias = (top || left) ? 0 : 1;
    }
    std::int64_t At(std::int64_t px, std::int64_t py) const { return dx * (py - ay) - dy * (px - ax); }
    bool Inside(std::int64_t px, std::int64_t py) const { return At(px, py) - nBias >= 0; }

    // Narrows [x0, x1) on row py (centre in sub-pixels) to the pixels inside this edge.
    void Span(std::int64_t py, std::int64_t& x0, std::int64_t& x1) const
    {
        // E(i) = E(centre of pixel 0) + i * step with step = -dy * 256.
        const std::int64_t e0 = At(kSubPixel / 2, py) - nBias;
        const std::int64_t step = -dy * kSubPixel;
        if (step == 0) {
            if (e0 < 0) x1 = x0;
        } else if (step > 0) {
            x0 = std::max(x0, CeilDiv(-e0, step));
        } else {
            x1 = std::min(x1, FloorDiv(e0, -step) + 1);
        }
    }
};

struct Triangle {
    Plane z, q, s, t, c[4];
    RasterTexture texture;  // the level sampled (none: no texture)
    bool bLinear = false;   // bilinear, else the nearest texel
    bool bClampU = false, bClampV = false;
    bool bConstantColor = false;
    std::uint8_t cr[4] = {};  // the colour bytes when constant (b, g, r, a)
    bool bAffine = false;     // 1/w is the same at the three vertices
};

inline std::uint8_t ColorByte(double value)
{
    const double clamped = std::clamp(value, 0.0, 255.0);
    return static_cast<std::uint8_t>(clamped + 0.5);
}

// A triangle ready to draw: planes, edges, the pixels it may touch, the span loop it takes.
struct PreparedTriangle {
    Triangle tri;
    Edge edges[3];
    std::int64_t bx0, bx1, by0, by1;
    bool bSimd;
    SpanParams sp;
};

// The span of a triangle on row nRow, worked out ahead for the row being drawn (see CacheSpan).
// Each drawing thread keeps its own, one per queued triangle.
struct CachedSpan {
    std::int64_t nRow = -1, x0 = 0, x1 = 0;
};

bool PrepareTriangle(const RasterState& st, const RasterTarget& target, const RasterTextureLevels& levels,
                     ScreenVertex (&v)[3], PreparedTriangle* pOut);

}  // namespace orvalen::d3d9
