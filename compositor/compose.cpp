#include "compositor/compose.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "compositor/render_device.h"
#include "filter/filter.h"
#include "filter/input_pin.h"
#include "filter/output_pin.h"
#include "formats/pixel_formats.h"
#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9math.h"
#include "platform/media/media_types.h"
#include "platform/win/win.h"

namespace {

// One frame per 1/30 s at most, paced against a schedule of slots 1/30 s apart rather than against
// the last frame's arrival, so that a steady 30 frames per second with a little jitter loses
// nothing. A sample up to a quarter of an interval early for the next slot takes it; one more than
// half an interval late for it starts a new schedule instead of catching up, so that a pause is
// never followed by a burst. Since an early sample can be at most a quarter early and a slot taken
// at most half late, 31 frames always span more than a second.
constexpr double kFrameInterval = 1.0 / 30.0;
constexpr double kEarlySlots = 0.25;
constexpr double kLateSlots = 0.5;

// The logo strip is drawn at opacity 128/255 over everything before it.
constexpr D3DCOLOR kLogoDiffuse = 0x80FFFFFF;
constexpr LONG kLogoRestingTop = 10;

// COLORREF 0x00BBGGRR to an opaque D3DCOLOR 0xFFRRGGBB.
D3DCOLOR OpaqueClearColour(COLORREF cr)
{
    const DWORD r = cr & 0xFF;
    const DWORD g = (cr >> 8) & 0xFF;
    const DWORD b = (cr >> 16) & 0xFF;
    return D3DCOLOR_ARGB(0xFF, r, g, b);
}

// A layer's quad: a unit square centred on the z axis at z = 1, with texture row 0 (the bottom
// row of the picture, as the staging frame holds it) along its lower edge so that it stands upright.
void LayerQuad(D3DCOLOR diffuse, QuadVertex (&quad)[4])
{
    quad[0] = {-0.5f, 0.5f, 1.0f, diffuse, 0.0f, 1.0f};
    quad[1] = {0.5f, 0.5f, 1.0f, diffuse, 1.0f, 1.0f};
    quad[2] = {-0.5f, -0.5f, 1.0f, diffuse, 0.0f, 0.0f};
    quad[3] = {0.5f, -0.5f, 1.0f, diffuse, 1.0f, 0.0f};
}

// The logo's quad: 157 x 32 output pixels hanging down and to the right of the origin, so that a
// translation by (left / W - 0.5, 0.5 - top / H) puts its top-left corner at pixel (left, top).
void LogoQuad(UINT width, UINT height, QuadVertex (&quad)[4])
{
    const float a = static_cast<float>(kLogoWidth) / static_cast<float>(width);
    const float b = static_cast<float>(kLogoHeight) / static_cast<float>(height);
    quad[0] = {0.0f, 0.0f, 1.0f, kLogoDiffuse, 0.0f, 1.0f};
    quad[1] = {a, 0.0f, 1.0f, kLogoDiffuse, 1.0f, 1.0f};
    quad[2] = {0.0f, -b, 1.0f, kLogoDiffuse, 0.0f, 0.0f};
    quad[3] = {a, -b, 1.0f, kLogoDiffuse, 1.0f, 0.0f};
}

// Alpha byte of a layer's vertices: the opacity times 255, truncated (0.5 gives 127).
D3DCOLOR LayerDiffuse(float alpha)
{
    const auto byte = static_cast<DWORD>(static_cast<double>(alpha) * 255.0);
    return (byte << 24) | 0x00FFFFFF;
}

// One layer: its quad with its opacity, its world matrix, its depth setting and its texture.
// The results are not looked at: a layer that fails to draw leaves the frame as it was.
void DrawLayer(RenderContext& render, IDirect3DVertexBuffer9* pQuadBuffer, const LayerState& layer)
{
    QuadVertex quad[4];
    LayerQuad(LayerDiffuse(layer.m_fAlpha), quad);
    (void)FillQuad(pQuadBuffer, quad);
    const D3DXMATRIX world = layer.WorldMatrix();
    (void)SetWorld(render, &world);
    (void)render.m_pDevice->SetRenderState(D3DRS_ZENABLE, static_cast<DWORD>(layer.m_bDepthTest));
    // A texture the device refuses (one made on an earlier device, kept by an input that was not
    // connected when the scene was last set up) must not leave the previous layer's texture bound:
    // the layer is then drawn as a layer without a texture instead of repeating another picture.
    if (FAILED(render.m_pDevice->SetTexture(0, layer.m_pTexture)))
        (void)render.m_pDevice->SetTexture(0, nullptr);
    (void)DrawQuad(render);
}

// Clears, draws every connected and visible input in list order and the logo. Only the clear can
// fail the frame: a device that stops drawing shows at the read-back.
HRESULT DrawScene(CFilter& filter, COutputPin& output, bool mirror)
{
    RenderContext& render = output.Render();
    IDirect3DDevice9* pDevice = render.m_pDevice;
    const HRESULT hr = pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                      OpaqueClearColour(filter.BackgroundColorRenderLocked()), 1.0f, 0);
    if (FAILED(hr)) return hr;

    (void)SetProjection(render, mirror);
    (void)pDevice->BeginScene();
    (void)pDevice->SetStreamSource(0, output.QuadBuffer(), 0, sizeof(QuadVertex));
    (void)pDevice->SetFVF(kQuadVertexFvf);
    for (CInputPin* pPin : filter.InputsLocked()) {
        if (!pPin->IsConnected() || !pPin->Layer().m_bVisible) continue;
        DrawLayer(render, output.QuadBuffer(), pPin->Layer());
    }
    (void)DrawLogo(render, output.Logo(), output.QuadBuffer());
    (void)pDevice->EndScene();
    return S_OK;
}

// The bytes that `height` rows at `stride` need when each row holds rowBytes: the last row needs
// only its pixels. All of memory when a row does not fit in its stride (rows would overlap).
std::uint64_t BytesForRows(std::int64_t stride, std::int64_t rowBytes, UINT height)
{
    if (height == 0 || rowBytes == 0) return 0;
    if (stride < rowBytes) return UINT64_MAX;
    return static_cast<std::uint64_t>(stride) * (height - 1) + static_cast<std::uint64_t>(rowBytes);
}

// One row of a read-back frame converted into the output buffer, as the device finishes it.
// Each row is converted on its own, so the bytes are the same whichever thread converts it.
struct OutputRows {
    const PixelFormat* pFormat;
    LONG nWidth;
    LONG nStride;
    std::int64_t nRowStep;  // between output rows: the stride, for RGB565 a whole number of pixels
    BYTE* pBuffer;

    static void Convert(void* pContext, int y, const BYTE* pRow)
    {
        const auto& o = *static_cast<const OutputRows*>(pContext);
        o.pFormat->pfnFromBgrx(pRow, o.nWidth * 4, o.nWidth, 1, o.pBuffer + y * o.nRowStep, o.nStride);
    }
};

// Reads the frame back and converts it into the output buffer. The buffer must hold `height` rows
// at the output stride: QueryAccept may have widened the stride after the buffer size was agreed,
// and a frame that does not fit is refused before anything is written.
HRESULT ConvertFrameInto(RenderContext& render, const PixelFormat* pFormat, LONG stride, BYTE* pBuffer,
                         LONG cbBuffer)
{
    D3DSURFACE_DESC desc{};
    HRESULT hr = render.m_pReadback ? render.m_pReadback->GetDesc(&desc) : E_POINTER;
    if (FAILED(hr)) return hr;
    if (pFormat) {
        const auto width = static_cast<LONG>(desc.Width);
        const std::int64_t effectiveStride =
            *pFormat->pSubtype == MEDIASUBTYPE_RGB565 ? 2 * (stride / 2) : stride;
        const std::uint64_t need =
            BytesForRows(effectiveStride, static_cast<std::int64_t>(pFormat->RowBytes(width)), desc.Height);
        if (cbBuffer < 0 || need > static_cast<std::uint64_t>(cbBuffer)) return VFW_E_BUFFER_OVERFLOW;
    }
    // The conversion runs on the device's threads, each row right after it is drawn.
    OutputRows rows{pFormat, static_cast<LONG>(desc.Width), stride,
                    pFormat && *pFormat->pSubtype == MEDIASUBTYPE_RGB565 ? 2 * (std::int64_t{stride} / 2)
                                                                         : std::int64_t{stride},
                    pBuffer};
    D3DLOCKED_RECT locked{};
    hr = ReadBackFrame(render, &locked, pFormat ? &OutputRows::Convert : nullptr, &rows);
    // Presented only once it is read: the device discards the back buffer when it presents.
    (void)render.m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    return render.m_pReadback->UnlockRect();
}

}  // namespace

BOOL FrameDue(CFilter* pFilter)
{
    LARGE_INTEGER liNow{};
    if (!QueryPerformanceCounter(&liNow)) return TRUE;
    const LONGLONG now = liNow.QuadPart;
    LONGLONG& liLast = pFilter->LastFrameRenderLocked();
    LONGLONG& nLastThirtieths = pFilter->LastFrameThirtiethsRenderLocked();
    const LONGLONG liFrequency = pFilter->Frequency();
    const bool bRestart = pFilter->TakeFramePacingRestart() != FALSE;
    if (liFrequency <= 0) {
        liLast = now;
        nLastThirtieths = 0;
        return TRUE;
    }
    // Time since the last slot, in frame intervals. The tick difference is taken in unsigned
    // arithmetic so that a counter that wraps cannot overflow.
    const auto elapsed =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(liLast));
    const double slots = (static_cast<double>(elapsed) - static_cast<double>(nLastThirtieths) / 30.0) /
                         (static_cast<double>(liFrequency) * kFrameInterval);
    if (!bRestart && slots < 1.0 - kEarlySlots) return FALSE;
    if (bRestart || slots >= 1.0 + kLateSlots) {
        // The first frame of a stream, or the first after a gap: the schedule starts here.
        liLast = now;
        nLastThirtieths = 0;
        return TRUE;
    }
    // The frame takes the next slot, exactly 1/30 s after the last one.
    const auto step = static_cast<std::uint64_t>(liFrequency) + static_cast<std::uint64_t>(nLastThirtieths);
    liLast = static_cast<LONGLONG>(static_cast<std::uint64_t>(liLast) + step / 30);
    nLastThirtieths = static_cast<LONGLONG>(step % 30);
    return TRUE;
}

HRESULT DrawLogo(RenderContext& render, LogoOverlay& logo, IDirect3DVertexBuffer9* pQuadBuffer)
{
    if (!render.m_pReadback) return E_POINTER;
    D3DSURFACE_DESC desc{};
    HRESULT hr = render.m_pReadback->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    if (desc.Width == 0 || desc.Height == 0) return S_OK;

    QuadVertex quad[4];
    LogoQuad(desc.Width, desc.Height, quad);
    hr = FillQuad(pQuadBuffer, quad);
    if (FAILED(hr)) return hr;

    if (logo.m_nTop < kLogoRestingTop) ++logo.m_nTop;
    const float tx = static_cast<float>(logo.m_nLeft) / static_cast<float>(desc.Width) - 0.5f;
    const float ty = 0.5f - static_cast<float>(logo.m_nTop) / static_cast<float>(desc.Height);
    // Moved to the origin, translated and moved back to z = 1: the translation alone.
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, tx, ty, 0.0f);
    // The strip lies over everything drawn before it, whatever the layers' depths.
    (void)SetWorld(render, &world);
    (void)SetDepthEnable(render, FALSE);
    if (render.m_pDevice) (void)render.m_pDevice->SetTexture(0, logo.m_pTexture);
    (void)DrawQuad(render);
    return hr;
}

HRESULT PrepareOutputSample(CInputPin* pPin, IMediaSample* pSample, IMediaSample** ppOut)
{
    *ppOut = nullptr;
    const AM_SAMPLE2_PROPERTIES& in = *pPin->SampleProps();
    const DWORD flags = in.dwSampleFlags;
    REFERENCE_TIME tStart = in.tStart;
    REFERENCE_TIME tStop = in.tStop;
    COutputPin& output = *pPin->Owner()->OutputPin();
    const HRESULT hr = output.GetDeliveryBuffer(ppOut, (flags & AM_SAMPLE_TIMEVALID) ? &tStart : nullptr,
                                                (flags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr,
                                                (flags & AM_SAMPLE_SPLICEPOINT) ? 0 : AM_GBF_NOTASYNCPOINT);
    if (FAILED(hr)) return hr;
    IMediaSample* pOut = *ppOut;

    ComPtr<IMediaSample2> pOut2;
    if (SUCCEEDED(pOut->QueryInterface(IID_IMediaSample2,
                                       reinterpret_cast<void**>(pOut2.ReleaseAndGetAddressOf())))) {
        // The first 16 bytes (cbData .. lActual) are read so that the output keeps its own
        // type-changed bit and actual length; the first 32 (.. tStop) are written back.
        AM_SAMPLE2_PROPERTIES props{};
        if (FAILED(pOut2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart),
                                        reinterpret_cast<BYTE*>(&props)))) {
            props = {};
            props.lActual = pOut->GetActualDataLength();
        }
        props.dwTypeSpecificFlags = in.dwTypeSpecificFlags;
        props.dwSampleFlags =
            (flags & ~AM_SAMPLE_TYPECHANGED) | (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
        props.tStart = in.tStart;
        props.tStop = in.tStop;
        props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
        (void)pOut2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId),
                                   reinterpret_cast<const BYTE*>(&props));
        return S_OK;
    }

    if (flags & AM_SAMPLE_TIMEVALID) (void)pOut->SetTime(&tStart, &tStop);
    if (flags & AM_SAMPLE_SPLICEPOINT) (void)pOut->SetSyncPoint(TRUE);
    if (flags & AM_SAMPLE_DATADISCONTINUITY) (void)pOut->SetDiscontinuity(TRUE);
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        (void)pOut->SetMediaTime(&mediaStart, &mediaStop);
    return S_OK;
}

HRESULT ComposeFrame(IMediaSample* pSample, CFilter* pFilter, CInputPin* pPin)
{
    // A sample accepted before the filter stopped can reach here after it: the graph may be
    // changing connections now, which the frame would read, so no frame is made. (CFilter::Stop
    // waits for a frame already under way.)
    if (pFilter->IsStopped()) return VFW_E_WRONG_STATE;
    if (!FrameDue(pFilter)) return S_OK;
    COutputPin& output = *pFilter->OutputPin();
    RenderContext& render = output.Render();
    if (!render.m_pDevice) return E_POINTER;
    // A device outlives the output's connection (and a failed set-up can leave one behind); with
    // no connection there is no allocator to take a buffer from.
    if (!output.IsConnected()) return VFW_E_NOT_CONNECTED;

    // Read without the filter lock: the connection does not change while samples flow, and the
    // filter lock must not be taken under the render lock.
    const PixelFormat* pFormat = FindPixelFormat(*output.ConnectionTypeUnlocked().Subtype());
    // RGB frames leave in input 0's row order: bottom-up unless the output's height has the
    // opposite sign, so the scene is drawn mirrored (read back bottom row first) unless flipped.
    // YUY2 frames are always top row first, so they are drawn upright.
    const bool yuy2 = pFormat && *pFormat->pSubtype == MEDIASUBTYPE_YUY2;
    const bool mirror = !yuy2 && !pFilter->FlipVertical();
    HRESULT hr = DrawScene(*pFilter, output, mirror);
    if (FAILED(hr)) return hr;

    IMediaSample* pOut = nullptr;
    hr = PrepareOutputSample(pPin, pSample, &pOut);
    if (FAILED(hr)) {
        if (pOut) pOut->Release();
        return hr;
    }
    BYTE* pBuffer = nullptr;
    hr = pOut->GetPointer(&pBuffer);
    if (SUCCEEDED(hr)) {
        hr = ConvertFrameInto(render, pFormat, output.OutputStride(), pBuffer, pOut->GetSize());
    }
    if (SUCCEEDED(hr)) hr = pOut->SetDiscontinuity(pFilter->Discontinuity());
    if (SUCCEEDED(hr)) {
        pFilter->SetDiscontinuity(FALSE);
        hr = output.Deliver(pOut);
    }
    pOut->Release();
    return hr;
}
