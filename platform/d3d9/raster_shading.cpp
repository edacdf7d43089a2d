#include "platform/d3d9/raster_shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/span_table.h"

namespace orvalen::d3d9 {

namespace {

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

// The SIMD loops over one row of a triangle with the depth test on. Where a flat triangle meets
// a tile of uniform depth, one compare decides the segment, which is drawn without depth; the
// rest is materialised and drawn with the per-pixel test. Runs of the same kind go in one call.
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

}  // namespace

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

int ChooseSpanRow(const DrawContext& dc, unsigned* pAlpha)
{
    const RasterState& st = dc.state;
    if (!dc.texture.pBits || !dc.tri.bConstantColor) return kReferenceRow;
    const DWORD arg1 = st.dwColorArg1 & 0x0F, arg2 = st.dwColorArg2 & 0x0F;
    const bool colorFromTexture = (st.dwColorOp == D3DTOP_SELECTARG1 && arg1 == D3DTA_TEXTURE) ||
                                  (st.dwColorOp == D3DTOP_SELECTARG2 && arg2 == D3DTA_TEXTURE);
    // Texture x diffuse (the diffuse colour constant over the triangle, D3DTA_CURRENT at stage 0).
    const auto isDiffuse = [](DWORD arg) { return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT; };
    const bool modulated = st.dwColorOp == D3DTOP_MODULATE && ((arg1 == D3DTA_TEXTURE && isDiffuse(arg2)) ||
                                                               (arg2 == D3DTA_TEXTURE && isDiffuse(arg1)));
    if (!colorFromTexture && !modulated) return kReferenceRow;
    if (st.bDepthTest && dc.target.pDepth && st.dwDepthFunc != D3DCMP_LESSEQUAL &&
        st.dwDepthFunc != D3DCMP_LESS && st.dwDepthFunc != D3DCMP_ALWAYS)
        return kReferenceRow;
    SpanKey key;
    key.bLinear = dc.tri.bLinear;
    key.bModulate = modulated;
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
        key = SpanKey{false,       D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, SpanAlpha::kConstant,
                      key.bLinear, key.bModulate};
    return FindSpanRow(key);
}

void ShadeRange(void* pContext, int i0, int i1)
{
    const auto* c = static_cast<const FallbackContext*>(pContext);
    for (int i = i0; i < i1; ++i)
        ShadePixel(*c->pDc, *c->pRow, i, c->pDstRow + i, c->pDepthRow ? c->pDepthRow + i : nullptr);
}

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

}  // namespace orvalen::d3d9
