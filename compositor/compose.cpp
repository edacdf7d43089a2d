#include "compositor/compose.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "compositor/render_device.h"
#include "filter/filter.h"
#include "filter/input_pin.h"
#include "filter/output_pin.h"
#include "formats/pixel_formats.h"
#include "layers/orvalen_layer_effects.h"
#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9math.h"
#include "platform/media/media_types.h"
#include "platform/win/win.h"

namespace {

// The frame limit paces frames against a schedule of slots one interval of its rate apart (1/30 s
// unless the filter is set otherwise: FrameLimitRate() / FrameLimitRateDenominator() a second) rather
// than against the last frame's arrival, so that a steady input at the limit's rate with a little
// jitter loses nothing. A frame up to a quarter of an interval early for the next slot takes it;
// one more than half an interval late for it starts a new schedule instead of catching up, so that
// a pause is never followed by a burst.
constexpr double kEarlySlots = 0.25;
constexpr double kLateSlots = 0.5;
// The pacing input (input 0) counts as idle, and any input's sample calls for a frame, once it has
// handed over nothing for this many of its frame intervals (at least the limit's interval).
constexpr LONGLONG kIdleIntervals = 2;

// The logo strip is drawn at opacity 128/255 over everything before it.
constexpr D3DCOLOR kLogoDiffuse = 0x80FFFFFF;
constexpr LONG kLogoRestingTop = 10;
constexpr LONG kLogoStartTop = LogoOverlay{}.m_nTop;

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
// The texture coordinates span the part of the texture the layer shows: u0 .. u1 left to right,
// v0 .. v1 bottom to top.
void LayerQuad(D3DCOLOR diffuse, float u0, float u1, float v0, float v1, QuadVertex (&quad)[4])
{
    quad[0] = {-0.5f, 0.5f, 1.0f, diffuse, u0, v1};
    quad[1] = {0.5f, 0.5f, 1.0f, diffuse, u1, v1};
    quad[2] = {-0.5f, -0.5f, 1.0f, diffuse, u0, v0};
    quad[3] = {0.5f, -0.5f, 1.0f, diffuse, u1, v0};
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

// The device's blend states of each OrvalenBlendMode, in its order. A premultiplied mode takes
// the texture's colour times the vertex colour, a grey of the opacity, since its factors do not
// bring in the source alpha themselves.
struct BlendStates {
    D3DBLEND src;
    D3DBLEND dest;
    D3DBLENDOP op;
    bool bPremultiplied;
};
constexpr BlendStates kBlendStates[] = {
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false},  // normal
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, false},          // add
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, false},  // subtract
    {D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, true},  // multiply
    {D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, true},        // screen
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, false},               // darken
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, false},               // lighten
};
static_assert(std::size(kBlendStates) == kOrvalenBlendModeCount);

const BlendStates& BlendStatesOf(int mode)
{
    return kBlendStates[mode >= 0 && mode < kOrvalenBlendModeCount ? mode : ORVALEN_BLEND_NORMAL];
}

// Alpha byte of a layer's vertices: the opacity times 255, truncated (0.5 gives 127).
DWORD OpacityByte(float alpha)
{
    return static_cast<DWORD>(static_cast<double>(alpha) * 255.0);
}

// Whether the layer's colour is premultiplied in the texture stage: for the modes that ask for it,
// unless the layer is opaque, where the product (rounded / 255) is the texel itself and the
// device's copy of the texel serves.
bool Premultiplies(const LayerState& layer)
{
    return BlendStatesOf(layer.m_nBlendMode).bPremultiplied && OpacityByte(layer.m_fAlpha) != 255;
}

// The vertex colour: the opacity byte as alpha, white, or a grey of that byte to premultiply with.
D3DCOLOR LayerDiffuse(float alpha, bool bPremultiply)
{
    const DWORD byte = OpacityByte(alpha);
    return (byte << 24) | (bPremultiply ? byte * 0x010101 : 0x00FFFFFF);
}

// The blend, texture-stage and sampler states of one layer: its mode's factors, the colour
// premultiplied (bPremultiply), the texture's alpha modulating the opacity where the picture has
// alpha and the mode blends by it, and its sampling filter. The states of the normal mode for a
// picture without alpha are those the device was set up with, which the logo is drawn with too.
void SetLayerStates(IDirect3DDevice9* pDevice, int mode, bool bPremultiply, bool bPictureAlpha, int filter)
{
    // Nearest texel (the device's initial state); bilinear; bilinear on the reduced level nearest
    // to the layer's scale.
    const DWORD texelFilter = filter == ORVALEN_SAMPLING_NEAREST ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    (void)pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, texelFilter);
    (void)pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, texelFilter);
    (void)pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER,
                                   filter == ORVALEN_SAMPLING_FILTERED ? D3DTEXF_POINT : D3DTEXF_NONE);
    // Filtered texels at the layer's edges are clamped: wrapped, each edge would mix in the
    // opposite one. The nearest texel never reaches past an edge, and keeps the initial state.
    const DWORD address = filter == ORVALEN_SAMPLING_NEAREST ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    (void)pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
    (void)pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
    const BlendStates& states = BlendStatesOf(mode);
    (void)pDevice->SetRenderState(D3DRS_SRCBLEND, states.src);
    (void)pDevice->SetRenderState(D3DRS_DESTBLEND, states.dest);
    (void)pDevice->SetRenderState(D3DRS_BLENDOP, states.op);
    (void)pDevice->SetTextureStageState(0, D3DTSS_COLOROP,
                                        bPremultiply ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    const bool bModulateAlpha = bPictureAlpha && !states.bPremultiplied;
    (void)pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP,
                                        bModulateAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
}

// One layer: its quad with its opacity and crop, its world matrix, its depth setting, its blend
// states and its texture. The results are not looked at: a layer that fails to draw leaves the
// frame as it was.
void DrawLayer(RenderContext& render, IDirect3DVertexBuffer9* pQuadBuffer, const LayerState& layer)
{
    float u0 = 0.0f, u1 = 1.0f, v0 = 0.0f, v1 = 1.0f;
    if (!layer.TextureWindow(&u0, &u1, &v0, &v1)) return;  // cropped to nothing
    QuadVertex quad[4];
    const bool bPremultiply = Premultiplies(layer);
    LayerQuad(LayerDiffuse(layer.m_fAlpha, bPremultiply), u0, u1, v0, v1, quad);
    (void)FillQuad(pQuadBuffer, quad);
    const D3DXMATRIX world = layer.WorldMatrix();
    (void)SetWorld(render, &world);
    (void)render.m_pDevice->SetRenderState(D3DRS_ZENABLE, static_cast<DWORD>(layer.m_bDepthTest));
    SetLayerStates(render.m_pDevice, layer.m_nBlendMode, bPremultiply, layer.m_bPictureAlpha != FALSE,
                   layer.m_nSamplingFilter);
    // A texture the device refuses (one made on an earlier device, kept by an input that was not
    // connected when the scene was last set up) must not leave the previous layer's texture bound:
    // the layer is then drawn as a layer without a texture instead of repeating another picture.
    if (FAILED(render.m_pDevice->SetTexture(0, layer.m_pTexture)))
        (void)render.m_pDevice->SetTexture(0, nullptr);
    // A cropped layer's filter reads only texels of the crop, as though the crop were the whole
    // picture (a device without the clamp samples as the address modes say).
    RECT crop{};
    const bool bCropped = layer.CropTexels(&crop);
    (void)SetTextureClampRect(render.m_pDevice, bCropped ? &crop : nullptr);
    (void)DrawQuad(render);
    if (bCropped) (void)SetTextureClampRect(render.m_pDevice, nullptr);
}

// Draws every connected and visible input in list order and the logo, unless it is switched off;
// with nLogoFrame, the strip stands where that output frame places it.
HRESULT DrawScene(CFilter& filter, COutputPin& output, bool mirror, std::optional<std::int64_t> nLogoFrame)
{
    std::vector<const LayerState*> layers;
    layers.reserve(filter.InputsLocked().size());
    for (CInputPin* pPin : filter.InputsLocked()) {
        if (!pPin->IsConnected() || !pPin->Layer().m_bVisible) continue;
        layers.push_back(&pPin->Layer());
    }
    return DrawLayerScene(output.Render(), output.QuadBuffer(), output.Logo(),
                          filter.BackgroundColorRenderLocked(), layers,
                          filter.LogoVisibleRenderLocked() != FALSE, mirror, nLogoFrame);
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

// The counter's reading for one decision of the frame limit; bValid is false when the counter
// cannot be read or its frequency is not positive (every frame is then let through).
struct PaceClock {
    bool bValid = false;
    LONGLONG now = 0;
};

// The tick difference a - b, taken in unsigned arithmetic so that a counter that wraps cannot
// overflow.
std::int64_t TicksBetween(LONGLONG a, LONGLONG b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The frame limit's interval in whole ticks: frequency x den / rate.
std::int64_t LimitIntervalTicks(const CFilter& filter)
{
    return filter.Frequency() * filter.FrameLimitRateDenominator() / filter.FrameLimitRate();
}

// Reads the counter. The first reading after the filter left the stopped state starts the
// stream's pacing afresh: the schedule as if its last slot lay two intervals back (so the first
// frame asked for is due and starts a new schedule), the pacing input as if it had just handed
// over a sample, and no frame held back.
PaceClock ReadPaceClock(CFilter& filter)
{
    PaceClock clock;
    LARGE_INTEGER liNow{};
    if (!QueryPerformanceCounter(&liNow)) return clock;
    clock.now = liNow.QuadPart;
    const LONGLONG liFrequency = filter.Frequency();
    const LONG rate = filter.FrameLimitRate();
    clock.bValid = liFrequency > 0 && rate > 0;
    // The rate may have changed since the remainder was kept, in 1/rate of a tick: one too large
    // for it is dropped.
    if (filter.LastFrameRemainderRenderLocked() >= rate) filter.LastFrameRemainderRenderLocked() = 0;
    if (clock.bValid && filter.TakeFramePacingRestart()) {
        filter.LastFrameRenderLocked() =
            static_cast<LONGLONG>(static_cast<std::uint64_t>(clock.now) -
                                       2 * static_cast<std::uint64_t>(LimitIntervalTicks(filter)));
        filter.LastFrameRemainderRenderLocked() = 0;
        filter.PaceSeenRenderLocked() = clock.now;
        filter.PaceEndedRenderLocked() = false;
        filter.HeldBackRenderLocked().bHeld = false;
    }
    return clock;
}

// The frame limit's decision at clock.now; a due frame takes its slot.
bool FrameDueAt(CFilter& filter, const PaceClock& clock)
{
    LONGLONG& liLast = filter.LastFrameRenderLocked();
    LONGLONG& nRemainder = filter.LastFrameRemainderRenderLocked();
    if (!clock.bValid) {
        liLast = clock.now;
        nRemainder = 0;
        return true;
    }
    const LONGLONG liFrequency = filter.Frequency();
    const LONG rate = filter.FrameLimitRate();
    const LONG den = filter.FrameLimitRateDenominator();
    // Time since the last slot, in frame intervals.
    const double slots =
        (static_cast<double>(TicksBetween(clock.now, liLast)) - static_cast<double>(nRemainder) / rate) /
        (static_cast<double>(liFrequency) * den / rate);
    if (slots < 1.0 - kEarlySlots) return false;
    if (slots >= 1.0 + kLateSlots) {
        // The first frame after a gap: the schedule starts here.
        liLast = clock.now;
        nRemainder = 0;
        return true;
    }
    // The frame takes the next slot, exactly one interval after the last one: frequency x den /
    // rate ticks, the remainder carried in 1/rate of a tick.
    const auto step = static_cast<std::uint64_t>(liFrequency) * static_cast<std::uint64_t>(den) +
                      static_cast<std::uint64_t>(nRemainder);
    liLast = static_cast<LONGLONG>(static_cast<std::uint64_t>(liLast) +
                                        step / static_cast<std::uint64_t>(rate));
    nRemainder = static_cast<LONGLONG>(step % static_cast<std::uint64_t>(rate));
    return true;
}

// The interval of the pacing input's frames in ticks: its frame time, and never less than the
// frame limit's interval (also when its type states no frame time).
std::int64_t PaceIntervalTicks(const CFilter& filter, const CInputPin& pace)
{
    const LONGLONG liFrequency = filter.Frequency();
    const std::int64_t limitTicks = LimitIntervalTicks(filter);
    const REFERENCE_TIME rtFrame = pace.FrameTimeRenderLocked();
    if (rtFrame <= 0) return limitTicks;
    const double ticks = static_cast<double>(rtFrame) * static_cast<double>(liFrequency) / UNITS;
    return std::max(limitTicks, static_cast<std::int64_t>(std::min(ticks, 1e18)));
}

// Whether pPin's sample calls for a frame. Input 0 sets the pace: its samples call for frames,
// at its own rate up to the limit's, and every frame is made from the newest picture of each input
// at its time. The other inputs' samples call for one only while input 0 is idle (unconnected,
// ended, or late by more than kIdleIntervals of its frames); otherwise a layer at another rate
// would take the slot that input 0's next frame needs, and that frame would never be drawn.
bool CallsForFrame(CFilter& filter, CInputPin& pin, const PaceClock& clock)
{
    if (!clock.bValid) return true;
    CInputPin* pPace = filter.GetInputPin(0);
    if (pPace == &pin) {
        filter.PaceSeenRenderLocked() = clock.now;
        filter.PaceEndedRenderLocked() = false;
        return true;
    }
    if (pPace == nullptr || !pPace->IsConnected() || filter.PaceEndedRenderLocked()) return true;
    return TicksBetween(clock.now, filter.PaceSeenRenderLocked()) >
           kIdleIntervals * PaceIntervalTicks(filter, *pPace);
}

// Whether a sample of this input that the limit holds back is owed a frame at the next slot: not
// for an input faster than the limit (by more than a sixteenth), whose surplus frames the limit
// must drop anyway.
bool OwedAFrame(const CFilter& filter, const CInputPin& pin)
{
    const REFERENCE_TIME rtFrame = pin.FrameTimeRenderLocked();
    return rtFrame <= 0 || static_cast<double>(rtFrame) * filter.FrameLimitRate() * 16.0 >=
                               static_cast<double>(UNITS) * 15.0 * filter.FrameLimitRateDenominator();
}

// A buffer from the output pin's allocator with the given sample properties (those that the
// framework captured for the triggering sample) and media times (null: none).
HRESULT PrepareOutputSampleFrom(COutputPin& output, const AM_SAMPLE2_PROPERTIES& in,
                                const std::pair<LONGLONG, LONGLONG>* pMediaTime, IMediaSample** ppOut)
{
    *ppOut = nullptr;
    const DWORD flags = in.dwSampleFlags;
    REFERENCE_TIME tStart = in.tStart;
    REFERENCE_TIME tStop = in.tStop;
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
    if (pMediaTime) {
        LONGLONG mediaStart = pMediaTime->first;
        LONGLONG mediaStop = pMediaTime->second;
        (void)pOut->SetMediaTime(&mediaStart, &mediaStop);
    }
    return S_OK;
}

// The media times of a sample, when its GetMediaTime gives exactly S_OK.
std::optional<std::pair<LONGLONG, LONGLONG>> MediaTimeOf(IMediaSample* pSample)
{
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    if (pSample == nullptr || pSample->GetMediaTime(&mediaStart, &mediaStop) != S_OK) return std::nullopt;
    return std::make_pair(mediaStart, mediaStop);
}

// Draws, reads back and delivers one frame that carries the given sample properties.
HRESULT MakeFrame(CFilter& filter, const AM_SAMPLE2_PROPERTIES& props,
                  const std::optional<std::pair<LONGLONG, LONGLONG>>& mediaTime)
{
    COutputPin& output = *filter.OutputPin();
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
    const bool mirror = !yuy2 && !filter.FlipVertical();
    // With a logo frame time, the strip's place follows the frame's start time, so that a stream
    // composed from any point shows it where a stream composed from 0 does.
    std::optional<std::int64_t> nLogoFrame;
    if (const REFERENCE_TIME rtLogoFrame = filter.LogoFrameTime();
        rtLogoFrame > 0 && (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0)
        nLogoFrame = FrameNumberAt(props.tStart, rtLogoFrame);
    HRESULT hr = DrawScene(filter, output, mirror, nLogoFrame);
    if (FAILED(hr)) return hr;

    IMediaSample* pOut = nullptr;
    hr = PrepareOutputSampleFrom(output, props, mediaTime ? &*mediaTime : nullptr, &pOut);
    if (FAILED(hr)) {
        if (pOut) pOut->Release();
        return hr;
    }
    BYTE* pBuffer = nullptr;
    hr = pOut->GetPointer(&pBuffer);
    if (SUCCEEDED(hr)) {
        hr = ConvertFrameInto(render, pFormat, output.OutputStride(), pBuffer, pOut->GetSize());
    }
    if (SUCCEEDED(hr)) hr = pOut->SetDiscontinuity(filter.Discontinuity());
    if (SUCCEEDED(hr)) {
        filter.SetDiscontinuity(FALSE);
        hr = output.Deliver(pOut);
    }
    pOut->Release();
    return hr;
}

}  // namespace

HRESULT DrawLayerScene(RenderContext& render, IDirect3DVertexBuffer9* pQuadBuffer, LogoOverlay& logo,
                       COLORREF background, std::span<const LayerState* const> layers, bool bLogo,
                       bool mirror, std::optional<std::int64_t> nLogoFrame)
{
    IDirect3DDevice9* pDevice = render.m_pDevice;
    if (!pDevice) return E_POINTER;
    const HRESULT hr = pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                      OpaqueClearColour(background), 1.0f, 0);
    if (FAILED(hr)) return hr;

    (void)SetProjection(render, mirror);
    (void)pDevice->BeginScene();
    (void)pDevice->SetStreamSource(0, pQuadBuffer, 0, sizeof(QuadVertex));
    (void)pDevice->SetFVF(kQuadVertexFvf);
    for (const LayerState* pLayer : layers) DrawLayer(render, pQuadBuffer, *pLayer);
    SetLayerStates(pDevice, ORVALEN_BLEND_NORMAL, false, false, ORVALEN_SAMPLING_NEAREST);
    // Switched off, the strip is neither drawn nor moved.
    if (bLogo) (void)DrawLogo(render, logo, pQuadBuffer, nLogoFrame);
    (void)pDevice->EndScene();
    return S_OK;
}

BOOL FrameDue(CFilter* pFilter)
{
    const PaceClock clock = ReadPaceClock(*pFilter);
    return FrameDueAt(*pFilter, clock) ? TRUE : FALSE;
}

LONG LogoTopAtFrame(std::int64_t nFrame, LONG nStartTop)
{
    // Frame 0 is drawn one pixel below the start, as the first call moves the strip first.
    const std::int64_t nTop = static_cast<std::int64_t>(nStartTop) + std::max<std::int64_t>(nFrame, 0) + 1;
    return static_cast<LONG>(std::min<std::int64_t>(std::max<LONG>(nStartTop, kLogoRestingTop), nTop));
}

std::int64_t FrameNumberAt(REFERENCE_TIME rtStart, REFERENCE_TIME rtFrame)
{
    if (rtFrame <= 0 || rtStart <= 0) return 0;
    // floor(rtStart / rtFrame + 1/16) without overflow for any stream time.
    const std::int64_t nWhole = rtStart / rtFrame;
    const std::int64_t rtRest = rtStart % rtFrame;
    return nWhole + (rtRest * 16 >= rtFrame * 15 ? 1 : 0);
}

HRESULT DrawLogo(RenderContext& render, LogoOverlay& logo, IDirect3DVertexBuffer9* pQuadBuffer,
                 std::optional<std::int64_t> nFrame)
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

    if (nFrame) {
        logo.m_nTop = LogoTopAtFrame(*nFrame, kLogoStartTop);
    } else if (logo.m_nTop < kLogoRestingTop) {
        ++logo.m_nTop;
    }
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
    const auto mediaTime = MediaTimeOf(pSample);
    return PrepareOutputSampleFrom(*pPin->Owner()->OutputPin(), *pPin->SampleProps(),
                                   mediaTime ? &*mediaTime : nullptr, ppOut);
}

HRESULT ComposeFrame(IMediaSample* pSample, CFilter* pFilter, CInputPin* pPin)
{
    // A sample accepted before the filter stopped can reach here after it: the graph may be
    // changing connections now, which the frame would read, so no frame is made. (CFilter::Stop
    // waits for a frame already under way.)
    if (pFilter->IsStopped()) return VFW_E_WRONG_STATE;
    const PaceClock clock = ReadPaceClock(*pFilter);
    if (!CallsForFrame(*pFilter, *pPin, clock)) return S_OK;
    HeldBackFrame& held = pFilter->HeldBackRenderLocked();
    if (!FrameDueAt(*pFilter, clock)) {
        // Held back: the frame is made at the next slot, before another picture replaces this
        // one, carrying this sample's times.
        if (OwedAFrame(*pFilter, *pPin)) {
            held.bHeld = true;
            held.props = *pPin->SampleProps();
            // Those point into the sample, which goes back to its allocator when Receive returns.
            held.props.pMediaType = nullptr;
            held.props.pbBuffer = nullptr;
            const auto mediaTime = MediaTimeOf(pSample);
            held.bMediaTime = mediaTime.has_value();
            if (mediaTime) std::tie(held.mtStart, held.mtStop) = *mediaTime;
        }
        return S_OK;
    }
    // This frame shows every picture that a held-back one would have shown.
    held.bHeld = false;
    return MakeFrame(*pFilter, *pPin->SampleProps(), MediaTimeOf(pSample));
}

HRESULT ComposeHeldBackFrame(CFilter* pFilter)
{
    HeldBackFrame& held = pFilter->HeldBackRenderLocked();
    if (!held.bHeld || pFilter->IsStopped()) return S_OK;
    const PaceClock clock = ReadPaceClock(*pFilter);
    if (!held.bHeld || !FrameDueAt(*pFilter, clock)) return S_OK;
    held.bHeld = false;
    std::optional<std::pair<LONGLONG, LONGLONG>> mediaTime;
    if (held.bMediaTime) mediaTime.emplace(held.mtStart, held.mtStop);
    return MakeFrame(*pFilter, held.props, mediaTime);
}
