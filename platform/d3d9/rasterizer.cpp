#include "platform/d3d9/rasterizer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/span_avx2.h"
#include "platform/d3d9/span_table.h"

namespace orvalen::d3d9 {
namespace {

constexpr double kGuardBand = 4.0;  // |x|, |y| <= 4w before the divide; the scissor does the rest
constexpr int kSubPixelBits = 8;    // vertices snap to 1/256 pixel
constexpr std::int64_t kSubPixel = std::int64_t{1} << kSubPixelBits;
constexpr int kMaxClipVertices = 3 + 7;
constexpr double kNearestW = 1e-9;  // the smallest w drawn, so 1 / w stays finite
constexpr std::int64_t kMaxBandRows = 64;
constexpr std::int64_t kMinBandRows = 8;  // the last bands of each thread's run (PlanBands)
constexpr std::int64_t kBandBytes = 384 * 1024;

// ---- Clipping in homogeneous space -------------------------------------------------------------

double PlaneDistance(const ClipVertex& v, int plane)
{
    switch (plane) {
        case 0:
            return v.z;  // near: depth 0
        case 1:
            return v.w - v.z;  // far: depth 1
        case 2:
            return v.w - kNearestW;  // in front of the eye, whatever the projection
        case 3:
            return v.x + kGuardBand * v.w;
        case 4:
            return kGuardBand * v.w - v.x;
        case 5:
            return v.y + kGuardBand * v.w;
        default:
            return kGuardBand * v.w - v.y;
    }
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t)
{
    auto mix = [t](double p, double q) { return p + t * (q - p); };
    ClipVertex r;
    r.x = mix(a.x, b.x);
    r.y = mix(a.y, b.y);
    r.z = mix(a.z, b.z);
    r.w = mix(a.w, b.w);
    r.u = mix(a.u, b.u);
    r.v = mix(a.v, b.v);
    for (int k = 0; k < 4; ++k) r.c[k] = mix(a.c[k], b.c[k]);
    return r;
}

// A vertex cut at a plane, put exactly on it: interpolating huge coordinates loses far more than
// the guard band's width, which would move the cut edge across the screen.
ClipVertex OntoPlane(ClipVertex v, int plane)
{
    switch (plane) {
        case 0:
            v.z = 0;
            break;
        case 1:
            v.z = v.w;
            break;
        case 2:
            v.w = kNearestW;
            break;
        case 3:
            v.x = -kGuardBand * v.w;
            break;
        case 4:
            v.x = kGuardBand * v.w;
            break;
        case 5:
            v.y = -kGuardBand * v.w;
            break;
        default:
            v.y = kGuardBand * v.w;
            break;
    }
    return v;
}

// Whether a vertex has a position arithmetic can place. A triangle with a NaN or an infinite
// coordinate is not drawn: there is no finite place to put it.
bool FinitePosition(const ClipVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Sutherland-Hodgman against the seven planes; a vertex on a plane is inside. Returns 0 when a
// distance is NaN (coordinates so large that their differences overflow).
int ClipPolygon(ClipVertex (&poly)[kMaxClipVertices], int n)
{
    ClipVertex out[kMaxClipVertices];
    for (int plane = 0; plane < 7 && n > 0; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& a = poly[i];
            const ClipVertex& b = poly[(i + 1) % n];
            const double da = PlaneDistance(a, plane);
            const double db = PlaneDistance(b, plane);
            if (std::isnan(da) || std::isnan(db)) return 0;  // inf - inf from huge coordinates
            if (da >= 0) out[m++] = a;
            if ((da >= 0) != (db >= 0)) out[m++] = OntoPlane(Lerp(a, b, da / (da - db)), plane);
        }
        n = m;
        std::copy(out, out + n, poly);
    }
    return n;
}

// ---- Triangle setup ----------------------------------------------------------------------------

// A vertex on screen, snapped, with the attributes divided by w.
struct ScreenVertex {
    std::int64_t nX, nY;  // 1/256 pixel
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
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    auto q = static_cast<std::int64_t>(static_cast<double>(a) / static_cast<double>(b));  // within 1
    while (q * b > a) --q;
    while ((q + 1) * b <= a) ++q;
    return q;
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return -FloorDiv(-a, b);
}

// Edge a -> b with the interior on the side where E > 0. E is evaluated at pixel centres in
// 1/256 pixel, exactly. Top-left rule: a centre exactly on the edge belongs to the triangle only
// when the edge is a top edge (horizontal, interior below) or a left edge, so of two triangles
// sharing an edge exactly one draws it.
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

std::uint8_t ColorByte(double value)
{
    const double clamped = std::clamp(value, 0.0, 255.0);
    return static_cast<std::uint8_t>(clamped + 0.5);
}

// ---- Per-pixel shading, the reference for every path -------------------------------------------

struct RowPlanes {
    float z, q, s, t, c[4];
};

// Texel floored + step of a row or column of n texels, wrapped or clamped to the level.
int AddressTexel(float floored, int step, int n, bool clamp)
{
    if (!(floored >= -1073741824.0f && floored < 1073741824.0f)) return clamp && floored > 0.0f ? n - 1 : 0;
    int i = static_cast<int>(floored) + step;
    if (clamp) return std::clamp(i, 0, n - 1);
    i %= n;
    if (i < 0) i += n;
    return i;
}

std::uint32_t Texel(const RasterTexture& t, int x, int y)
{
    std::uint32_t texel;
    std::memcpy(&texel, t.pBits + y * t.cbPitch + x * 4, 4);
    return texel;
}

// (a x (256 - w) + b x w + 128) >> 8 for each byte of two pixels: one step of the bilinear mix.
std::uint32_t MixTexels(std::uint32_t a, std::uint32_t b, unsigned w)
{
    std::uint32_t r = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned ca = (a >> (8 * k)) & 0xFF, cb = (b >> (8 * k)) & 0xFF;
        r |= ((ca * (256 - w) + cb * w + 128) >> 8) << (8 * k);
    }
    return r;
}

// The texel at (u, v), in texels of the level: the nearest, floor(u), floor(v); or bilinear,
// the 2 x 2 around (u - 0.5, v - 0.5) with weights of 8 bits (the fraction x 256, truncated),
// mixed across and then down. At a texel's centre the weights are 0: that texel exactly.
std::uint32_t SampleTexture(const Triangle& tri, float u, float v)
{
    const RasterTexture& t = tri.texture;
    if (!tri.bLinear)
        return Texel(t, AddressTexel(std::floor(u), 0, t.nWidth, tri.bClampU),
                     AddressTexel(std::floor(v), 0, t.nHeight, tri.bClampV));
    const float su = u - 0.5f, sv = v - 0.5f;
    const float fu = std::floor(su), fv = std::floor(sv);
    // su - fu is exact; x 256 too. A NaN weighs 0.
    const float wuf = (su - fu) * 256.0f, wvf = (sv - fv) * 256.0f;
    const unsigned wu = wuf >= 0.0f && wuf < 256.0f ? static_cast<unsigned>(wuf) : 0;
    const unsigned wv = wvf >= 0.0f && wvf < 256.0f ? static_cast<unsigned>(wvf) : 0;
    const int x0 = AddressTexel(fu, 0, t.nWidth, tri.bClampU),
              x1 = AddressTexel(fu, 1, t.nWidth, tri.bClampU);
    const int y0 = AddressTexel(fv, 0, t.nHeight, tri.bClampV),
              y1 = AddressTexel(fv, 1, t.nHeight, tri.bClampV);
    const std::uint32_t top = MixTexels(Texel(t, x0, y0), Texel(t, x1, y0), wu);
    const std::uint32_t bottom = MixTexels(Texel(t, x0, y1), Texel(t, x1, y1), wu);
    return MixTexels(top, bottom, wv);
}

std::uint16_t Depth16(float z)
{
    float d = z > 0.0f ? z : 0.0f;  // the same selects as the SIMD max/min, NaN included
    d = d < 1.0f ? d : 1.0f;
    return static_cast<std::uint16_t>(static_cast<int>(d * 65535.0f + 0.5f));
}

bool DepthPasses(DWORD func, unsigned d, unsigned old)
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

unsigned Channel(std::uint32_t pixel, int k)
{
    return (pixel >> (8 * k)) & 0xFF;
}

// Argument of a texture stage, channel k (0..2 colour, 3 alpha). The target has no alpha and
// neither has an X8R8G8B8 texture: their alpha reads as 255 (texel holds 0xFF there).
unsigned StageArg(DWORD arg, int k, std::uint32_t texel, const std::uint8_t (&diffuse)[4], D3DCOLOR tfactor)
{
    switch (arg & 0x0F) {
        case D3DTA_TEXTURE:
            return Channel(texel, k);
        case D3DTA_TFACTOR:
            return Channel(tfactor, k);
        case D3DTA_SPECULAR:
            return 0;
        default:
            return diffuse[k];  // D3DTA_DIFFUSE, and D3DTA_CURRENT at stage 0
    }
}

unsigned StageOp(DWORD op, unsigned a1, unsigned a2, unsigned diffuse)
{
    switch (op) {
        case D3DTOP_SELECTARG1:
            return a1;
        case D3DTOP_SELECTARG2:
            return a2;
        case D3DTOP_MODULATE:
            return Div255Round(a1 * a2);
        default:
            return diffuse;  // D3DTOP_DISABLE at stage 0 passes the diffuse colour on
    }
}

unsigned BlendFactor(DWORD factor, unsigned src, unsigned srcAlpha, unsigned dst)
{
    switch (factor) {
        case D3DBLEND_ZERO:
            return 0;
        case D3DBLEND_SRCCOLOR:
            return src;
        case D3DBLEND_INVSRCCOLOR:
            return 255 - src;
        case D3DBLEND_SRCALPHA:
            return srcAlpha;
        case D3DBLEND_INVSRCALPHA:
            return 255 - srcAlpha;
        case D3DBLEND_DESTALPHA:
            return 255;  // X8R8G8B8 target: alpha reads as 1
        case D3DBLEND_INVDESTALPHA:
            return 0;
        case D3DBLEND_DESTCOLOR:
            return dst;
        case D3DBLEND_INVDESTCOLOR:
            return 255 - dst;
        default:
            return 255;  // D3DBLEND_ONE
    }
}

// new x f_src (op) old x f_dst, rounded to the nearest of 0..255. With SRCALPHA / INVSRCALPHA
// the sum never exceeds 255 x 255, so alpha 0 keeps the old value and 255 gives the new one. MIN
// and MAX compare new and old themselves: the factors do not apply.
unsigned BlendChannel(const RasterState& st, unsigned src, unsigned srcAlpha, unsigned dst)
{
    if (st.dwBlendOp == D3DBLENDOP_MIN) return std::min(src, dst);
    if (st.dwBlendOp == D3DBLENDOP_MAX) return std::max(src, dst);
    const int s = static_cast<int>(src * BlendFactor(st.dwSrcBlend, src, srcAlpha, dst));
    const int d = static_cast<int>(dst * BlendFactor(st.dwDestBlend, src, srcAlpha, dst));
    int sum = st.dwBlendOp == D3DBLENDOP_SUBTRACT      ? s - d
              : st.dwBlendOp == D3DBLENDOP_REVSUBTRACT ? d - s
                                                       : s + d;
    sum = std::clamp(sum, 0, 255 * 255);
    return Div255Round(static_cast<unsigned>(sum));
}

struct DrawContext {
    const RasterState& state;
    const RasterTarget& target;
    const RasterTexture& texture;
    const Triangle& tri;
};

void ShadePixel(const DrawContext& dc, const RowPlanes& row, int i, std::uint32_t* dst, std::uint16_t* depth)
{
    const RasterState& st = dc.state;
    const float px = static_cast<float>(i) + 0.5f;
    const std::uint16_t d = Depth16(dc.tri.z.fA * px + row.z);
    if (depth && st.bDepthTest && !DepthPasses(st.dwDepthFunc, d, *depth)) return;

    const float q = dc.tri.q.fA * px + row.q;
    const float r = 1.0f / q;
    std::uint32_t texel = 0xFFFFFFFF;  // no texture: opaque white
    if (dc.texture.pBits) {
        texel = SampleTexture(dc.tri, (dc.tri.s.fA * px + row.s) * r, (dc.tri.t.fA * px + row.t) * r);
        if (!dc.texture.bAlpha) texel |= 0xFF000000u;
    }
    std::uint8_t diffuse[4];
    if (dc.tri.bConstantColor) {
        std::copy(dc.tri.cr, dc.tri.cr + 4, diffuse);
    } else {
        for (int k = 0; k < 4; ++k) diffuse[k] = ColorByte((dc.tri.c[k].fA * px + row.c[k]) * r);
    }

    unsigned out[4];
    for (int k = 0; k < 3; ++k)
        out[k] = StageOp(st.dwColorOp, StageArg(st.dwColorArg1, k, texel, diffuse, st.crTextureFactor),
                         StageArg(st.dwColorArg2, k, texel, diffuse, st.crTextureFactor), diffuse[k]);
    out[3] = StageOp(st.dwAlphaOp == D3DTOP_DISABLE ? D3DTOP_SELECTARG2 : st.dwAlphaOp,
                     StageArg(st.dwAlphaArg1, 3, texel, diffuse, st.crTextureFactor),
                     StageArg(st.dwAlphaArg2, 3, texel, diffuse, st.crTextureFactor), diffuse[3]);
    if (st.dwAlphaOp == D3DTOP_DISABLE) out[3] = diffuse[3];

    std::uint32_t old;
    std::memcpy(&old, dst, 4);
    std::uint32_t result = 0xFF000000;  // the target's X byte
    for (int k = 0; k < 3; ++k) {
        const unsigned c = st.bBlend ? BlendChannel(st, out[k], out[3], Channel(old, k)) : out[k];
        result |= c << (8 * k);
    }
    std::memcpy(dst, &result, 4);
    if (depth && st.bDepthTest && st.bDepthWrite) *depth = d;
}

RowPlanes RowFor(const Triangle& tri, double py)
{
    RowPlanes r;
    r.z = tri.z.Row(py);
    r.q = tri.q.Row(py);
    r.s = tri.s.Row(py);
    r.t = tri.t.Row(py);
    for (int k = 0; k < 4; ++k) r.c[k] = tri.bConstantColor ? 0.0f : tri.c[k].Row(py);
    return r;
}

// Whether the alpha of texture stage 0 reads the texture.
bool AlphaReadsTexture(const RasterState& st)
{
    const bool arg1 = (st.dwAlphaArg1 & 0x0F) == D3DTA_TEXTURE,
               arg2 = (st.dwAlphaArg2 & 0x0F) == D3DTA_TEXTURE;
    switch (st.dwAlphaOp) {
        case D3DTOP_SELECTARG1:
            return arg1;
        case D3DTOP_SELECTARG2:
            return arg2;
        case D3DTOP_MODULATE:
            return arg1 || arg2;
        default:
            return false;
    }
}

// The alpha a constant-colour triangle blends with, as ShadePixel works it out for a texel of
// alpha texelAlpha: for a texture whose alpha the stage reads, 255 gives the factor that the
// texel's alpha is multiplied by (MODULATE), or 255 (SELECTARG of the texture).
unsigned ConstantAlpha(const DrawContext& dc, unsigned texelAlpha = 255)
{
    const RasterState& st = dc.state;
    if (st.dwAlphaOp == D3DTOP_DISABLE) return dc.tri.cr[3];
    const std::uint8_t(&diffuse)[4] = dc.tri.cr;
    const std::uint32_t texel = texelAlpha << 24;
    return StageOp(st.dwAlphaOp, StageArg(st.dwAlphaArg1, 3, texel, diffuse, st.crTextureFactor),
                   StageArg(st.dwAlphaArg2, 3, texel, diffuse, st.crTextureFactor), diffuse[3]);
}

// The fast-path row (span_table.h) that draws this triangle with this state, and the constant
// alpha it blends with; kReferenceRow when none does.
int ChooseSpanRow(const DrawContext& dc, unsigned* pAlpha)
{
    const RasterState& st = dc.state;
    if (!dc.texture.pBits || !dc.tri.bConstantColor) return kReferenceRow;
    const bool colorFromTexture =
        (st.dwColorOp == D3DTOP_SELECTARG1 && (st.dwColorArg1 & 0x0F) == D3DTA_TEXTURE) ||
        (st.dwColorOp == D3DTOP_SELECTARG2 && (st.dwColorArg2 & 0x0F) == D3DTA_TEXTURE);
    if (!colorFromTexture) return kReferenceRow;
    if (st.bDepthTest && dc.target.pDepth && st.dwDepthFunc != D3DCMP_LESSEQUAL &&
        st.dwDepthFunc != D3DCMP_LESS && st.dwDepthFunc != D3DCMP_ALWAYS)
        return kReferenceRow;
    SpanKey key;
    key.bLinear = dc.tri.bLinear;
    const bool texelAlpha = dc.texture.bAlpha && AlphaReadsTexture(st);
    *pAlpha = ConstantAlpha(dc);
    if (texelAlpha) {
        // The row multiplies the texel's alpha by a constant: the stage must be that product,
        // of the texture and one other argument.
        const bool bothTexture =
            (st.dwAlphaArg1 & 0x0F) == D3DTA_TEXTURE && (st.dwAlphaArg2 & 0x0F) == D3DTA_TEXTURE;
        if (ConstantAlpha(dc, 0) != 0 || (st.dwAlphaOp == D3DTOP_MODULATE && bothTexture))
            return kReferenceRow;
        key.alpha = SpanAlpha::kTexture;
    }
    if (st.bBlend) {
        key.bBlend = true;
        key.dwSrcBlend = st.dwSrcBlend;
        key.dwDestBlend = st.dwDestBlend;
        key.dwBlendOp = st.dwBlendOp;
    }
    // new x 255 + old x 0 rounds to new exactly: an opaque normal blend is a copy, which reads
    // nothing of the target.
    if (key.bBlend && key.alpha == SpanAlpha::kConstant && *pAlpha == 255 &&
        key.dwSrcBlend == D3DBLEND_SRCALPHA && key.dwDestBlend == D3DBLEND_INVSRCALPHA &&
        key.dwBlendOp == D3DBLENDOP_ADD)
        key = SpanKey{false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant, key.bLinear};
    return FindSpanRow(key);
}

struct FallbackContext {
    const DrawContext* pDc;
    const RowPlanes* pRow;
    std::uint32_t* pDstRow;
    std::uint16_t* pDepthRow;
};

void ShadeRange(void* pContext, int i0, int i1)
{
    const auto* c = static_cast<const FallbackContext*>(pContext);
    for (int i = i0; i < i1; ++i)
        ShadePixel(*c->pDc, *c->pRow, i, c->pDstRow + i, c->pDepthRow ? c->pDepthRow + i : nullptr);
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

// The planes of the texture coordinates, in texels of the level: s = u x width / w.
void MakeTexturePlanes(ScreenVertex (&v)[3], const RasterTexture& texture, Triangle& tri)
{
    for (ScreenVertex& sv : v) {
        sv.fS = sv.fU * texture.nWidth * sv.fQ;
        sv.fT = sv.fV * texture.nHeight * sv.fQ;
    }
    tri.s = MakePlane(v, v[0].fS, v[1].fS, v[2].fS);
    tri.t = MakePlane(v, v[0].fT, v[1].fT, v[2].fT);
}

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
    // Pixels whose centres may lie inside: centre i + 0.5 in [min, max].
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
    if (tri.texture.pBits != levels.levels[0].pBits) MakeTexturePlanes(v, tri.texture, tri);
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
        sp.nRow = row;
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

// The SIMD loops over one row of a triangle with the depth test on. Where a flat triangle meets
// a tile of uniform depth, one compare decides the segment, which is drawn without depth; the
// rest is materialised and drawn with the per-pixel test. Runs of the same kind go in one call.
// Tile decisions made for a whole row before its triangles are drawn (see DecideRow).
enum TileDecision : std::int8_t { kUndecided = 0, kDecidedPass = 1, kDecidedFail = 2 };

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

// How DecideRow settled a row: not jointly, tile by tile in `decided`, or every tile the row's
// triangles touch passed (each span is then drawn in one piece without depth)
// (or every tile failed: nothing of the row is drawn).
enum RowDecision { kRowUndecided, kRowTiles, kRowAllPass, kRowAllFail };

void DrawRowTiled(const RasterState& st, const DrawContext& dc, const PreparedTriangle& p,
                  const RowPlanes& row, int j, int x0, int x1, std::uint32_t* dstRow,
                  const std::int8_t* decided)
{
    DepthBuffer& depth = *dc.target.pDepth;
    std::uint16_t* depthRow = depth.Row(j);
    const bool flat = p.tri.z.fA == 0.0f;  // 0 * px + R is R for every pixel of the row
    const std::uint16_t dFlat = Depth16(row.z);
    enum Kind { kNone, kNormal, kColour, kSkip };

    Kind runKind = kNone;
    int runBegin = x0;
    auto flush = [&](int end) {
        SpanParams sp = p.sp;
        sp.row = {row.z, row.q, row.s, row.t};
        sp.pfnFallback = &ShadeRange;
        if (runKind == kNormal) {
            FallbackContext fc{&dc, &row, dstRow, depthRow};
            sp.pContext = &fc;
            DrawSpan(sp, runBegin, end, dstRow, depthRow);
        } else if (runKind == kColour) {
            FallbackContext fc{&dc, &row, dstRow, nullptr};  // the test is passed, depth settled
            sp.pContext = &fc;
            DrawSpanColour(sp, runBegin, end, dstRow);
        }
    };
    std::int32_t* records = depth.TileRow(j);
    std::int32_t lastRec = DepthBuffer::kMaterialised;
    bool lastPass = false;
    for (int t = x0 >> DepthBuffer::kTileShift; t <= (x1 - 1) >> DepthBuffer::kTileShift; ++t) {
        const int b = std::max(x0, DepthBuffer::TileBegin(t)), e = std::min(x1, depth.TileEnd(t));
        const std::int32_t rec = records[t];
        Kind kind = kNormal;
        const bool whole = b == DepthBuffer::TileBegin(t) && e == depth.TileEnd(t);
        if (decided && decided[t] != kUndecided) {
            kind = decided[t] == kDecidedPass ? kColour : kSkip;
        } else if (flat && rec != DepthBuffer::kMaterialised) {
            // One depth against one: the whole segment passes or fails together. It stays
            // uniform unless a pass writes another value into part of the tile.
            if (rec != lastRec) {
                lastRec = rec;
                lastPass = DepthPasses(st.dwDepthFunc, dFlat, static_cast<unsigned>(rec));
            }
            if (!lastPass) {
                kind = kSkip;
            } else if (!st.bDepthWrite || rec == dFlat) {
                kind = kColour;
            } else if (whole) {
                records[t] = dFlat;
                kind = kColour;
            } else {
                depth.Materialise(j, b, e);
            }
        } else {
            depth.Materialise(j, b, e);
        }
        if (kind != runKind) {
            flush(b);
            runKind = kind;
            runBegin = b;
        }
    }
    flush(x1);
}

// Draws pixels [x0, x1) of a row of a span-loop triangle whose depth test they have passed.
void DrawPassedSpan(const DrawContext& dc, const PreparedTriangle& p, const RowPlanes& row,
                    std::uint32_t* dstRow, std::int64_t x0, std::int64_t x1)
{
    FallbackContext fc{&dc, &row, dstRow, nullptr};
    SpanParams sp = p.sp;
    sp.row = {row.z, row.q, row.s, row.t};
    sp.pfnFallback = &ShadeRange;
    sp.pContext = &fc;
    DrawSpanColour(sp, static_cast<int>(x0), static_cast<int>(x1), dstRow);
}

// Draws row j of a prepared triangle.
void DrawRow(const RasterState& st, const RasterTarget& target, const PreparedTriangle& p,
             const CachedSpan& cached, std::int64_t j, bool reference, const std::int8_t* decided,
             int rowDecision)
{
    const DrawContext dc{st, target, p.tri.texture, p.tri};
    const std::int64_t py = j * kSubPixel + kSubPixel / 2;
    const RowPlanes row = RowFor(p.tri, static_cast<double>(j) + 0.5);
    auto* dstRow = reinterpret_cast<std::uint32_t*>(target.pBits + j * target.cbPitch);
    const bool depthUsed = target.pDepth && st.bDepthTest;
    std::uint16_t* depthRow = target.pDepth ? target.pDepth->Row(static_cast<int>(j)) : nullptr;
    if (reference) {
        // The reference: every pixel of the bounding box tested against the three edges.
        if (depthUsed)
            target.pDepth->Materialise(static_cast<int>(j), static_cast<int>(p.bx0), static_cast<int>(p.bx1));
        for (std::int64_t i = p.bx0; i < p.bx1; ++i) {
            const std::int64_t px = i * kSubPixel + kSubPixel / 2;
            if (p.edges[0].Inside(px, py) && p.edges[1].Inside(px, py) && p.edges[2].Inside(px, py))
                ShadePixel(dc, row, static_cast<int>(i), dstRow + i, depthRow ? depthRow + i : nullptr);
        }
        return;
    }
    std::int64_t x0 = p.bx0, x1 = p.bx1;
    if (cached.nRow == j) {
        x0 = cached.x0;
        x1 = cached.x1;
    } else {
        for (const Edge& e : p.edges) e.Span(py, x0, x1);
    }
    if (x0 >= x1 || rowDecision == kRowAllFail) return;
    if (rowDecision == kRowAllPass) {
        // What DrawRowTiled does when every tile is decided and passed: one run without depth.
        DrawPassedSpan(dc, p, row, dstRow, x0, x1);
        return;
    }
    if (p.bSimd && depthUsed) {
        DrawRowTiled(st, dc, p, row, static_cast<int>(j), static_cast<int>(x0), static_cast<int>(x1), dstRow,
                     decided);
        return;
    }
    if (depthUsed)
        target.pDepth->Materialise(static_cast<int>(j), static_cast<int>(x0), static_cast<int>(x1));
    std::int64_t i = x0;
    if (p.bSimd) {
        FallbackContext fc{&dc, &row, dstRow, depthRow};
        SpanParams sp = p.sp;
        sp.pfnFallback = &ShadeRange;
        sp.pContext = &fc;
        sp.row = {row.z, row.q, row.s, row.t};
        i = DrawSpan(sp, static_cast<int>(x0), static_cast<int>(x1), dstRow, depthRow);
    }
    for (; i < x1; ++i)
        ShadePixel(dc, row, static_cast<int>(i), dstRow + i, depthRow ? depthRow + i : nullptr);
}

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

}  // namespace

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

namespace {

using Lists = DrawQueue::Lists;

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
                opaque = opaque && p.sp.nRow == kCopyRow;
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

// Draws rows [y0, y1) of every queued draw. The rows are planned first (PlanSceneRow), then
// drawn a draw at a time over all of them: the band of the target stays in the cache while
// each draw streams its texture rows one after another (forwards in memory, see
// HeldDraw::bRowsBackwards), instead of every draw's texture being read at once. Each pixel still sees the
// draws in queue order, so the picture is the one a row at a time gives.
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
        sx[i] = vp.X + (std::clamp(ndcX, -kGuardBand, kGuardBand) + 1.0) * halfW;
        sy[i] = vp.Y + (1.0 - std::clamp(ndcY, -kGuardBand, kGuardBand)) * halfH;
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
