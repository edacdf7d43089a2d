#include "filter/input_pin.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "compositor/compose.h"
#include "compositor/render_device.h"
#include "filter/filter.h"
#include "filter/video_type.h"
#include "formats/pixel_formats.h"

CInputPin::CInputPin(LPCWSTR pName, CFilter* pOwner, HRESULT* phr)
    : CBaseInputPin(nullptr, pOwner, pOwner->FilterLock(), phr, pName), m_pOwner(pOwner)
{
}

CInputPin::~CInputPin()
{
    m_pKept = nullptr;
    m_layer.m_pStaging = nullptr;
    m_stagingFrame.Reset();
    ReleaseBackTextureLocked();
    ReleaseSlot(m_layer.m_pTexture);
}

ULONG CInputPin::NonDelegatingAddRef()
{
    CAutoLock lock(m_pOwner->InputLock());
    const LONG count = ++m_cPinRef;
    // The first reference from outside the input list keeps the filter alive for as long as
    // such references exist (filter.h, LIFETIME).
    if (count == 2) m_pOwner->GetOwner()->AddRef();
    return static_cast<ULONG>(count);
}

ULONG CInputPin::NonDelegatingRelease()
{
    IUnknown* pFilterToRelease = nullptr;
    ULONG result = 0;
    {
        CAutoLock lockFilter(m_pOwner->FilterLock());
        CAutoLock lockInput(m_pOwner->InputLock());
        const LONG count = --m_cPinRef;
        if (count == 1) pFilterToRelease = m_pOwner->GetOwner();  // the last outside reference went

        if (count > 1) return static_cast<ULONG>(count);
        if (count == 1 && m_pOwner->CountUnconnectedInputs() < 2) {
            result = 1;
        } else {
            // A surplus free input that only the list refers to, or the list's own reference
            // given up: the filter takes the pin out of its list and destroys it.
            m_cPinRef = 0;
            m_pOwner->RemoveInputPinLocked(this);  // `this` is gone from here on
        }
    }
    if (pFilterToRelease != nullptr) pFilterToRelease->Release();
    return result;
}

HRESULT CInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ISampleTurnReceiver && !s_bRefuseSampleTurn.load())
        return GetInterface(static_cast<ISampleTurnReceiver*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CInputPin::SetSampleTurn(ISampleTurn* pTurn)
{
    ComPtr<ISampleTurn> old;  // released after the lock, as it may be the last reference
    {
        std::lock_guard<std::mutex> lock(m_csTurn);
        old = std::exchange(m_pTurn, ComPtr<ISampleTurn>(pTurn));
    }
    return S_OK;
}

ComPtr<ISampleTurn> CInputPin::SampleTurn()
{
    std::lock_guard<std::mutex> lock(m_csTurn);
    return m_pTurn;
}

HRESULT CInputPin::Active()
{
    CAutoLock lock(m_pOwner->InputLock());
    if (!IsConnected()) return S_OK;
    m_bEndOfStream = FALSE;
    PrepareBackTexture();
    {
        // A sample is kept only while the upstream filter has another buffer to fill meanwhile.
        ALLOCATOR_PROPERTIES props{};
        const bool bSpareBuffer =
            m_pAllocator != nullptr && SUCCEEDED(m_pAllocator->GetProperties(&props)) && props.cBuffers >= 2;
        CAutoLock lockStaging(&m_csStaging);
        m_bMayKeepSamples = bSpareBuffer;
    }
    return CBaseInputPin::Active();
}

HRESULT CInputPin::Inactive()
{
    {
        // The kept sample's buffer goes back before the allocator is decommitted, and its
        // picture stays the layer's.
        CAutoLock lockStaging(&m_csStaging);
        CAutoLock lockRender(m_pOwner->RenderLock());
        ShowKeptSampleLocked();
    }
    return CBaseInputPin::Inactive();
}

void CInputPin::SetVisibleInputLocked(BOOL visible)
{
    CAutoLock lockStaging(&m_csStaging);
    CAutoLock lockRender(m_pOwner->RenderLock());
    m_layer.m_bVisible = visible;
    m_bHidden = !visible;
    if (visible) ShowKeptSampleLocked();
}

void CInputPin::ShowKeptSampleLocked()
{
    if (m_pKept == nullptr) return;
    const bool bConverted = ConvertMediaSampleStagingLocked(m_pKept.Get(), m_keptSubtype);
    m_pKept = nullptr;
    ShowConvertedPictureLocked(bConverted);
}

void CInputPin::PrepareBackTexture()
{
    CAutoLock lockStaging(&m_csStaging);
    CAutoLock lockRender(m_pOwner->RenderLock());
    IDirect3DTexture9* pFront = m_layer.m_pTexture;
    if (pFront == nullptr || m_pBackTexture != nullptr || m_stagingFrame.Empty() || !FitsLayerLocked(pFront))
        return;
    // The staging frame's picture moves into the back texture, which takes its place; the layer's
    // texture is not touched, so that what it shows stays as it is until the next hand-over.
    orvalen::win::CPageBlock picture = std::move(m_stagingFrame);
    if (!MakeBackTextureLocked(pFront)) {
        m_stagingFrame = std::move(picture);
        m_layer.m_pStaging = m_stagingFrame.Data();
        return;
    }
    std::memcpy(m_layer.m_pStaging, picture.Data(),
                StagingRowBytes(m_layer.m_nWidth) * static_cast<std::size_t>(m_layer.m_nHeight));
}

HRESULT CInputPin::CheckMediaType(const CMediaType* pmt)
{
    CAutoLock lock(m_pOwner->InputLock());
    if (pmt == nullptr) return E_POINTER;
    if (!IsSupportedVideoType(*pmt)) return E_INVALIDARG;
    // The frame size is looked at only when the type carries a format block; a type without one
    // is refused when it is set.
    if (HasFormatBlock(*pmt) && !HasUsableVideoInfo(*pmt)) return E_INVALIDARG;
    return S_OK;
}

HRESULT CInputPin::SetMediaType(const CMediaType* pmt)
{
    CAutoLock lock(m_pOwner->InputLock());
    if (pmt == nullptr) return E_POINTER;
    // Every test comes before anything is changed, so that a refused type leaves the pin as it
    // was: its connection type, its staging frame and its size.
    if (!IsSupportedVideoType(*pmt)) return E_INVALIDARG;
    if (!HasFormatBlock(*pmt)) return E_UNEXPECTED;
    if (!HasUsableVideoInfo(*pmt)) return E_INVALIDARG;

    const BITMAPINFOHEADER& bmi = VideoInfo(*pmt)->bmiHeader;
    const LONG width = bmi.biWidth;
    const LONG height = static_cast<LONG>(AbsHeight(bmi.biHeight));
    const std::size_t cbStaging = StagingRowBytes(width) * static_cast<std::size_t>(height);
    // Pages of its own (zeros until written), so that the frame's memory goes back to the system
    // when the connection ends.
    orvalen::win::CPageBlock staging;
    if (s_bFailStagingAllocation.load() || !staging.Allocate(cbStaging)) return E_OUTOFMEMORY;

    const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;

    // The staging lock, as Receive converts into the staging frame under it, and the render lock
    // as well, as the upload reads it under that one.
    CAutoLock lockStaging(&m_csStaging);
    CAutoLock lockRender(m_pOwner->RenderLock());
    // A new staging frame starts as zeros of the new size, which is then the input's picture; a
    // sample kept for a hidden layer is of the old size and goes back unseen.
    m_pKept = nullptr;
    ReleaseBackTextureLocked();
    m_rtFrameTime = VideoInfo(*pmt)->AvgTimePerFrame;
    m_stagingFrame = std::move(staging);
    ++m_nStagingFrames;
    m_layer.m_pStaging = m_stagingFrame.Data();
    m_layer.m_nWidth = width;
    m_layer.m_nHeight = height;
    m_bFormatAlpha = FindPixelFormat(pmt->subtype)->bHasAlpha;
    // The zeros of a new frame with alpha are transparent, as that picture would be.
    m_bConvertedAlpha = m_bFormatAlpha;
    m_layer.m_bPictureAlpha = m_bFormatAlpha ? TRUE : FALSE;
    return S_OK;
}

HRESULT CInputPin::BreakConnect()
{
    // Called by the framework with the filter lock held, on disconnection and on a failed
    // connection.
    if (m_pOwner->GetInputPin(0) == this) m_pOwner->RefreshInput0TypeFilterLocked(this);
    {
        CAutoLock lockStaging(&m_csStaging);
        CAutoLock lockRender(m_pOwner->RenderLock());
        ShowKeptSampleLocked();
    }
    (void)SetSampleTurn(nullptr);
    return CBaseInputPin::BreakConnect();
}

HRESULT CInputPin::CompleteConnect(IPin* pReceivePin)
{
    CAutoLock lock(m_pOwner->InputLock());
    const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;

    // This pin counts as connected already: a count other than 1 means no input is left free.
    if (m_pOwner->CountUnconnectedInputs() != 1 && m_pOwner->InputCount() != kMaxInputs) {
        if (CInputPin* pNew = m_pOwner->CreateInputPin()) m_pOwner->AppendInputPinLocked(pNew);
    }
    if (m_pOwner->GetInputPin(0) == this) m_pOwner->RefreshInput0TypeFilterLocked();
    return S_OK;
}

HRESULT CInputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (pMediaType == nullptr) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    const auto formats = SupportedPixelFormats();
    if (static_cast<std::size_t>(iPosition) >= formats.size()) return VFW_S_NO_MORE_ITEMS;
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetSubtype(formats[static_cast<std::size_t>(iPosition)].pSubtype);
    return S_OK;
}

HRESULT CInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (pAllocator == nullptr) return E_FAIL;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

HRESULT CInputPin::Receive(IMediaSample* pSample)
{
    // The acceptance step runs with no lock of the filter's own: it may call CheckMediaType and
    // EndOfStream, which take the input lock.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;

    // The connection type, never a type the sample carries, decides the conversion. Read before
    // the render lock: ConnectionMediaType takes the filter lock.
    GUID subtype = GUID_NULL;
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(ConnectionMediaType(&mt))) subtype = mt.subtype;
    FreeMediaType(mt);

    // The conversion runs under this input's own staging lock only, so that inputs convert side
    // by side and a frame made by another input meanwhile shows this layer's last upload; the
    // upload and the composition take the render lock, as before.
    const ComPtr<ISampleTurn> turn = SampleTurn();
    bool bConverted = false;
    bool bDeferred = false;
    std::uint64_t nStagingFrame = 0;
    {
        CAutoLock lockStaging(&m_csStaging);
        // A hidden layer's sample waits unconverted until the layer is shown (HandOverStagingLocked).
        bDeferred = m_bHidden && m_bMayKeepSamples;
        if (!bDeferred) bConverted = ConvertMediaSampleStagingLocked(pSample, subtype);
        if (auto* pfn = s_pfnAfterConversion.load(std::memory_order_relaxed)) pfn(this);
        if (turn == nullptr) return HandOverStagingLocked(pSample, subtype, bConverted, bDeferred);
        nStagingFrame = m_nStagingFrames;
    }
    // The hand-over waits for the sample's turn, holding none of the filter's locks: the turn's
    // work takes the input and render locks (the source applies settings for the instant through
    // the control interface), and the other inputs hand over under the render lock meanwhile.
    hr = turn->WaitTurn();
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    CAutoLock lockStaging(&m_csStaging);
    // A new staging frame made while the sample waited (a new connection type) holds zeros now,
    // which are the input's picture, as after any change of type.
    const bool bSameFrame = nStagingFrame == m_nStagingFrames;
    return HandOverStagingLocked(pSample, subtype, bConverted && bSameFrame, bDeferred && bSameFrame);
}

HRESULT CInputPin::HandOverStagingLocked(IMediaSample* pSample, const GUID& subtype, bool bConverted,
                                         bool bDeferred)
{
    CAutoLock lock(m_pOwner->RenderLock());
    // A frame that the frame limit held back is made first, once its slot has come, so that it
    // shows the pictures of its own time rather than this sample's.
    HRESULT hr = ComposeHeldBackFrame(m_pOwner);
    if (bDeferred && m_bHidden) {
        m_pKept =
            ComPtr<IMediaSample>(pSample);  // the newest picture; the one kept before goes back upstream
        m_keptSubtype = subtype;
    } else {
        if (bDeferred) {
            // Shown while the sample waited for its turn: it is converted now, for this frame.
            bConverted = ConvertMediaSampleStagingLocked(pSample, subtype);
        }
        // A newer picture than the kept one's replaces it.
        if (bConverted) m_pKept = nullptr;
        ShowConvertedPictureLocked(bConverted);
    }
    // The composition's failures go back upstream; its other successes (S_FALSE from a flushing
    // downstream pin, say) are plain success to the upstream filter.
    if (SUCCEEDED(hr)) hr = ComposeFrame(pSample, m_pOwner, this);
    return FAILED(hr) ? hr : S_OK;
}

bool CInputPin::ConvertMediaSampleStagingLocked(IMediaSample* pSample, const GUID& subtype)
{
    BYTE* pData = nullptr;
    if (FAILED(pSample->GetPointer(&pData))) pData = nullptr;
    // The bytes the sample holds: its actual data, and never more than its buffer.
    const LONG cbData = std::min(pSample->GetActualDataLength(), pSample->GetSize());
    return ConvertSampleStagingLocked(pData, cbData > 0 ? static_cast<std::size_t>(cbData) : 0, subtype);
}

bool CInputPin::ConvertSampleStagingLocked(const BYTE* pData, std::size_t cbData, const GUID& subtype)
{
    const PixelFormat* pFormat = FindPixelFormat(subtype);
    if (pFormat == nullptr || pData == nullptr || m_layer.m_pStaging == nullptr) return false;
    // A sample shorter than one frame is not read at all: the layer keeps its last picture
    // rather than showing a frame made partly of whatever lies past the sample's end.
    if (cbData < pFormat->FrameBytes(m_layer.m_nWidth, m_layer.m_nHeight)) return false;
    ConvertToStagingWithKeys(*pFormat, m_keyProgram, pData, m_layer.m_pStaging, m_layer.m_nWidth,
                             m_layer.m_nHeight);
    m_bConvertedAlpha = m_bFormatAlpha || m_keyProgram.Active();
    s_nConversions.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CInputPin::ShowPictureLocked(bool bConverted)
{
    IDirect3DTexture9* pFront = m_layer.m_pTexture;
    // Without a texture (the output was set up before the input connected) the layer is drawn
    // without one, and the picture stays where it is.
    if (pFront == nullptr) return;
    if (bConverted) m_bPictureInTexture = false;
    if (m_bPictureInTexture) {
        if (pFront == m_pBackFor) return;  // the texture shows the picture already
        // The output's setup made the layer's texture anew: the picture comes back from the
        // texture it is in, into the staging frame, and is copied into the new texture below.
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(m_pBackFor->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
            const std::size_t cbRow = StagingRowBytes(m_layer.m_nWidth);
            for (LONG y = 0; y < m_layer.m_nHeight; ++y)
                std::memcpy(
                    m_layer.m_pStaging + static_cast<std::size_t>(y) * cbRow,
                    static_cast<const BYTE*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                    cbRow);
            (void)m_pBackFor->UnlockRect(0);
        }
        m_bPictureInTexture = false;
    }

    if (bConverted && m_pBackTexture != nullptr && pFront == m_pBackFor) {
        // The new frame is in the back texture: the two change places. The texture that was
        // shown is locked first, so that a failure leaves everything as it was (and copies).
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(pFront->LockRect(0, &locked, nullptr, 0))) {
            IDirect3DTexture9* pNewFront = m_pBackTexture;
            (void)pNewFront->UnlockRect(0);
            m_layer.m_pTexture = pNewFront;  // the slot's reference moves with the texture
            m_pBackTexture = pFront;
            m_pBackFor->Release();
            m_pBackFor = pNewFront;
            m_pBackFor->AddRef();
            m_layer.m_pStaging = static_cast<BYTE*>(locked.pBits);
            m_bPictureInTexture = true;
            return;
        }
    }

    if (FAILED(UploadFrame(pFront, m_layer.m_pStaging, m_layer.m_nWidth, m_layer.m_nHeight))) return;
    if (!FitsLayerLocked(pFront))
        return;  // only part of the frame reached the texture: the staging frame keeps the picture
    // The texture shows the whole picture now; the next frame goes into a back texture of its own.
    if (pFront == m_pBackFor || MakeBackTextureLocked(pFront)) m_bPictureInTexture = true;
}

void CInputPin::ShowConvertedPictureLocked(bool bConverted)
{
    // The picture's alpha goes with it: the frame held back was drawn with the one before.
    if (bConverted) m_layer.m_bPictureAlpha = m_bConvertedAlpha ? TRUE : FALSE;
    ShowPictureLocked(bConverted);
}

bool CInputPin::FitsLayerLocked(IDirect3DTexture9* pTexture) const
{
    D3DSURFACE_DESC desc{};
    return SUCCEEDED(pTexture->GetLevelDesc(0, &desc)) && desc.Width == static_cast<UINT>(m_layer.m_nWidth) &&
           desc.Height == static_cast<UINT>(m_layer.m_nHeight);
}

bool CInputPin::MakeBackTextureLocked(IDirect3DTexture9* pFront)
{
    IDirect3DDevice9* pDevice = nullptr;
    if (FAILED(pFront->GetDevice(&pDevice)) || pDevice == nullptr) return false;
    IDirect3DTexture9* pBack = nullptr;
    // The two change places, so the back texture is of the front's kind.
    const HRESULT hr =
        CreateLayerTexture(pDevice, &pBack, m_layer.m_nWidth, m_layer.m_nHeight, HasReducedLevels(pFront));
    pDevice->Release();
    if (FAILED(hr)) return false;
    D3DLOCKED_RECT locked{};
    if (FAILED(pBack->LockRect(0, &locked, nullptr, 0))) {
        pBack->Release();
        return false;
    }
    // The conversions write rows without gaps.
    if (locked.Pitch != static_cast<INT>(StagingRowBytes(m_layer.m_nWidth))) {
        (void)pBack->UnlockRect(0);
        pBack->Release();
        return false;
    }
    ReleaseBackTextureLocked();
    m_pBackTexture = pBack;
    m_pBackFor = pFront;
    m_pBackFor->AddRef();
    m_layer.m_pStaging = static_cast<BYTE*>(locked.pBits);
    m_stagingFrame.Reset();  // the back texture is the staging frame from now on
    return true;
}

void CInputPin::ReleaseBackTextureLocked()
{
    if (m_pBackTexture != nullptr) (void)m_pBackTexture->UnlockRect(0);
    ReleaseSlot(m_pBackTexture);
    ReleaseSlot(m_pBackFor);
    m_bPictureInTexture = false;
}

void CInputPin::SetAfterConversionHookForTesting(void (*pfn)(CInputPin*))
{
    s_pfnAfterConversion.store(pfn);
}

void CInputPin::SetRefuseSampleTurnForTesting(bool refuse)
{
    s_bRefuseSampleTurn = refuse;
}

void CInputPin::SetStagingAllocationFailsForTesting(bool fail)
{
    s_bFailStagingAllocation = fail;
}

void CInputPin::SetReducedLevelsLocked(bool bReducedLevels)
{
    IDirect3DTexture9* pOld = m_layer.m_pTexture;
    if (pOld == nullptr || HasReducedLevels(pOld) == bReducedLevels) return;
    D3DSURFACE_DESC desc{};
    IDirect3DDevice9* pDevice = nullptr;
    if (FAILED(pOld->GetLevelDesc(0, &desc)) || FAILED(pOld->GetDevice(&pDevice)) || pDevice == nullptr)
        return;
    IDirect3DTexture9* pNew = nullptr;
    const HRESULT hr = CreateLayerTexture(pDevice, &pNew, static_cast<int>(desc.Width),
                                          static_cast<int>(desc.Height), bReducedLevels);
    pDevice->Release();
    if (FAILED(hr)) return;  // the layer keeps the texture it has
    // As after the output's setup made the layer's texture anew: the picture moves into the new
    // texture now (from the old one, or from the staging frame), and a back texture of the new
    // kind is made for the next frame.
    m_layer.m_pTexture = pNew;
    ShowPictureLocked(false);
    pOld->Release();
}
