#include "gst/scene_renderer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "compositor/compose.h"
#include "formats/keying.h"
#include "formats/pixel_formats.h"
#include "layers/layer_state.h"
#include "layers/orvalen_layer_effects.h"
#include "platform/media/media_types.h"
#include "platform/win/worker_pool.h"

namespace {

// Rows converted as one task: small enough to share the rows of one picture among the device's
// threads, large enough that a task is worth handing out.
constexpr int kRowsPerTask = 32;

// The worker thread count is chosen for the process, and read when a device starts its pool: a
// device made with a count of its own changes the choice for the moment of its creation only.
std::mutex s_csThreadChoice;

// A share of one picture's rows, converted into its texture. Source rows are top first; texture
// row 0 is the picture's bottom row, as the compositor's layers expect.
struct RowTask {
    const PixelFormat* pFormat;
    const KeyProgram* pKeys;  // applied to each row once converted
    const BYTE* pSource;
    int nSourceStride;
    BYTE* pTexture;
    int nTexturePitch;
    int nWidth;
    int nHeight;
    int nFirstRow;
    int nEndRow;

    void Run() const
    {
        for (int y = nFirstRow; y < nEndRow; ++y) {
            BYTE* pRow = pTexture + static_cast<std::ptrdiff_t>(nHeight - 1 - y) * nTexturePitch;
            pFormat->pfnToStaging(pSource + static_cast<std::ptrdiff_t>(y) * nSourceStride, pRow, nWidth, 1);
            ApplyKeys(*pKeys, pRow, static_cast<std::size_t>(nWidth), pFormat->bHasAlpha);
        }
    }
};

// The read-back frame's rows into the output frame, each as the device finishes it.
struct OutputRows {
    const PixelFormat* pFormat;
    int nWidth;
    int nStride;
    BYTE* pBuffer;

    static void Convert(void* pContext, int y, const BYTE* pRow)
    {
        const auto& o = *static_cast<const OutputRows*>(pContext);
        o.pFormat->pfnFromBgrx(pRow, o.nWidth * 4, o.nWidth, 1,
                               o.pBuffer + static_cast<std::ptrdiff_t>(y) * o.nStride, o.nStride);
    }
};

bool SameKeys(const ChromaKeySettings& c0, const LumaKeySettings& l0, const ChromaKeySettings& c1,
              const LumaKeySettings& l1)
{
    return c0.bEnable == c1.bEnable && c0.crKey == c1.crKey && c0.fTolerance == c1.fTolerance &&
           c0.fSoftness == c1.fSoftness && c0.fSpill == c1.fSpill && l0.bEnable == l1.bEnable &&
           l0.fLow == l1.fLow && l0.fHigh == l1.fHigh && l0.fSoftness == l1.fSoftness;
}

}  // namespace

const PixelFormat* PixelFormatForVideoFormat(GstVideoFormat format)
{
    switch (format) {
        case GST_VIDEO_FORMAT_BGRx:
            return FindPixelFormat(MEDIASUBTYPE_RGB32);
        case GST_VIDEO_FORMAT_BGR:
            return FindPixelFormat(MEDIASUBTYPE_RGB24);
        case GST_VIDEO_FORMAT_RGB16:
            return FindPixelFormat(MEDIASUBTYPE_RGB565);
        case GST_VIDEO_FORMAT_YUY2:
            return FindPixelFormat(MEDIASUBTYPE_YUY2);
        case GST_VIDEO_FORMAT_BGRA:
            return FindPixelFormat(MEDIASUBTYPE_ARGB32);
        default:
            return nullptr;
    }
}

CSceneRenderer::~CSceneRenderer()
{
    Release();
}

void CSceneRenderer::ReleaseTexture(PadTexture& t)
{
    ReleaseSlot(t.pTexture);
    if (t.pConverted) gst_buffer_unref(t.pConverted);
    t = {};
}

void CSceneRenderer::Release()
{
    for (auto& [serial, t] : m_textures) ReleaseTexture(t);
    m_textures.clear();
    ReleaseSlot(m_logo.m_pTexture);
    ReleaseSlot(m_pQuadBuffer);
    ReleaseRenderDevice(m_render);
    m_nWidth = m_nHeight = 0;
    m_nThreads = -1;
}

HRESULT CSceneRenderer::EnsureDevice(int width, int height, int nThreads)
{
    if (m_render.m_pDevice && width == m_nWidth && height == m_nHeight && nThreads == m_nThreads) return S_OK;
    Release();
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(s_csThreadChoice);
        const int chosen = orvalen::win::ChosenWorkerThreadCount();
        if (nThreads > 0) orvalen::win::SetWorkerThreadCount(nThreads);
        hr = SetupScene(m_render, m_pQuadBuffer, m_logo, width, height, {});
        if (nThreads > 0) orvalen::win::SetWorkerThreadCount(chosen);
    }
    if (FAILED(hr)) {
        Release();
        return hr;
    }
    m_nWidth = width;
    m_nHeight = height;
    m_nThreads = nThreads;
    return S_OK;
}

void CSceneRenderer::DropAbsentPads(std::span<const PadPicture> pads)
{
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        const bool present = std::any_of(pads.begin(), pads.end(),
                                         [&](const PadPicture& p) { return p.nSerial == it->first; });
        if (present) {
            ++it;
        } else {
            ReleaseTexture(it->second);
            it = m_textures.erase(it);
        }
    }
}

HRESULT CSceneRenderer::UploadPictures(std::span<const PadPicture> pads)
{
    std::vector<RowTask> tasks;
    std::vector<IDirect3DTexture9*> locked;
    HRESULT hr = S_OK;
    for (const PadPicture& pad : pads) {
        if (!pad.pFrame) continue;
        const GstVideoFrame& frame = *pad.pFrame;
        const PixelFormat* pFormat = PixelFormatForVideoFormat(GST_VIDEO_FRAME_FORMAT(&frame));
        if (!pFormat) continue;
        const int w = GST_VIDEO_FRAME_WIDTH(&frame);
        const int h = GST_VIDEO_FRAME_HEIGHT(&frame);
        PadTexture& t = m_textures[pad.nSerial];
        const ChromaKeySettings chroma = ChromaKeyOf(pad.settings);
        const LumaKeySettings luma = LumaKeyOf(pad.settings);
        const bool bReducedLevels = pad.settings.nSamplingFilter == ORVALEN_SAMPLING_FILTERED;
        // The same buffer through the same keys is in the texture already.
        if (t.pTexture && t.pConverted == frame.buffer && t.nWidth == w && t.nHeight == h &&
            t.bReducedLevels == bReducedLevels && SameKeys(t.chroma, t.luma, chroma, luma))
            continue;
        if (!t.pTexture || t.nWidth != w || t.nHeight != h || t.bReducedLevels != bReducedLevels) {
            ReleaseTexture(t);
            hr = CreateLayerTexture(m_render.m_pDevice, &t.pTexture, w, h, bReducedLevels);
            if (FAILED(hr)) break;
            t.nWidth = w;
            t.nHeight = h;
            t.bReducedLevels = bReducedLevels;
        }
        D3DLOCKED_RECT rect{};
        hr = t.pTexture->LockRect(0, &rect, nullptr, 0);
        if (FAILED(hr)) break;
        locked.push_back(t.pTexture);
        if (t.pConverted) gst_buffer_unref(t.pConverted);
        t.pConverted = gst_buffer_ref(frame.buffer);
        t.chroma = chroma;
        t.luma = luma;
        t.keys = MakeKeyProgram(chroma, luma);
        t.bPictureAlpha = pFormat->bHasAlpha || t.keys.Active();
        for (int y = 0; y < h; y += kRowsPerTask)
            tasks.push_back({pFormat, &t.keys,
                             static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), static_cast<BYTE*>(rect.pBits),
                             static_cast<int>(rect.Pitch), w, h, y, std::min(h, y + kRowsPerTask)});
    }
    RunOnDeviceThreads(
        m_render.m_pDevice, static_cast<int>(tasks.size()),
        [](void* pContext, int n, int) {
            (*static_cast<std::vector<RowTask>*>(pContext))[static_cast<std::size_t>(n)].Run();
        },
        &tasks);
    for (IDirect3DTexture9* pTexture : locked) (void)pTexture->UnlockRect(0);
    if (FAILED(hr)) {
        // A texture that could not be made or locked shows nothing rather than an old picture.
        for (const PadPicture& pad : pads) {
            auto it = m_textures.find(pad.nSerial);
            if (it != m_textures.end() && !it->second.pConverted) ReleaseTexture(it->second);
        }
    }
    return hr;
}

HRESULT CSceneRenderer::Render(std::span<const PadPicture> pads, const FrameSettings& frame,
                               GstVideoFrame* pOut)
{
    const int width = GST_VIDEO_FRAME_WIDTH(pOut);
    const int height = GST_VIDEO_FRAME_HEIGHT(pOut);
    const PixelFormat* pOutFormat = PixelFormatForVideoFormat(GST_VIDEO_FRAME_FORMAT(pOut));
    if (!pOutFormat) return E_INVALIDARG;
    HRESULT hr = EnsureDevice(width, height, frame.nThreads);
    if (FAILED(hr)) return hr;
    DropAbsentPads(pads);
    hr = UploadPictures(pads);
    if (FAILED(hr)) return hr;

    std::vector<LayerState> layers;
    layers.reserve(pads.size());
    for (const PadPicture& pad : pads) {
        auto it = m_textures.find(pad.nSerial);
        if (!pad.pFrame || !pad.settings.bVisible || it == m_textures.end() || !it->second.pTexture) continue;
        LayerState& layer = layers.emplace_back();
        PlaceLayer(pad.settings, it->second.nWidth, it->second.nHeight, width, height, layer);
        layer.m_pTexture = it->second.pTexture;
        layer.m_nWidth = it->second.nWidth;
        layer.m_nHeight = it->second.nHeight;
        layer.m_bPictureAlpha = it->second.bPictureAlpha ? TRUE : FALSE;
    }
    std::vector<const LayerState*> order;
    order.reserve(layers.size());
    for (const LayerState& layer : layers) order.push_back(&layer);

    // Drawn upright: the read-back's first row is the picture's top, as GStreamer's rows are.
    hr = DrawLayerScene(m_render, m_pQuadBuffer, m_logo, ColorRefFromRgb(frame.nBackground), order,
                        frame.bLogo, false);
    if (FAILED(hr)) return hr;
    auto* pOutBits = static_cast<BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(pOut, 0));
    const int nOutStride = GST_VIDEO_FRAME_PLANE_STRIDE(pOut, 0);
    if (GST_VIDEO_FRAME_FORMAT(pOut) == GST_VIDEO_FORMAT_BGRx) return DrawStraightInto(pOutBits, nOutStride);
    OutputRows rows{pOutFormat, width, nOutStride, pOutBits};
    D3DLOCKED_RECT locked{};
    hr = ReadBackFrame(m_render, &locked, &OutputRows::Convert, &rows);
    if (FAILED(hr)) return hr;
    return m_render.m_pReadback->UnlockRect();
}

HRESULT CSceneRenderer::DrawStraightInto(BYTE* pBits, int nStride)
{
    IDirect3DSurface9* pBackBuffer = nullptr;
    HRESULT hr = m_render.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer);
    if (SUCCEEDED(hr))
        hr = GetRenderTargetDataIntoAndDiscard(m_render.m_pDevice, pBackBuffer, m_render.m_pReadback, pBits,
                                               nStride);
    ReleaseSlot(pBackBuffer);
    return hr;
}
