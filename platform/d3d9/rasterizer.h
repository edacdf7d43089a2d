// The software device's rasteriser: clipping, viewport mapping, triangle setup, coverage,
// texturing, depth and blending. Internal to platform/d3d9; the device (d3d9_device.cpp) is its
// only caller and everything else reaches it through d3d9.h. Its parts, one to a file:
// raster_clip (clipping in homogeneous space), raster_setup (triangle set-up), raster_shading
// (the reference pixel loop, the choice of fast-path row, drawing one row of a triangle),
// span_table and span_{sse2,avx2,avx512} (the fast-path rows and their loops), raster_rows (row
// planning: settling depth and cutting covered colour a band at a time) and rasterizer.cpp (the
// draw queue: bands shared among the threads).
//
// Conventions, relied on by tests and fixed here once:
//  - Positions arrive in homogeneous clip space and are clipped against 0 <= z <= w, w > 0 and a
//    guard band |x|, |y| <= 4w; what lies outside the viewport is cut by the scissor instead.
//  - Screen position x = X + (x/w + 1) * Width/2, y = Y + (1 - y/w) * Height/2; pixel (i, j) is
//    sampled at screen position (i, j), as on Direct3D 9 (coverage, texture coordinates, colour
//    and depth alike), so a layer whose texels are to land on pixels has its corners on
//    (-0.5, -0.5) and (Width - 0.5, Height - 0.5): the projection carries that half pixel (the
//    compositor's does). Set-up works half a pixel further on (kSetupFrameShift in
//    raster_setup.h). Vertices are snapped to 1/256 pixel and coverage is exact integer
//    arithmetic with the top-left rule, so triangles that share an edge never both draw a pixel
//    and never leave a gap.
//  - Texture coordinates, colours and alpha are interpolated perspective-correctly; texel
//    floor(u * width), floor(v * height) of the level sampled, wrapped or clamped, or the
//    bilinear mix stated in d3d9.h; a stage without texture samples opaque white.
//  - Depth is z/w mapped to MinZ..MaxZ and stored in 16 bits (round(d * 65535)).
//  - Blending is new * f_src + old * f_dst rounded in 8-bit integer arithmetic, exact at the ends.
//
// Every path computes each pixel with the same float operations in the same order, so the SIMD
// span loops give the same bytes as the reference loop (see ReferenceRasterizerForTesting).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/depth_buffer.h"
#include "platform/win/worker_pool.h"

namespace orvalen::d3d9 {

// The 32-bit render target and its 16-bit depth buffer (no depth buffer: pDepth null).
struct RasterTarget {
    std::uint8_t* pBits = nullptr;
    std::int64_t cbPitch = 0;
    int nWidth = 0;
    int nHeight = 0;
    DepthBuffer* pDepth = nullptr;
    // Per row, or null: 0, or the colour the whole row is to hold before anything reads or
    // writes it (a clear not yet written; see ResolvePendingClear). Owned by the device.
    std::uint32_t* pPendingClear = nullptr;
};

// One level of a bound texture, or none.
struct RasterTexture {
    const std::uint8_t* pBits = nullptr;
    std::int64_t cbPitch = 0;
    int nWidth = 0;
    int nHeight = 0;
    bool bAlpha = false;  // A8R8G8B8: the fourth byte is alpha; X8R8G8B8 reads alpha 255
};

// Every level of a bound texture, level 0 first (nLevels 0: no texture).
struct RasterTextureLevels {
    static constexpr int kMaxLevels = 14;  // 8192 down to 1
    RasterTexture levels[kMaxLevels];
    int nLevels = 0;
};

// The device state that drawing reads, in device terms.
struct RasterState {
    D3DVIEWPORT9 viewport{};
    bool bDepthTest = true;  // ZENABLE and a depth buffer present
    bool bDepthWrite = true;
    DWORD dwDepthFunc = D3DCMP_LESSEQUAL;
    bool bBlend = false;
    DWORD dwSrcBlend = D3DBLEND_ONE;
    DWORD dwDestBlend = D3DBLEND_ZERO;
    DWORD dwBlendOp = D3DBLENDOP_ADD;
    DWORD dwCullMode = D3DCULL_CCW;
    DWORD dwColorOp = D3DTOP_MODULATE;
    DWORD dwColorArg1 = D3DTA_TEXTURE;
    DWORD dwColorArg2 = D3DTA_CURRENT;
    DWORD dwAlphaOp = D3DTOP_SELECTARG1;
    DWORD dwAlphaArg1 = D3DTA_TEXTURE;
    DWORD dwAlphaArg2 = D3DTA_CURRENT;
    D3DCOLOR crTextureFactor = 0xFFFFFFFF;
    DWORD dwMagFilter = D3DTEXF_POINT;  // sampler 0
    DWORD dwMinFilter = D3DTEXF_POINT;
    DWORD dwMipFilter = D3DTEXF_NONE;
    DWORD dwAddressU = D3DTADDRESS_WRAP;
    DWORD dwAddressV = D3DTADDRESS_WRAP;
    // SetTextureClampRect: sampling clamped to these texels of level 0 (right and bottom
    // exclusive, inside the texture, not empty) whatever the address modes say.
    bool bClampRect = false;
    RECT rcClamp{};
};

// One vertex after the transform: clip-space position and the attributes.
struct ClipVertex {
    double x, y, z, w;
    double u, v;  // texture coordinates of set 0
    double c[4];  // diffuse b, g, r, a in 0..255
};

// Draws held back until their pixels are needed, then drawn together a row at a time: a row of
// the target stays in the cache while every draw that touches it is drawn on it, and colour that
// a later opaque draw covers whole is never drawn (its depth still is). Every pixel sees the draws
// in the order they were queued, so the picture is the one drawing each at once would give.
// Owned by the device and used by the thread that uses the device, whose Flush hands rows to the
// device's worker threads; drawing allocates nothing once the lists have grown.
class DrawQueue {
public:
    DrawQueue();
    ~DrawQueue();
    DrawQueue(const DrawQueue&) = delete;
    DrawQueue& operator=(const DrawQueue&) = delete;

    // Starts a draw with this state and texture (both copied); the triangles added until the next
    // BeginDraw are its own. The texture's pixels and the target must stay as they are until
    // Flush or Discard: the device flushes before it lets anything change them.
    void BeginDraw(const RasterState& state, const RasterTarget& target, const RasterTextureLevels& texture);
    // Clips, culls and sets up one triangle of the current draw.
    void Add(const ClipVertex& v0, const ClipVertex& v1, const ClipVertex& v2);
    bool Empty() const;
    // Whether the queue holds as much as it should before it is drawn: the device flushes it
    // then, so that a device that never reads back does not gather draws without end.
    bool Full() const;

    // What the caller does to each row of the target around its drawing: pfnBeforeRow(pContext,
    // y) just before row y is drawn on, pfnAfterRow just after, also for rows no draw touches.
    // Called on the drawing threads, each row once, rows of one band in order; a hook may touch
    // row y of the caller's memory and nothing that another row's hook touches.
    struct RowHooks {
        void (*pfnBeforeRow)(void* pContext, int y);
        void (*pfnAfterRow)(void* pContext, int y);
        void* pContext;
    };

    // Draws everything queued onto target and empties the queue. target may be another memory
    // of the same size as the one the draws were queued for, holding the same pixels. The rows
    // are drawn in bands, side by side on the pool's threads (the calling thread among them;
    // no pool: on the calling thread alone), each thread the same rows from one flush to the
    // next as long as the rows drawn and the threads stay the same, and bands of the others'
    // rows once its own are done; each band draws every queued draw over its rows in queue
    // order, so the picture is the same for any number of threads. Returns when every row is
    // drawn.
    void Flush(const RasterTarget& target, win::CWorkerPool* pPool = nullptr,
               const RowHooks* pHooks = nullptr);
    // Forgets everything queued.
    void Discard();

    struct Lists;  // what is queued and the scratch of drawing it (raster_rows.h)

private:
    std::unique_ptr<Lists> m_pLists;
};

// Sets n pixels to one value, sixteen bytes a store: the clear's loop, which compilers do not
// always turn into vector stores on their own (SSE2 is part of x86-64).
inline void FillPixels(std::uint32_t* p, std::size_t n, std::uint32_t value)
{
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 15) != 0; ++i) p[i] = value;
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 16 <= n; i += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p + i), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + i + 4), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + i + 8), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + i + 12), v);
    }
    for (; i + 4 <= n; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(p + i), v);
    for (; i < n; ++i) p[i] = value;
}

// Writes row y of the target with the colour of a clear still pending for it, if any.
inline void ResolvePendingClear(const RasterTarget& target, int y)
{
    if (!target.pPendingClear || target.pPendingClear[y] == 0) return;
    FillPixels(reinterpret_cast<std::uint32_t*>(target.pBits + static_cast<std::int64_t>(y) * target.cbPitch),
               static_cast<std::size_t>(target.nWidth), target.pPendingClear[y]);
    target.pPendingClear[y] = 0;
}

// Exact rounding of x / 255 for 0 <= x <= 255 * 255.
inline constexpr unsigned Div255Round(unsigned x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Which span loops are in use: the reference loop only, or the fast paths where they apply.
bool UseReferenceRasterizer();
// Whether the fast paths must use the SSE2 span loops even on a CPU with AVX2.
bool UseSse2SpansOnly();
// Whether the fast paths must keep to the AVX2 span loops even on a CPU with AVX-512.
bool UseAvx2SpansOnly();
// The band height a test asked for, or 0 for the measured choice.
int BandRowsForTesting();

}  // namespace orvalen::d3d9
