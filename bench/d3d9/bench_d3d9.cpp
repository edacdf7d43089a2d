// bench_d3d9: the software device through DrawPrimitive, beside memcpy of one frame and, where
// it is installed, pixman compositing the same source OVER the same destination with a solid
// half-alpha mask (a speed reference only; its pixels are not compared).
//
// Thread scaling (Threads/HalfAlphaLayers): 1, 4 and 16 full-frame half-alpha layers with the
// depth test, each with its own texture, Clear and read-back, at 1920 x 1080 on 1 to 15
// threads; the 16-layer frame with several band heights; 4 layers at 3840 x 2160. Where EGL and
// GLES are installed, Llvmpipe/HalfAlphaLayers draws the same scenes through OpenGL ES on Mesa's
// llvmpipe with as many threads (LP_NUM_THREADS) and reads them back. Threads/ReadBandwidth is
// what the machine allows the 16-layer frame, measured beside it: frame-sized blocks of memory,
// made as textures are made, read through with AVX2 loads on as many threads (16 blocks, the
// frame's textures, and 128, far more than the caches hold).
//
// Modes/*: one full-frame half-alpha 1080p layer in each blend mode, and ones whose texture has
// alpha of its own, each drawn alternately with the normal half-alpha layer; vs_reference is
// the ratio of their times (Modes/normal against itself shows the noise). Filters/*: a layer
// scaled by 3/4 bilinear against the same with the nearest texel, and one reduced from a
// texture 3x the frame's size bilinear from its nearest mip level against the nearest texel of
// level 0. Filters/generateMips: the levels of a 1080p texture made, against a frame copy.
//
// Cases, at 640 x 480 and 1920 x 1080, one thread:
//   Quad/Blend        a full-frame textured quad at alpha 127 (depth test on, as layers start)
//   Quad/BlendNoDepth the same with the depth test off
//   Quad/Perspective  the same quad turned 30 degrees about the vertical axis
//   Frame/FourQuads   Clear, four full-frame quads, Present and GetRenderTargetData
// Each runs with the fast span loops, the SSE2 loops (/Sse2) and the reference loop (/Reference).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/d3dx9math.h"
#include "platform/win/page_block.h"
#include "platform/win/win.h"
#include "platform/win/worker_pool.h"

#ifdef ORVALEN_HAVE_PIXMAN
#include <pixman.h>
#endif
#ifdef ORVALEN_HAVE_GLES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstdlib>
#include <string>
#include <utility>
#endif

namespace {

struct QuadVertex {
    float x, y, z;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr DWORD kQuadFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr float kTurn = std::numbers::pi_v<float> / 6;  // 30 degrees

std::uint32_t Pattern(UINT x, UINT y)
{
    return 0xFF000000u | ((x * 7 + y * 13) & 0xFF) << 16 | (x & 0xFF) << 8 | (y & 0xFF);
}

// A device set up as the compositor sets it up, drawing on nThreads threads, with nTextures
// frame-sized textures (each its own memory, as each input has) and the quad buffer.
class Scene {
public:
    Scene(UINT w, UINT h, int nThreads = 1, int nTextures = 1)
    {
        SetDeviceThreadsForTesting(nThreads);
        m_hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, int(w), int(h), nullptr, nullptr, nullptr,
                                 nullptr);
        m_pD3D = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        Check(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                   m_pDevice.ReleaseAndGetAddressOf()));
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
        Check(d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE));
        Check(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA));
        Check(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA));
        Check(d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
        Check(d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE));
        Check(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1));
        Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE));
        Check(d->SetRenderState(D3DRS_LIGHTING, FALSE));
        D3DXMATRIX p;
        D3DXMatrixPerspectiveLH(&p, 1, 1, 1, 100);
        MatrixHalfPixelOffset(&p, w, h);
        Check(d->SetTransform(D3DTS_PROJECTION, &p));
        Check(d->CreateVertexBuffer(6144, D3DUSAGE_DYNAMIC, kQuadFVF, D3DPOOL_DEFAULT,
                                    m_pQuad.ReleaseAndGetAddressOf(), nullptr));
        m_textures.resize(static_cast<std::size_t>(nTextures));
        for (int k = 0; k < nTextures; ++k) {
            ComPtr<IDirect3DTexture9>& tex = m_textures[static_cast<std::size_t>(k)];
            Check(d->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                   tex.ReleaseAndGetAddressOf(), nullptr));
            D3DLOCKED_RECT lr;
            Check(tex->LockRect(0, &lr, nullptr, 0));
            for (UINT y = 0; y < h; ++y)
                for (UINT x = 0; x < w; ++x) {
                    const std::uint32_t v = Pattern(x + UINT(k), y);
                    std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
                }
            Check(tex->UnlockRect(0));
        }
        m_pTexture = m_textures[0];
        Check(d->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                             m_pReadback.ReleaseAndGetAddressOf(), nullptr));
        Check(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0));
        const D3DCOLOR diffuse = 0x7FFFFFFF;
        const QuadVertex q[4] = {{-0.5f, 0.5f, 1, diffuse, 0, 1},
                                 {0.5f, 0.5f, 1, diffuse, 1, 1},
                                 {-0.5f, -0.5f, 1, diffuse, 0, 0},
                                 {0.5f, -0.5f, 1, diffuse, 1, 0}};
        void* data = nullptr;
        Check(m_pQuad->Lock(0, sizeof q, &data, 0));
        std::memcpy(data, q, sizeof q);
        Check(m_pQuad->Unlock());
    }
    ~Scene()
    {
        m_pTexture = nullptr;
        m_textures.clear();
        m_pQuad = nullptr;
        m_pReadback = nullptr;
        m_pDevice = nullptr;
        m_pD3D = nullptr;
        DestroyWindow(m_hWnd);
        SetDeviceThreadsForTesting(0);
    }

    // The world matrix of the quad turned by `angle` about the vertical axis through its centre.
    static D3DXMATRIX Turned(float angle)
    {
        D3DXMATRIX a, r, b, m;
        D3DXMatrixTranslation(&a, 0, 0, -1);
        D3DXMatrixRotationY(&r, angle);
        D3DXMatrixTranslation(&b, 0, 0, 1);
        D3DXMatrixMultiply(&m, &a, &r);
        D3DXMatrixMultiply(&m, &m, &b);
        return m;
    }

    void DrawQuads(const D3DXMATRIX& world, int count)
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->BeginScene());
        Check(d->SetStreamSource(0, m_pQuad.Get(), 0, sizeof(QuadVertex)));
        Check(d->SetFVF(kQuadFVF));
        Check(d->SetTransform(D3DTS_WORLD, &world));
        Check(d->SetTexture(0, m_pTexture.Get()));
        for (int i = 0; i < count; ++i) Check(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
        Check(d->EndScene());
    }

    // One quad, drawn before returning (the device otherwise draws when the pixels are needed).
    void DrawQuadNow(const D3DXMATRIX& world)
    {
        DrawQuads(world, 1);
        FlushDrawsForTesting(m_pDevice.Get());
    }

    IDirect3DTexture9* Texture() const { return m_pTexture.Get(); }
    // The colour is the texel times the diffuse colour, which is made the opacity's grey.
    void PremultiplyColour()
    {
        Check(m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE));
        Check(m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE));
        QuadVertex* q = nullptr;
        Check(m_pQuad->Lock(0, 4 * sizeof(QuadVertex), reinterpret_cast<void**>(&q), 0));
        for (int k = 0; k < 4; ++k) q[k].diffuse = (q[k].diffuse >> 24) * 0x01010101u;
        Check(m_pQuad->Unlock());
    }
    void SetDepthTest(BOOL on) { Check(m_pDevice->SetRenderState(D3DRS_ZENABLE, on)); }

    void SetBlend(DWORD src, DWORD dst, DWORD op)
    {
        Check(m_pDevice->SetRenderState(D3DRS_SRCBLEND, src));
        Check(m_pDevice->SetRenderState(D3DRS_DESTBLEND, dst));
        Check(m_pDevice->SetRenderState(D3DRS_BLENDOP, op));
    }
    void SetSampler(D3DSAMPLERSTATETYPE type, DWORD value)
    {
        Check(m_pDevice->SetSamplerState(0, type, value));
    }

    // Draws from a texture of its own of w x h with alpha per texel (a soft-edged picture:
    // transparent, opaque and in between), its alpha times the vertex alpha; made with mip
    // levels when asked.
    void UseTextureOf(UINT w, UINT h, D3DFORMAT format, DWORD usage)
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->CreateTexture(w, h, 0, D3DUSAGE_DYNAMIC | usage, format, D3DPOOL_DEFAULT,
                               m_pTexture.ReleaseAndGetAddressOf(), nullptr));
        D3DLOCKED_RECT lr;
        Check(m_pTexture->LockRect(0, &lr, nullptr, 0));
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const std::uint32_t v = (Pattern(x, y) & 0x00FFFFFFu) | ((x * 3 + y) & 0xFFu) << 24;
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
            }
        Check(m_pTexture->UnlockRect(0));
        if (format == D3DFMT_A8R8G8B8) {
            Check(d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE));
            Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE));
            Check(d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE));
        }
    }

    void FourQuadFrame()
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0));
        DrawQuads(Turned(0), 4);
        ReadBack();
    }

    // Clear, `layers` full-frame half-alpha quads with the depth test on, each with the next of
    // the textures, Present and the read-back.
    void LayerFrame(int layers)
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0));
        Check(d->BeginScene());
        Check(d->SetStreamSource(0, m_pQuad.Get(), 0, sizeof(QuadVertex)));
        Check(d->SetFVF(kQuadFVF));
        const D3DXMATRIX world = Turned(0);
        Check(d->SetTransform(D3DTS_WORLD, &world));
        for (int k = 0; k < layers; ++k) {
            Check(d->SetTexture(0, m_textures[static_cast<std::size_t>(k) % m_textures.size()].Get()));
            Check(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
        }
        Check(d->SetTexture(0, nullptr));
        Check(d->EndScene());
        ReadBack();
    }

    void ReadBack()
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->Present(nullptr, nullptr, nullptr, nullptr));
        ComPtr<IDirect3DSurface9> back;
        Check(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()));
        Check(d->GetRenderTargetData(back.Get(), m_pReadback.Get()));
        D3DLOCKED_RECT lr;
        Check(m_pReadback->LockRect(&lr, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK));
        benchmark::DoNotOptimize(*static_cast<volatile std::uint8_t*>(lr.pBits));
        Check(m_pReadback->UnlockRect());
    }

private:
    static void Check(HRESULT hr)
    {
        if (FAILED(hr)) {
            std::fprintf(stderr, "bench_d3d9: device call failed with 0x%08X\n", static_cast<unsigned>(hr));
            std::abort();
        }
    }

    HWND m_hWnd = nullptr;
    ComPtr<IDirect3D9> m_pD3D;
    ComPtr<IDirect3DDevice9> m_pDevice;
    ComPtr<IDirect3DVertexBuffer9> m_pQuad;
    ComPtr<IDirect3DTexture9> m_pTexture;  // the first of m_textures
    std::vector<ComPtr<IDirect3DTexture9>> m_textures;
    ComPtr<IDirect3DSurface9> m_pReadback;
};

void SetPixels(benchmark::State& state, UINT w, UINT h)
{
    state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
    state.SetBytesProcessed(state.iterations() * std::int64_t{w} * h * 4);
}

void BM_Memcpy(benchmark::State& state)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    std::vector<std::uint8_t> src(std::size_t{w} * h * 4, 1), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    SetPixels(state, w, h);
}

// The span loops a benchmark draws with: those this CPU runs, the SSE2 ones, the reference.
enum class Path { kFast, kSse2, kReference };
void SelectPath(Path path)
{
    SetReferenceRasterizerForTesting(path == Path::kReference);
    SetSse2SpansForTesting(path == Path::kSse2);
}

template <Path kPath>
void BM_QuadBlend(benchmark::State& state)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    SelectPath(kPath);
    Scene scene(w, h);
    const D3DXMATRIX world = Scene::Turned(0);
    for (auto _ : state) scene.DrawQuadNow(world);
    SetPixels(state, w, h);
    ResetD3D9TestHooksForTesting();
}

// The same quad without the depth test: the memory traffic of a plain blend.
void BM_QuadBlendNoDepth(benchmark::State& state)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    Scene scene(w, h);
    scene.SetDepthTest(FALSE);
    const D3DXMATRIX world = Scene::Turned(0);
    for (auto _ : state) scene.DrawQuadNow(world);
    SetPixels(state, w, h);
}

template <Path kPath>
void BM_QuadPerspective(benchmark::State& state)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    SelectPath(kPath);
    Scene scene(w, h);
    const D3DXMATRIX world = Scene::Turned(kTurn);
    for (auto _ : state) scene.DrawQuadNow(world);
    SetPixels(state, w, h);
    ResetD3D9TestHooksForTesting();
}

// Each case is drawn alternately with its reference case, frame for frame on scenes of their own,
// and the counter vs_reference is the ratio of their times: measured in the same run and under
// the same load, which on a shared machine drifts far more than the ratio does. The time shown
// is the case's own.
template <typename Setup>
void RunAgainstReference(benchmark::State& state, Setup&& setUp, Setup&& setUpReference,
                         const D3DXMATRIX& world)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    Scene scene(w, h), reference(w, h);
    setUp(scene);
    setUpReference(reference);
    double seconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        reference.DrawQuadNow(world);
        auto t1 = std::chrono::steady_clock::now();
        scene.DrawQuadNow(world);
        auto t2 = std::chrono::steady_clock::now();
        referenceSeconds += std::chrono::duration<double>(t1 - t0).count();
        const double own = std::chrono::duration<double>(t2 - t1).count();
        seconds += own;
        state.SetIterationTime(own);
    }
    state.counters["vs_reference"] = referenceSeconds > 0 ? seconds / referenceSeconds : 0;
    SetPixels(state, w, h);
}

// One full-frame half-alpha 1080p layer (the depth test on, as the compositor draws layers) in
// each blend mode a mixer offers, and layers whose texture has alpha of its own, against the
// half-alpha normal layer.
struct ModeCase {
    DWORD src, dst, op;
    bool bTextureAlpha;
    bool bPremultiplied = false;  // the colour times the opacity (screen and multiply at an opacity)
};
void BM_Mode(benchmark::State& state, ModeCase mode)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    auto setUp = [&](Scene& scene) {
        scene.SetBlend(mode.src, mode.dst, mode.op);
        if (mode.bTextureAlpha) scene.UseTextureOf(w, h, D3DFMT_A8R8G8B8, 0);
        if (mode.bPremultiplied) scene.PremultiplyColour();
    };
    auto setUpNormal = [&](Scene& scene) {
        scene.SetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
        scene.UseTextureOf(w, h, D3DFMT_X8R8G8B8, 0);  // a texture made the same way
    };
    RunAgainstReference(state, std::function<void(Scene&)>(setUp), std::function<void(Scene&)>(setUpNormal),
                        Scene::Turned(0));
}

// A layer drawn scaled, against the same layer with the nearest texel: from a texture as large
// as the frame to 3/4 of it, bilinear; and from one 3x larger to the whole frame, bilinear from
// its nearest mip level (against the nearest texel of level 0).
enum class Filter { kBilinear, kMipBilinear, kBilinearAvx2 };
void BM_Filter(benchmark::State& state, Filter filter)
{
    SetAvx2SpansForTesting(filter == Filter::kBilinearAvx2);  // the loops of a CPU without AVX-512
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    const bool mip = filter == Filter::kMipBilinear;
    auto setUp = [&](Scene& scene, bool linear) {
        scene.UseTextureOf(mip ? 3 * w : w, mip ? 3 * h : h, D3DFMT_X8R8G8B8,
                           mip ? D3DUSAGE_AUTOGENMIPMAP : 0);
        scene.SetSampler(D3DSAMP_MINFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        scene.SetSampler(D3DSAMP_MAGFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        if (linear && mip) scene.SetSampler(D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    };
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, mip ? 1.0f : 0.75f, mip ? 1.0f : 0.75f, 1);
    D3DXMATRIX a, b, world;
    D3DXMatrixTranslation(&a, 0, 0, -1);
    D3DXMatrixTranslation(&b, 0, 0, 1);
    D3DXMatrixMultiply(&world, &a, &scale);
    D3DXMatrixMultiply(&world, &world, &b);
    RunAgainstReference(state, std::function<void(Scene&)>([&](Scene& s) { setUp(s, true); }),
                        std::function<void(Scene&)>([&](Scene& s) { setUp(s, false); }), world);
    SetAvx2SpansForTesting(false);
}

// The levels a 1080p texture makes itself (GenerateMipSubLevels after level 0 changed), drawn
// alternately with a copy of one frame; vs_frame_copy is the ratio of their times.
void BM_GenerateMips(benchmark::State& state)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    Scene scene(w, h);
    scene.UseTextureOf(w, h, D3DFMT_A8R8G8B8, D3DUSAGE_AUTOGENMIPMAP);
    std::vector<std::uint8_t> src(std::size_t{w} * h * 4, 1), dst(src.size());
    double seconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        scene.Texture()->GenerateMipSubLevels();
        const auto t2 = std::chrono::steady_clock::now();
        copySeconds += std::chrono::duration<double>(t1 - t0).count();
        const double own = std::chrono::duration<double>(t2 - t1).count();
        seconds += own;
        state.SetIterationTime(own);
    }
    state.counters["vs_frame_copy"] = copySeconds > 0 ? seconds / copySeconds : 0;
    SetPixels(state, w, h);
}

template <Path kPath>
void BM_FrameFourQuads(benchmark::State& state)
{
    const auto w = static_cast<UINT>(state.range(0)), h = static_cast<UINT>(state.range(1));
    SelectPath(kPath);
    Scene scene(w, h);
    for (auto _ : state) scene.FourQuadFrame();
    SetPixels(state, w, h);
    ResetD3D9TestHooksForTesting();
}

// Thread scaling: a 1920 x 1080 frame of range(0) half-alpha layers, each with its own texture,
// drawn and read back on range(1) threads, bands of range(2) rows (0: the device's choice).
void BM_LayerFrame(benchmark::State& state)
{
    const auto layers = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    const UINT w = state.range(3) ? UINT(state.range(3)) : 1920,
               h = state.range(4) ? UINT(state.range(4)) : 1080;
    SetBandRowsForTesting(static_cast<int>(state.range(2)));
    Scene scene(w, h, threads, layers);
    for (auto _ : state) scene.LayerFrame(layers);
    SetPixels(state, w, h);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ResetD3D9TestHooksForTesting();
}

// The scenes both renderers draw: 1, 4 and 16 layers at 1080p and 4 layers at 2160p.
void SceneArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"layers", "threads", "band", "w", "h"});
    for (const int layers : {1, 4, 16})
        for (const int threads : {1, 2, 4, 8, 15}) b->Args({layers, threads, 0, 0, 0});
    for (const int threads : {1, 4, 8}) b->Args({4, threads, 0, 3840, 2160});
}

// The same, and the 16-layer frame with bands of several heights.
void LayerFrameArgs(benchmark::internal::Benchmark* b)
{
    SceneArgs(b);
    for (const int band : {1, 4, 8, 16, 32, 64})
        for (const int threads : {1, 4, 8}) b->Args({16, threads, band, 0, 0});
}

// The sum of the 64-bit words of [p, p + cb), cb a multiple of 256: four lines a step, four
// accumulators, so that the loads and not the adds set the pace.
__attribute__((target("avx2"))) std::uint64_t SumAvx2(const std::uint8_t* p, std::size_t cb)
{
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t i = 0; i < cb; i += 256) {
        const auto* q = reinterpret_cast<const __m256i*>(p + i);
        a0 = _mm256_add_epi64(a0, _mm256_add_epi64(_mm256_load_si256(q + 0), _mm256_load_si256(q + 1)));
        a1 = _mm256_add_epi64(a1, _mm256_add_epi64(_mm256_load_si256(q + 2), _mm256_load_si256(q + 3)));
        a2 = _mm256_add_epi64(a2, _mm256_add_epi64(_mm256_load_si256(q + 4), _mm256_load_si256(q + 5)));
        a3 = _mm256_add_epi64(a3, _mm256_add_epi64(_mm256_load_si256(q + 6), _mm256_load_si256(q + 7)));
    }
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// The memory read bandwidth a frame of range(1) layers has to work with: range(1) blocks of
// 1920 x 1080 x 4 bytes, each on pages of its own with the huge pages textures ask for
// (win::CPageBlock) and filled with bytes that differ from page to page, read whole once per
// iteration on range(0) threads of a worker pool like the device's (so its start and its wait
// for the last thread are in the figure, as they are in a frame's). Nothing is written, so the
// figure bounds from above a frame that also reads and writes its target.
//
// The threads share the work as the device's threads share a frame's bands: each block is cut
// into kSlices slices, and thread t reads its own run of them, the t-th of every block (the same
// bytes every iteration, as a drawing thread draws the same rows every frame); a thread done
// with its run takes slices from the run with the most left. With fixed shares and no taking,
// every iteration waited for the slowest core, and on a shared machine that measured the
// busiest core instead of the memory (at 15 threads, half of what this gives).
//
// 16 blocks are the 16-layer frame's textures (133 MB): what the iteration before left of a
// thread's run in its core's caches is read from there, which gives more than memory alone where
// the cores sit on several last-level caches (a virtual machine's cores spread over a server's
// core complexes, say). 128 blocks (1 GiB) do not fit any set of caches: that figure is memory's.
void BM_ReadBandwidth(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    constexpr std::size_t kBlockBytes = std::size_t{1920} * 1080 * 4;
    constexpr int kSlices = 60;  // 135 KiB each: several per thread and block at 15 threads
    constexpr std::size_t kSliceBytes = kBlockBytes / kSlices;
    static_assert(kBlockBytes % kSlices == 0 && kSliceBytes % 256 == 0);
    const auto nThreads = static_cast<int>(state.range(0));
    const auto nBlocks = static_cast<int>(state.range(1));
    std::vector<orvalen::win::CPageBlock> blocks(static_cast<std::size_t>(nBlocks));
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (orvalen::win::CPageBlock& block : blocks) {
        if (!block.AllocateResident(kBlockBytes)) {
            state.SkipWithError("out of memory");
            return;
        }
        auto* words = reinterpret_cast<std::uint64_t*>(block.Data());
        for (std::size_t i = 0; i < kBlockBytes / 8; ++i) {  // xorshift: no two pages alike
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
    }
    // Run t: slices [t * kSlices / n, (t + 1) * kSlices / n) of every block, block by block;
    // items firsts[t] to firsts[t + 1] of the runs the threads take from (win::CItemRuns).
    std::vector<int> firstSlices, widths, firsts{0};
    for (int t = 0; t < nThreads; ++t) {
        firstSlices.push_back(kSlices * t / nThreads);
        widths.push_back(kSlices * (t + 1) / nThreads - firstSlices.back());
        firsts.push_back(firsts.back() + widths.back() * nBlocks);
    }
    orvalen::win::CItemRuns runs;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(nThreads));
    auto read = [&](int, int thread) {
        std::uint64_t sum = 0;
        for (int item; (item = runs.Take(thread)) >= 0;) {
            const auto t = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), item) -
                                                    firsts.begin() - 1);
            const int n = item - firsts[t];
            const auto block = static_cast<std::size_t>(n / widths[t]);
            const auto slice = static_cast<std::size_t>(firstSlices[t] + n % widths[t]);
            sum += SumAvx2(blocks[block].Data() + slice * kSliceBytes, kSliceBytes);
        }
        sums[static_cast<std::size_t>(thread)] += sum;
    };
    orvalen::win::CWorkerPool pool(nThreads);
    for (auto _ : state) {
        runs.Deal(firsts.data(), nThreads);
        pool.RunEach(nThreads, read);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{nBlocks} * std::int64_t{kBlockBytes});
}

void ReadBandwidthArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"threads", "blocks"});
    for (const int blocks : {16, 128})
        for (const int threads : {1, 2, 4, 8, 15}) b->Args({threads, blocks});
}

#define ORVALEN_SIZES Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_LayerFrame)
    ->Name("Threads/HalfAlphaLayers")
    ->Apply(LayerFrameArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadBandwidth)
    ->Name("Threads/ReadBandwidth")
    ->Apply(ReadBandwidthArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Memcpy)->ORVALEN_SIZES;
BENCHMARK_CAPTURE(BM_Mode, normalTextureAlpha,
                  ModeCase{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, true})
    ->Name("Modes/normalTextureAlpha")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, add, ModeCase{D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, false})
    ->Name("Modes/add")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, addTextureAlpha, ModeCase{D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, true})
    ->Name("Modes/addTextureAlpha")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, subtract, ModeCase{D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, false})
    ->Name("Modes/subtract")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, multiply, ModeCase{D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, false})
    ->Name("Modes/multiply")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, multiplyWithAlpha,
                  ModeCase{D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false})
    ->Name("Modes/multiplyWithAlpha")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, screen, ModeCase{D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, false})
    ->Name("Modes/screen")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, screenAtOpacity,
                  ModeCase{D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, false, true})
    ->Name("Modes/screenAtOpacity")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, multiplyAtOpacity,
                  ModeCase{D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false, true})
    ->Name("Modes/multiplyAtOpacity")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, darken, ModeCase{D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, false})
    ->Name("Modes/darken")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, lighten, ModeCase{D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, false})
    ->Name("Modes/lighten")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Mode, normal, ModeCase{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false})
    ->Name("Modes/normal")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK(BM_GenerateMips)->Name("Filters/generateMips")->Args({1920, 1080})->UseManualTime();
BENCHMARK_CAPTURE(BM_Filter, bilinear, Filter::kBilinear)
    ->Name("Filters/bilinear")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Filter, bilinearAvx2, Filter::kBilinearAvx2)
    ->Name("Filters/bilinear/Avx2")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Filter, mipBilinear, Filter::kMipBilinear)
    ->Name("Filters/mipBilinear3x")
    ->Args({1920, 1080})
    ->UseManualTime();
BENCHMARK(BM_QuadBlend<Path::kFast>)->Name("Quad/Blend")->ORVALEN_SIZES;
BENCHMARK(BM_QuadBlend<Path::kSse2>)->Name("Quad/Blend/Sse2")->ORVALEN_SIZES;
BENCHMARK(BM_QuadBlend<Path::kReference>)->Name("Quad/Blend/Reference")->ORVALEN_SIZES;
BENCHMARK(BM_QuadBlendNoDepth)->Name("Quad/BlendNoDepth")->ORVALEN_SIZES;
BENCHMARK(BM_QuadPerspective<Path::kFast>)->Name("Quad/Perspective")->ORVALEN_SIZES;
BENCHMARK(BM_QuadPerspective<Path::kSse2>)->Name("Quad/Perspective/Sse2")->ORVALEN_SIZES;
BENCHMARK(BM_QuadPerspective<Path::kReference>)->Name("Quad/Perspective/Reference")->ORVALEN_SIZES;
BENCHMARK(BM_FrameFourQuads<Path::kFast>)->Name("Frame/FourQuads")->ORVALEN_SIZES;
BENCHMARK(BM_FrameFourQuads<Path::kSse2>)->Name("Frame/FourQuads/Sse2")->ORVALEN_SIZES;
BENCHMARK(BM_FrameFourQuads<Path::kReference>)->Name("Frame/FourQuads/Reference")->ORVALEN_SIZES;

#ifdef ORVALEN_HAVE_GLES

// The same half-alpha layer frames through OpenGL ES 3 on Mesa's llvmpipe, with no window
// (EGL's surfaceless platform): an independent software renderer at the same work. Each scene
// has a display of its own, so that llvmpipe starts the number of threads LP_NUM_THREADS gives
// when the display is initialised.
class GlScene {
public:
    GlScene(int w, int h, int threads, int textures) : m_nWidth(w), m_nHeight(h)
    {
        m_bReady = Setup(w, h, threads, textures);
    }
    ~GlScene()
    {
        if (m_context != EGL_NO_CONTEXT) {
            glDeleteBuffers(1, &m_buffer);
            glDeleteProgram(m_program);
            glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
            glDeleteFramebuffers(1, &m_framebuffer);
            glDeleteRenderbuffers(2, m_renderbuffers);
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_display, m_context);
        }
        if (m_bInitialised) eglTerminate(m_display);
    }

    bool Ready() const { return m_bReady; }
    const std::string& Problem() const { return m_problem; }

    // Clear, `layers` full-frame quads at alpha 127/255 with the depth test, and the read-back.
    void Frame(int layers)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int k = 0; k < layers; ++k) {
            glBindTexture(GL_TEXTURE_2D, m_textures[std::size_t(k) % m_textures.size()]);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glReadPixels(0, 0, m_nWidth, m_nHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_readback.data());
        benchmark::DoNotOptimize(m_readback.data());
    }

private:
    bool Setup(int w, int h, int threads, int textures)
    {
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay) return Fail("no eglGetPlatformDisplayEXT");
        m_display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr))
            return Fail("no surfaceless EGL display");
        m_bInitialised = true;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint n = 0;
        if (!eglChooseConfig(m_display, want, &config, 1, &n) || n < 1) return Fail("no OpenGL ES 3 config");
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, attrs);
        if (m_context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context))
            return Fail("no OpenGL ES 3 context");
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        m_renderer = renderer ? renderer : "";
        if (m_renderer.find("llvmpipe") == std::string::npos) return Fail("the renderer is not llvmpipe");

        glGenRenderbuffers(2, m_renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_renderbuffers[1]);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return Fail("framebuffer incomplete");
        glViewport(0, 0, w, h);

        std::vector<std::uint32_t> pixels(std::size_t(w) * h);
        m_textures.resize(std::size_t(textures));
        glGenTextures(textures, m_textures.data());
        for (int k = 0; k < textures; ++k) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pixels[std::size_t(y) * w + x] = Pattern(UINT(x + k), UINT(y));
            glBindTexture(GL_TEXTURE_2D, m_textures[std::size_t(k)]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }

        static const char* kVertex =
            "#version 300 es\n"
            "in vec2 pos; out vec2 uv;\n"
            "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
        static const char* kFragment =
            "#version 300 es\nprecision mediump float;\n"
            "uniform sampler2D tex; in vec2 uv; out vec4 colour;\n"
            "void main() { colour = vec4(texture(tex, uv).rgb, 127.0 / 255.0); }\n";
        m_program = glCreateProgram();
        for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, kVertex}, {GL_FRAGMENT_SHADER, kFragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            GLint ok = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            if (!ok) return Fail("a shader did not compile");
            glAttachShader(m_program, shader);
            glDeleteShader(shader);
        }
        glBindAttribLocation(m_program, 0, "pos");
        glLinkProgram(m_program);
        GLint linked = 0;
        glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        if (!linked) return Fail("the program did not link");
        glUseProgram(m_program);
        static const float kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glClearColor(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f, 1.0f);
        m_readback.resize(std::size_t(w) * h);
        return glGetError() == GL_NO_ERROR || Fail("a GL call failed");
    }

    bool Fail(const char* what)
    {
        m_problem = what;
        return false;
    }

    int m_nWidth, m_nHeight;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    bool m_bInitialised = false;
    bool m_bReady = false;
    std::string m_problem, m_renderer;
    GLuint m_renderbuffers[2] = {}, m_framebuffer = 0, m_program = 0, m_buffer = 0;
    std::vector<GLuint> m_textures;
    std::vector<std::uint32_t> m_readback;
};

// args as BM_LayerFrame's: layers, threads (llvmpipe's LP_NUM_THREADS), unused, width, height.
void BM_LlvmpipeLayerFrame(benchmark::State& state)
{
    const auto layers = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    const int w = state.range(3) ? int(state.range(3)) : 1920,
              h = state.range(4) ? int(state.range(4)) : 1080;
    GlScene scene(w, h, threads, layers);
    if (!scene.Ready()) {
        state.SkipWithError(("llvmpipe not usable: " + scene.Problem()).c_str());
        return;
    }
    for (auto _ : state) scene.Frame(layers);
    SetPixels(state, UINT(w), UINT(h));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LlvmpipeLayerFrame)
    ->Name("Llvmpipe/HalfAlphaLayers")
    ->Apply(SceneArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#else

// Says in the results why the llvmpipe reference is missing.
void BM_LlvmpipeMissing(benchmark::State& state)
{
    state.SkipWithError("built without EGL and OpenGL ES (libegl-dev, libgles-dev): no llvmpipe reference");
    for (auto _ : state) {
    }
}
BENCHMARK(BM_LlvmpipeMissing)->Name("Llvmpipe/HalfAlphaLayers");

#endif

#ifdef ORVALEN_HAVE_PIXMAN

// Destination pixel -> source pixel of the quad turned by `angle`, as the device maps it: the
// inverse of the homography that takes texture (u, v) to the screen.
pixman_transform_t TurnedTransform(UINT w, UINT h, float angle)
{
    // Forward: a point of the quad at (u, v) is x = (u - 0.5) cos, y = v - 0.5 ... before the
    // projection; screen (sx * q, sy * q, q) is linear in (u, v, 1).
    const double c = std::cos(angle), s = std::sin(angle);
    // World point for (u, v): x = (u - 0.5) c, y = (v - 0.5), z = 1 - (u - 0.5) s.
    // Projection: clip x = 2x, clip y = 2y, w = z; screen sx = (clip x / w + 1) w/2 ...
    double f[3][3];  // rows: sx*w, sy*w, w as functions of (u, v, 1)
    // w = 1 - (u - 0.5) s = -s u + (1 + 0.5 s)
    const double w0[3] = {-s, 0, 1 + 0.5 * s};
    const double cx[3] = {2 * c, 0, -c};  // clip x = 2 (u - 0.5) c
    // Texture row 0 is at v = 0, the bottom of the scene: source row r = v * h, and the screen
    // row grows downwards: clip y = 2 (v - 0.5) with sy = (1 - y/w) h/2.
    const double cy[3] = {0, 2, -1};
    for (int j = 0; j < 3; ++j) {
        f[0][j] = (cx[j] + w0[j]) * w / 2.0;
        f[1][j] = (w0[j] - cy[j]) * h / 2.0;
        f[2][j] = w0[j];
    }
    // Source pixel (u w_tex, v h_tex): scale the inverse's first two rows.
    double inv[3][3];
    const double det = f[0][0] * (f[1][1] * f[2][2] - f[1][2] * f[2][1]) -
                       f[0][1] * (f[1][0] * f[2][2] - f[1][2] * f[2][0]) +
                       f[0][2] * (f[1][0] * f[2][1] - f[1][1] * f[2][0]);
    inv[0][0] = (f[1][1] * f[2][2] - f[1][2] * f[2][1]) / det;
    inv[0][1] = (f[0][2] * f[2][1] - f[0][1] * f[2][2]) / det;
    inv[0][2] = (f[0][1] * f[1][2] - f[0][2] * f[1][1]) / det;
    inv[1][0] = (f[1][2] * f[2][0] - f[1][0] * f[2][2]) / det;
    inv[1][1] = (f[0][0] * f[2][2] - f[0][2] * f[2][0]) / det;
    inv[1][2] = (f[0][2] * f[1][0] - f[0][0] * f[1][2]) / det;
    inv[2][0] = (f[1][0] * f[2][1] - f[1][1] * f[2][0]) / det;
    inv[2][1] = (f[0][1] * f[2][0] - f[0][0] * f[2][1]) / det;
    inv[2][2] = (f[0][0] * f[1][1] - f[0][1] * f[1][0]) / det;
    for (int j = 0; j < 3; ++j) {
        inv[0][j] *= w;
        inv[1][j] *= h;
    }
    pixman_transform_t t;
    const double norm = inv[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.matrix[i][j] = pixman_double_to_fixed(inv[i][j] / norm);
    return t;
}

void BM_Pixman(benchmark::State& state, bool projective)
{
    const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::uint32_t> src(std::size_t(w) * h), dst(src.size(), 0xFF203040);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[std::size_t(y) * w + x] = Pattern(UINT(x), UINT(y));
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, src.data(), w * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, dst.data(), w * 4);
    const pixman_color_t half{0, 0, 0, 0x7F7F};
    pixman_image_t* mask = pixman_image_create_solid_fill(&half);
    if (projective) {
        const pixman_transform_t t = TurnedTransform(UINT(w), UINT(h), kTurn);
        pixman_image_set_transform(s, &t);
        pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, mask, d, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(mask);
    pixman_image_unref(d);
    pixman_image_unref(s);
    SetPixels(state, UINT(w), UINT(h));
}

BENCHMARK_CAPTURE(BM_Pixman, IdentityOver, false)->Name("Pixman/IdentityOver")->ORVALEN_SIZES;
BENCHMARK_CAPTURE(BM_Pixman, ProjectiveOver, true)->Name("Pixman/ProjectiveOver")->ORVALEN_SIZES;

#endif

}  // namespace

BENCHMARK_MAIN();
