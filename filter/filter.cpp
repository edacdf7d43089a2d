#include "filter/filter.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <new>

#include "filter/input_pin.h"
#include "formats/pixel_formats.h"
#include "platform/com/memory.h"
#include "platform/media/base_pin.h"
#include "platform/win/win.h"

CUnknown* CFilter::CreateInstance(IUnknown* pUnk, HRESULT* phr)
{
    try {
        return new CFilter(pUnk, phr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CFilter::CFilter(IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(nullptr, pUnk, this, CLSID_OrvalenFilter), m_OutputPin(this, this, phr)
{
    // Room for every input the filter can have, so that appending one never allocates (and so
    // never throws) inside a connection.
    m_InputList.reserve(kMaxInputs);
    // A failure to make Input0 is not reported: the filter then has no input and never gets
    // one, since only an input's connection makes further inputs.
    if (CInputPin* pPin = CreateInputPin()) {
        m_InputList.push_back(pPin);
        m_nInputs = 1;
    }
    QueryPerformanceFrequency(&m_liFrequency);
    QueryPerformanceCounter(&m_liLastFrame);
}

CFilter::~CFilter()
{
    ReleaseAllInputs();
}

HRESULT CFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IOrvalenControl) return GetInterface(static_cast<IOrvalenControl*>(this), ppv);
    if (riid == IID_IOrvalenLayerEffects) return GetInterface(static_cast<IOrvalenLayerEffects*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IOrvalenTimeline) return GetInterface(static_cast<IOrvalenTimeline*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

namespace {

// The framework's pin enumerator with the filter lock held around each step that reaches a pin.
class CLockedEnumPins final : public CEnumPins {
public:
    CLockedEnumPins(CFilter* pFilter, const CEnumPins* pFrom) : CEnumPins(pFilter, pFrom), m_pMixer(pFilter)
    {
    }

    static HRESULT Make(CFilter* pFilter, const CEnumPins* pFrom, IEnumPins** ppEnum)
    {
        if (ppEnum == nullptr) return E_POINTER;
        CAutoLock lock(pFilter->FilterLock());
        try {
            return GetInterface(static_cast<IEnumPins*>(new CLockedEnumPins(pFilter, pFrom)),
                                reinterpret_cast<void**>(ppEnum));
        } catch (const std::bad_alloc&) {
            *ppEnum = nullptr;
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override
    {
        CAutoLock lock(m_pMixer->FilterLock());
        return CEnumPins::Next(cPins, ppPins, pcFetched);
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override
    {
        CAutoLock lock(m_pMixer->FilterLock());
        return CEnumPins::Skip(cPins);
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override { return Make(m_pMixer, this, ppEnum); }

private:
    CFilter* m_pMixer;  // the base holds the reference
};

}  // namespace

HRESULT CFilter::EnumPins(IEnumPins** ppEnum)
{
    return CLockedEnumPins::Make(this, nullptr, ppEnum);
}

int CFilter::GetPinCount()
{
    return InputCount() + 1;
}

CBasePin* CFilter::GetPin(int n)
{
    CAutoLock lock(FilterLock());
    if (n < 0) return nullptr;
    if (n == 0) return &m_OutputPin;
    return GetInputPin(n - 1);
}

HRESULT CFilter::Stop()
{
    CAutoLock lock(FilterLock());
    const HRESULT hr = CBaseFilter::Stop();
    // A sample accepted just before the stop may still be composing a frame, which reads the
    // pins' connections under the render lock alone. Waiting here for that frame to end (filter
    // lock before render lock keeps the lock order) means that once Stop returns, and the graph
    // may connect or disconnect pins, no frame is in progress; a later one sees the stopped state.
    {
        CAutoLock render(RenderLock());
    }
    return hr;
}

HRESULT CFilter::Pause()
{
    CAutoLock lock(FilterLock());
    return CBaseFilter::Pause();
}

HRESULT CFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(FilterLock());
    return CBaseFilter::Run(tStart);
}

HRESULT CFilter::GetPages(CAUUID* pPages)
{
    if (pPages == nullptr) return E_POINTER;
    pPages->cElems = 1;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pPages->pElems == nullptr) return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_OrvalenProperties;
    return S_OK;
}

HRESULT CFilter::SetLogoFrameTime(REFERENCE_TIME rtFrame)
{
    if (rtFrame < 0) return E_INVALIDARG;
    m_rtLogoFrame.store(rtFrame, std::memory_order_release);
    return S_OK;
}

HRESULT CFilter::GetLogoFrameTime(REFERENCE_TIME* prtFrame)
{
    if (prtFrame == nullptr) return E_POINTER;
    *prtFrame = LogoFrameTime();
    return S_OK;
}

CInputPin* CFilter::GetInputPin(int index) const
{
    if (index < 0 || index >= InputCount()) return nullptr;
    return m_InputList[static_cast<std::size_t>(index)];
}

int CFilter::CountUnconnectedInputs() const
{
    return static_cast<int>(std::count_if(m_InputList.begin(), m_InputList.end(),
                                          [](CInputPin* p) { return !p->IsConnected(); }));
}

BOOL CFilter::AllInputsAtEndOfStream() const
{
    for (CInputPin* pPin : m_InputList)
        if (pPin->IsConnected() && !pPin->m_bEndOfStream) return FALSE;
    return TRUE;
}

bool CFilter::Input0ConnectedFilterLocked() const
{
    const CInputPin* pHead = GetInputPin(0);
    return pHead != nullptr && pHead->IsConnected();
}

std::shared_ptr<const CMediaType> CFilter::Input0Type() const
{
    std::lock_guard lock(m_csInput0Type);
    return m_pInput0Type;
}

void CFilter::RefreshInput0TypeFilterLocked(const CInputPin* pDisconnecting)
{
    std::shared_ptr<const CMediaType> pType;
    const CInputPin* pHead = GetInputPin(0);
    if (pHead != nullptr && pHead != pDisconnecting && pHead->IsConnected()) {
        try {
            auto pCopy = std::make_shared<CMediaType>(pHead->m_mt);
            // An input with its own alpha gives an output without: the mixed picture is opaque.
            if (const PixelFormat* pFormat = FindPixelFormat(pCopy->subtype);
                pFormat != nullptr && pFormat->bHasAlpha)
                pCopy->SetSubtype(&MEDIASUBTYPE_RGB32);
            pType = std::move(pCopy);
        } catch (const std::bad_alloc&) {
            // Without a copy the output refuses every proposed type, which is the safe answer.
        }
    }
    std::lock_guard lock(m_csInput0Type);
    m_pInput0Type = std::move(pType);
}

CInputPin* CFilter::CreateInputPin()
{
    if (s_bFailInputPinCreation.load()) return nullptr;

    wchar_t name[24];
    std::swprintf(name, std::size(name), L"Input%d", m_nNextInputNumber);
    HRESULT hr = S_OK;
    CInputPin* pPin = nullptr;
    try {
        pPin = new CInputPin(name, this, &hr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (FAILED(hr)) {
        delete pPin;
        return nullptr;
    }
    ++m_nNextInputNumber;
    static_cast<IPin*>(pPin)->AddRef();  // the list's reference
    return pPin;
}

void CFilter::AppendInputPinLocked(CInputPin* pPin)
{
    {
        CAutoLock lock(RenderLock());
        m_InputList.push_back(pPin);
        m_nInputs.fetch_add(1, std::memory_order_acq_rel);
    }
    IncrementPinVersion();
}

void CFilter::RemoveInputPinLocked(CInputPin* pPin)
{
    if (pPin == nullptr) return;
    bool bWasHead = false;
    {
        CAutoLock lock(RenderLock());
        const auto it = std::find(m_InputList.begin(), m_InputList.end(), pPin);
        if (it == m_InputList.end()) return;
        bWasHead = it == m_InputList.begin();
        m_InputList.erase(it);
        m_nInputs.fetch_sub(1, std::memory_order_acq_rel);
        delete pPin;
    }
    IncrementPinVersion();
    if (bWasHead) RefreshInput0TypeFilterLocked();
}

void CFilter::ReleaseAllInputs()
{
    // Each Release may take its pin out of the list, so walk a copy (on the stack: a destructor
    // must not allocate).
    std::array<CInputPin*, kMaxInputs> inputs{};
    const std::size_t n = std::min(m_InputList.size(), inputs.size());
    std::copy_n(m_InputList.begin(), n, inputs.begin());
    for (std::size_t i = 0; i < n; ++i) static_cast<IPin*>(inputs[i])->Release();
    m_nInputs = 0;
    m_InputList.clear();
}

CInputPin* CFilter::FindLayerLocked(int index) const
{
    return GetInputPin(index);
}

void CFilter::SetInputPinCreationFailsForTesting(bool fail)
{
    s_bFailInputPinCreation = fail;
}
