// bench_d3d9: the software device through DrawPrimitive, beside memcpy of one frame and, where
// it is installed, pixman compositing the same source OVER the same destination with a solid
// half-alpha mask (a speed reference only; its pixels are not compared).
//
// Cases, at 640 x 480 and 1920 x 1080, one thread:
//   Quad/Blend        a full-frame textured quad at alpha 127 (depth test on, as layers start)
//   Quad/BlendNoDepth the same with the depth test off
//   Quad/Perspective  the same quad turned 30 degrees about the vertical axis
//   Frame/FourQuads   Clear, four full-frame quads, Present and GetRenderTargetData
// Each runs with the fast span loops, the SSE2 loops (/Sse2) and the reference loop (/Reference).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/d3dx9math.h"
#include "platform/win/win.h"

#ifdef ORVALEN_HAVE_PIXMAN
#include <pixman.h>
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

// A device set up as the compositor sets it up, with a frame-sized texture and the quad buffer.
class Scene {
public:
    Scene(UINT w, UINT h)
    {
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
        Check(d->SetTransform(D3DTS_PROJECTION, &p));
        Check(d->CreateVertexBuffer(6144, D3DUSAGE_DYNAMIC, kQuadFVF, D3DPOOL_DEFAULT,
                                    m_pQuad.ReleaseAndGetAddressOf(), nullptr));
        Check(d->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                               m_pTexture.ReleaseAndGetAddressOf(), nullptr));
        D3DLOCKED_RECT lr;
        Check(m_pTexture->LockRect(0, &lr, nullptr, 0));
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const std::uint32_t v = Pattern(x, y);
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
            }
        Check(m_pTexture->UnlockRect(0));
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
        m_pQuad = nullptr;
        m_pReadback = nullptr;
        m_pDevice = nullptr;
        m_pD3D = nullptr;
        DestroyWindow(m_hWnd);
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

    void SetDepthTest(BOOL on) { Check(m_pDevice->SetRenderState(D3DRS_ZENABLE, on)); }

    void FourQuadFrame()
    {
        IDirect3DDevice9* d = m_pDevice.Get();
        Check(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0));
        DrawQuads(Turned(0), 4);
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
    ComPtr<IDirect3DTexture9> m_pTexture;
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

#define ORVALEN_SIZES Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Memcpy)->ORVALEN_SIZES;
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
