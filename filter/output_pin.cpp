#include "filter/output_pin.h"

#include <array>
#include <limits>
#include <mutex>
#include <vector>

#include "filter/filter.h"
#include "filter/input_pin.h"
#include "filter/video_type.h"
#include "platform/media/pos_passthru.h"

namespace {

int Sign(LONG value)
{
    return (value > 0) - (value < 0);
}

}  // namespace

COutputPin::COutputPin(CFilter* pOwner, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(nullptr, pOwner, pLock, phr, L"Output"), m_pOwner(pOwner), m_input0Proxy(pOwner)
{
}

COutputPin::~COutputPin()
{
    ReleaseSlot(m_pSeekingPassThru);
    ReleaseSlot(m_logo.m_pTexture);
    ReleaseSlot(m_pQuadBuffer);
    ReleaseRenderDevice(m_render);  // read-back surface, device, Direct3D object, window
}

HRESULT COutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        IUnknown* pPassThru = nullptr;
        {
            std::lock_guard lock(m_csSeeking);
            if (m_pSeekingPassThru == nullptr) {
                // Aggregated with this pin, so that the interfaces it hands out count on the pin
                // (and so on the filter).
                const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, &m_input0Proxy, &m_pSeekingPassThru);
                if (FAILED(hr)) {
                    m_pSeekingPassThru = nullptr;
                    return hr;
                }
            }
            pPassThru = m_pSeekingPassThru;
        }
        return pPassThru->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COutputPin::Active()
{
    CAutoLock lock(m_pLock);
    m_pOwner->SetDiscontinuity(TRUE);
    m_pOwner->RestartFramePacing();
    // A failure to commit shows later, as a failure to get a delivery buffer.
    if (IsConnected()) (void)CBaseOutputPin::Active();
    return S_OK;
}

HRESULT COutputPin::Inactive()
{
    CAutoLock lock(m_pLock);
    (void)CBaseOutputPin::Inactive();
    return S_OK;
}

HRESULT COutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    CAutoLock lock(m_pLock);
    const std::shared_ptr<const CMediaType> pInput0 = m_pOwner->Input0Type();
    if (pInput0 == nullptr) return VFW_E_NOT_CONNECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (pMediaType == nullptr) return E_POINTER;

    const HRESULT hr = pMediaType->Set(*pInput0);
    if (FAILED(hr)) return hr;
    // Input 0's type was checked when it was set, so its block is a whole VIDEOINFOHEADER.
    if (VideoInfo(*pMediaType) == nullptr) return E_UNEXPECTED;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->Format());
    if (m_nOutputWidth > 0) {
        vih->bmiHeader.biWidth = m_nOutputWidth;
        vih->rcSource.right = m_nOutputWidth;
        vih->rcTarget.right = m_nOutputWidth;
    }
    if (m_nOutputHeight > 0) {
        // Positive: an RGB format offered at a configured height is bottom-up.
        vih->bmiHeader.biHeight = m_nOutputHeight;
        vih->rcSource.bottom = m_nOutputHeight;
        vih->rcTarget.bottom = m_nOutputHeight;
    }
    // Both sizes are usable frame sizes (input 0's was checked, a configured one is checked by
    // SetOutputSize), so the image size fits in 32 bits.
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    vih->bmiHeader.biSizeImage =
        static_cast<DWORD>(std::int64_t{bmi.biBitCount} * AbsHeight(bmi.biHeight) * bmi.biWidth / 8);
    return S_OK;
}

HRESULT COutputPin::CheckMediaType(const CMediaType* pmt)
{
    CAutoLock lock(m_pLock);
    const std::shared_ptr<const CMediaType> pInput0 = m_pOwner->Input0Type();
    if (pInput0 == nullptr) return VFW_E_NOT_CONNECTED;
    if (pmt == nullptr) return E_POINTER;
    if (!IsSupportedVideoType(*pmt) || pmt->subtype != pInput0->subtype) return E_INVALIDARG;
    // The size is looked at only when a format block is present; SetMediaType requires one.
    if (HasFormatBlock(*pmt) && !HasUsableVideoInfo(*pmt)) return E_INVALIDARG;
    return S_OK;
}

HRESULT COutputPin::CheckAgainstInput0(const AM_MEDIA_TYPE& proposed, const CMediaType& input0) const
{
    if (!IsSupportedVideoType(proposed) || proposed.subtype != input0.subtype) return E_INVALIDARG;
    if (!HasUsableVideoInfo(proposed) || VideoInfo(input0) == nullptr) return E_INVALIDARG;
    // The stride comes from biBitCount, which nothing else ties to the subtype: refuse one that
    // makes a frame's bytes overflow a 32-bit count.
    const BITMAPINFOHEADER& bmi = VideoInfo(proposed)->bmiHeader;
    const std::int64_t stride = std::int64_t{bmi.biBitCount / 8} * bmi.biWidth;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (stride > kMax || stride * AbsHeight(bmi.biHeight) > kMax) return E_INVALIDARG;
    return S_OK;
}

void COutputPin::ApplyStrideAndFlip(const AM_MEDIA_TYPE& proposed, const CMediaType& input0)
{
    const BITMAPINFOHEADER& out = VideoInfo(proposed)->bmiHeader;
    const BITMAPINFOHEADER& in = VideoInfo(input0)->bmiHeader;
    m_cbOutputStride.store(static_cast<LONG>(out.biBitCount / 8) * out.biWidth, std::memory_order_release);
    // Opposite signs of the heights (0 has neither) mean opposite row orders.
    m_pOwner->SetFlipVertical(Sign(out.biHeight) * Sign(in.biHeight) < 0 ? TRUE : FALSE);
}

HRESULT COutputPin::SetMediaType(const CMediaType* pmt)
{
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    const std::shared_ptr<const CMediaType> pInput0 = m_pOwner->Input0Type();
    if (pInput0 == nullptr) return VFW_E_NOT_CONNECTED;
    hr = CheckAgainstInput0(*pmt, *pInput0);
    if (FAILED(hr)) return hr;

    ApplyStrideAndFlip(*pmt, *pInput0);
    const BITMAPINFOHEADER& bmi = VideoInfo(*pmt)->bmiHeader;
    return SetupSceneLocked(bmi.biWidth, static_cast<int>(AbsHeight(bmi.biHeight)));
}

HRESULT COutputPin::SetupSceneLocked(int width, int height)
{
    // Connections happen while stopped, so no sample is drawn meanwhile; the input and render
    // locks (in order after the filter lock) make that plain to every reader of the textures.
    CAutoLock lockInput(m_pOwner->InputLock());
    CAutoLock lockRender(m_pOwner->RenderLock());
    std::array<SceneLayer, kMaxInputs> layers{};
    std::size_t n = 0;
    for (CInputPin* pPin : m_pOwner->InputsLocked()) {
        if (!pPin->IsConnected() || n == layers.size()) continue;  // keeps whatever texture it holds
        LayerState& layer = pPin->Layer();
        layers[n++] = {&layer.m_pTexture, layer.m_nWidth, layer.m_nHeight,
                       layer.m_nSamplingFilter == ORVALEN_SAMPLING_FILTERED};
    }
    return SetupScene(m_render, m_pQuadBuffer, m_logo, width, height, std::span(layers.data(), n));
}

HRESULT COutputPin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    // No lock of the filter's: a downstream filter may ask from inside a delivery, which holds
    // the render lock. Input 0's type comes from the copy the filter publishes.
    const std::shared_ptr<const CMediaType> pInput0 = m_pOwner->Input0Type();
    if (pInput0 == nullptr) return VFW_E_NOT_CONNECTED;
    if (pmt == nullptr) return E_POINTER;
    if (FAILED(CheckAgainstInput0(*pmt, *pInput0))) return E_INVALIDARG;
    ApplyStrideAndFlip(*pmt, *pInput0);
    return S_OK;
}

HRESULT COutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties)
{
    if (pAlloc == nullptr || pProperties == nullptr) return E_POINTER;
    const VIDEOINFOHEADER* vih = VideoInfo(m_mt);
    if (vih == nullptr) return E_UNEXPECTED;  // SetMediaType accepts no type without one

    // One frame of the agreed size in the widest of the four formats; the size was checked to
    // fit when the type was set.
    pProperties->cBuffers = 1;
    pProperties->cbBuffer =
        static_cast<LONG>(std::int64_t{vih->bmiHeader.biWidth} * AbsHeight(vih->bmiHeader.biHeight) * 4);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < pProperties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT COutputPin::Notify(IBaseFilter*, Quality)
{
    return S_OK;
}

HRESULT COutputPin::CInput0Proxy::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT COutputPin::CInput0Proxy::ConnectedTo(IPin** ppPin)
{
    if (ppPin == nullptr) return E_POINTER;
    CAutoLock lock(m_pOwner->FilterLock());
    CInputPin* pHead = m_pOwner->GetInputPin(0);
    if (pHead == nullptr) {
        *ppPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return pHead->ConnectedTo(ppPin);
}

HRESULT COutputPin::CInput0Proxy::QueryDirection(PIN_DIRECTION* pDir)
{
    if (pDir == nullptr) return E_POINTER;
    *pDir = PINDIR_INPUT;
    return S_OK;
}
