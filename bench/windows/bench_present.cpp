// bench_present: the cost of a composed frame on the system's Direct3D 9 for four orders of
// reading it back and presenting it:
//   discard   D3DSWAPEFFECT_DISCARD: GetRenderTargetData, lock and copy out, then Present (the
//             mixer's order: a discarding Present leaves the back buffer undefined);
//   copy      D3DSWAPEFFECT_COPY: Present first, then GetRenderTargetData, lock and copy out;
//   nopresent D3DSWAPEFFECT_DISCARD: GetRenderTargetData, lock and copy out, no Present;
//   control   D3DSWAPEFFECT_DISCARD: Present first, then read: the order that is wrong for a
//             discarding device. Its picture is compared as the others' are, which shows that the
//             comparison sees a lost frame; whether it is lost is the device's business, so it
//             does not make the run fail.
// Each frame clears, then draws a full-frame layer, two half-opaque layers over it and the logo
// strip with the compositor's own calls (one dynamic quad buffer refilled before each quad). The
// devices live side by side and are timed in turn, a block of frames each, for several
// rounds, so that a machine that speeds up or slows down affects all alike; the median
// block is reported, with the ratios to discard in the same run. Every frame of the others is
// compared with discard's picture, byte for byte: a faster order that loses the
// picture does not count.
//
// Usage: bench_present [rounds [frames-per-block]]   (defaults 9 and 20)
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compositor/render_device.h"

namespace {

enum class Order { kDiscard, kCopy, kNoPresent, kDiscardThenRead };
constexpr std::array kOrders{Order::kDiscard, Order::kCopy, Order::kNoPresent, Order::kDiscardThenRead};
constexpr const char* kOrderNames[] = {"discard (read, Present)", "copy (Present, read)", "no Present",
                                       "discard, Present, read"};

struct Size {
    int nWidth;
    int nHeight;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};

// A layer: its texture, where it lies in the unit square (x and y from -0.5 to 0.5) and its
// opacity.
struct Layer {
    IDirect3DTexture9* m_pTexture = nullptr;
    float m_fLeft, m_fTop, m_fRight, m_fBottom;
    BYTE m_nAlpha;
};

// One device with its scene, in one order.
struct Bench {
    Order m_order = Order::kDiscard;
    RenderContext m_render;
    IDirect3DVertexBuffer9* m_pQuadBuffer = nullptr;
    std::array<Layer, 4> m_layers{};
    std::vector<BYTE> m_frame;  // the last frame copied out, rows of width x 4 bytes
    int m_nWidth = 0;
    int m_nHeight = 0;

    ~Bench()
    {
        for (Layer& layer : m_layers) ReleaseSlot(layer.m_pTexture);
        ReleaseSlot(m_pQuadBuffer);
        ReleaseRenderDevice(m_render);
    }
};

// A picture of width x height that differs from pixel to pixel, opaque, bottom row first as
// UploadFrame takes it.
std::vector<BYTE> Pattern(int width, int height, unsigned seed)
{
    std::vector<BYTE> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<BYTE>(x * 3 + seed);
            p[1] = static_cast<BYTE>(y * 5 + seed * 7);
            p[2] = static_cast<BYTE>((x ^ y) + seed * 13);
            p[3] = 255;
        }
    return pixels;
}

// The device as CreateRenderDevice makes it, but with the given swap effect and the back buffer's
// size given outright rather than taken from the window.
HRESULT CreateDevice(RenderContext& render, D3DSWAPEFFECT swapEffect, int width, int height)
{
    render.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (render.m_pD3D == nullptr) return E_FAIL;
    render.m_hWnd =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = static_cast<UINT>(width);
    pp.BackBufferHeight = static_cast<UINT>(height);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = swapEffect;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    HRESULT hr = E_FAIL;
    for (DWORD behaviour : {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_SOFTWARE_VERTEXPROCESSING}) {
        D3DPRESENT_PARAMETERS attempt = pp;
        hr = render.m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, render.m_hWnd, behaviour,
                                         &attempt, &render.m_pDevice);
        if (SUCCEEDED(hr)) break;
        render.m_pDevice = nullptr;
    }
    if (FAILED(hr)) return hr;
    if (FAILED(hr = SetFixedStates(render.m_pDevice))) return hr;
    if (FAILED(hr = SetCamera(render.m_pDevice))) return hr;
    return render.m_pDevice->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                         D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                         &render.m_pReadback, nullptr);
}

HRESULT SetUp(Bench& bench, Order order, Size size)
{
    bench.m_order = order;
    bench.m_nWidth = size.nWidth;
    bench.m_nHeight = size.nHeight;
    bench.m_frame.assign(static_cast<std::size_t>(size.nWidth) * size.nHeight * 4, 0);
    HRESULT hr =
        CreateDevice(bench.m_render, order == Order::kCopy ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD,
                     size.nWidth, size.nHeight);
    if (FAILED(hr)) return hr;
    IDirect3DDevice9* pDevice = bench.m_render.m_pDevice;
    if (FAILED(hr = CreateQuadBuffer(pDevice, &bench.m_pQuadBuffer))) return hr;

    // A full-frame input of the output's size, two half-opaque inputs of a quarter of it, and the
    // logo strip near the top left corner.
    struct LayerPlan {
        int nWidth, nHeight;
        float fLeft, fTop, fRight, fBottom;
        BYTE nAlpha;
    };
    const float logoRight = -0.5f + (10.0f + kLogoWidth) / size.nWidth;
    const float logoBottom = 0.5f - (10.0f + kLogoHeight) / size.nHeight;
    const LayerPlan plans[] = {
        {size.nWidth, size.nHeight, -0.5f, 0.5f, 0.5f, -0.5f, 255},
        {size.nWidth / 2, size.nHeight / 2, -0.4f, 0.4f, 0.1f, -0.1f, 128},
        {size.nWidth / 2, size.nHeight / 2, -0.1f, 0.1f, 0.4f, -0.4f, 128},
        {kLogoWidth, kLogoHeight, -0.5f + 10.0f / size.nWidth, 0.5f - 10.0f / size.nHeight, logoRight,
         logoBottom, 255},
    };
    for (std::size_t i = 0; i < bench.m_layers.size(); ++i) {
        const LayerPlan& plan = plans[i];
        Layer& layer = bench.m_layers[i];
        if (FAILED(hr = CreateLayerTexture(pDevice, &layer.m_pTexture, plan.nWidth, plan.nHeight))) return hr;
        const std::vector<BYTE> pixels = Pattern(plan.nWidth, plan.nHeight, static_cast<unsigned>(i));
        hr = UploadFrame(layer.m_pTexture, i == 3 ? LogoImage() : pixels.data(), plan.nWidth, plan.nHeight);
        if (FAILED(hr)) return hr;
        layer.m_fLeft = plan.fLeft;
        layer.m_fTop = plan.fTop;
        layer.m_fRight = plan.fRight;
        layer.m_fBottom = plan.fBottom;
        layer.m_nAlpha = plan.nAlpha;
    }
    return S_OK;
}

void DrawScene(Bench& bench)
{
    IDirect3DDevice9* pDevice = bench.m_render.m_pDevice;
    (void)pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    (void)SetProjection(bench.m_render, false);
    (void)pDevice->BeginScene();
    (void)pDevice->SetStreamSource(0, bench.m_pQuadBuffer, 0, sizeof(QuadVertex));
    (void)pDevice->SetFVF(kQuadVertexFvf);
    for (const Layer& layer : bench.m_layers) {
        // The pictures are stored bottom row first, so v runs from 1 at the top to 0.
        const DWORD diffuse = static_cast<DWORD>(layer.m_nAlpha) << 24 | 0xFFFFFFu;
        const QuadVertex quad[4] = {
            {layer.m_fLeft, layer.m_fTop, 1.0f, diffuse, 0.0f, 1.0f},
            {layer.m_fRight, layer.m_fTop, 1.0f, diffuse, 1.0f, 1.0f},
            {layer.m_fLeft, layer.m_fBottom, 1.0f, diffuse, 0.0f, 0.0f},
            {layer.m_fRight, layer.m_fBottom, 1.0f, diffuse, 1.0f, 0.0f},
        };
        (void)FillQuad(bench.m_pQuadBuffer, quad);
        (void)pDevice->SetTexture(0, layer.m_pTexture);
        (void)DrawQuad(bench.m_render);
    }
    (void)pDevice->EndScene();
}

HRESULT ReadOut(Bench& bench)
{
    D3DLOCKED_RECT locked{};
    HRESULT hr = ReadBackFrame(bench.m_render, &locked);
    if (FAILED(hr)) return hr;
    const std::size_t rowBytes = static_cast<std::size_t>(bench.m_nWidth) * 4;
    for (int y = 0; y < bench.m_nHeight; ++y)
        std::memcpy(bench.m_frame.data() + y * rowBytes,
                    static_cast<const BYTE*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                    rowBytes);
    return bench.m_render.m_pReadback->UnlockRect();
}

HRESULT Present(Bench& bench)
{
    return bench.m_render.m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

HRESULT ComposeFrame(Bench& bench)
{
    DrawScene(bench);
    HRESULT hr = S_OK;
    switch (bench.m_order) {
        case Order::kDiscard:
            hr = ReadOut(bench);
            if (SUCCEEDED(hr)) hr = Present(bench);
            break;
        case Order::kCopy:
            hr = Present(bench);
            if (SUCCEEDED(hr)) hr = ReadOut(bench);
            break;
        case Order::kNoPresent:
            hr = ReadOut(bench);
            break;
        case Order::kDiscardThenRead:
            hr = Present(bench);
            if (SUCCEEDED(hr)) hr = ReadOut(bench);
            break;
    }
    return hr;
}

double Seconds()
{
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

// The number of bytes in which two frames differ.
std::size_t Differences(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((i & 3) != 3 && a[i] != b[i]) ++n;  // the X byte is undefined
    return n;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One run at one size: returns false when a device cannot be set up, a frame fails or a picture
// differs from discard's.
bool Run(Size size, int run, int rounds, int framesPerBlock)
{
    std::array<Bench, kOrders.size()> benches;
    for (std::size_t i = 0; i < kOrders.size(); ++i) {
        const HRESULT hr = SetUp(benches[i], kOrders[i], size);
        if (FAILED(hr)) {
            std::printf("%dx%d %s: set-up failed, 0x%08lx\n", size.nWidth, size.nHeight, kOrderNames[i],
                        static_cast<unsigned long>(hr));
            return false;
        }
        (void)ComposeFrame(benches[i]);  // the first frame makes the device's shaders and copies
    }

    std::array<std::vector<double>, kOrders.size()> perFrame;
    std::array<std::size_t, kOrders.size()> worstDifference{};
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < kOrders.size(); ++i) {
            Bench& bench = benches[i];
            const double start = Seconds();
            for (int f = 0; f < framesPerBlock; ++f)
                if (FAILED(ComposeFrame(bench))) {
                    std::printf("%dx%d %s: a frame failed\n", size.nWidth, size.nHeight, kOrderNames[i]);
                    return false;
                }
            perFrame[i].push_back((Seconds() - start) / framesPerBlock);
            if (i > 0)
                worstDifference[i] =
                    std::max(worstDifference[i], Differences(benches[0].m_frame, bench.m_frame));
        }

    const double reference = Median(perFrame[0]);
    bool intact = true;
    for (std::size_t i = 0; i < kOrders.size(); ++i) {
        const double ms = Median(perFrame[i]) * 1000.0;
        std::printf("run %d %4dx%-4d %-24s %8.3f ms/frame  ratio %.3f", run, size.nWidth, size.nHeight,
                    kOrderNames[i], ms, Median(perFrame[i]) / reference);
        if (i > 0) {
            std::printf("  picture %s", worstDifference[i] == 0 ? "same as discard's" : "DIFFERS");
            if (worstDifference[i] != 0) std::printf(" (%zu bytes)", worstDifference[i]);
            if (kOrders[i] != Order::kDiscardThenRead) intact = intact && worstDifference[i] == 0;
        }
        std::printf("\n");
    }
    // The picture must show the scene at all: the full-frame layer's top right pixel is opaque and
    // not the clear colour.
    const BYTE* corner = benches[0].m_frame.data() + (size.nWidth - 1) * 4;
    if (corner[0] == 0 && corner[1] == 0 && corner[2] == 0) {
        std::printf("%dx%d: the frame is empty\n", size.nWidth, size.nHeight);
        intact = false;
    }
    std::fflush(stdout);
    return intact;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int framesPerBlock = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    bool ok = true;
    for (int run = 1; run <= 2; ++run)
        for (Size size : kSizes) ok = Run(size, run, rounds, framesPerBlock) && ok;
    return ok ? 0 : 1;
}
