// IOrvalenControl on the filter. Every method takes the input lock and then the render lock, so
// it waits while a frame is drawn and delivered and the compositor never sees half a change; the
// methods that read connection types (GetInputMediaType, GetOutputSize) and SetOutputSize, which
// writes the output pin's configuration, take the filter lock before them. A method that fails
// writes nothing; its tests are made in the order the interface header gives.
#include <algorithm>

#include "filter/control_locks.h"
#include "filter/filter.h"
#include "filter/input_pin.h"
#include "filter/video_type.h"

HRESULT CFilter::SetInputVisible(int index, BOOL visible)
{
    // The input lock, then the pin's staging lock and the render lock (a layer shown again
    // converts the sample it kept while hidden).
    CAutoLock lock(InputLock());
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    pPin->SetVisibleInputLocked(visible);
    return S_OK;
}

HRESULT CFilter::GetInputVisible(int index, BOOL* visible)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (visible == nullptr) return E_POINTER;
    *visible = pPin->Layer().m_bVisible;
    return S_OK;
}

HRESULT CFilter::SetScaling(int index, float x, float y)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    pPin->Layer().SetScaling(x, y);
    return S_OK;
}

HRESULT CFilter::GetScaling(int index, float* x, float* y)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (x == nullptr || y == nullptr) return E_POINTER;
    pPin->Layer().GetScaling(x, y);
    return S_OK;
}

HRESULT CFilter::SetRotation(int index, float x, float y, float z)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    pPin->Layer().SetRotation(x, y, z);
    return S_OK;
}

HRESULT CFilter::GetRotation(int index, float* x, float* y, float* z)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (x == nullptr || y == nullptr || z == nullptr) return E_POINTER;
    pPin->Layer().GetRotation(x, y, z);
    return S_OK;
}

HRESULT CFilter::SetTranslation(int index, float x, float y, float z)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    pPin->Layer().SetTranslation(x, y, z);
    return S_OK;
}

HRESULT CFilter::GetTranslation(int index, float* x, float* y, float* z)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (x == nullptr || y == nullptr || z == nullptr) return E_POINTER;
    pPin->Layer().GetTranslation(x, y, z);
    return S_OK;
}

HRESULT CFilter::SetTransform(int index, const float* matrix)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (matrix != nullptr)
        pPin->Layer().SetCustomMatrix(matrix);
    else
        pPin->Layer().ResetCustomMatrix();
    return S_OK;
}

HRESULT CFilter::GetTransform(int index, float* matrix)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (matrix == nullptr) return E_POINTER;
    pPin->Layer().GetCustomMatrix(matrix);
    return S_OK;
}

HRESULT CFilter::SetAlpha(int index, float alpha)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    // Written so that a NaN fails too: the compositor turns the opacity into a byte.
    if (!(alpha >= 0.0f && alpha <= 1.0f)) return E_INVALIDARG;
    pPin->Layer().m_fAlpha = alpha;
    return S_OK;
}

HRESULT CFilter::GetAlpha(int index, float* alpha)
{
    CControlLocks locks(this);
    if (alpha == nullptr) return E_POINTER;
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    *alpha = pPin->Layer().m_fAlpha;
    return S_OK;
}

HRESULT CFilter::SetDepthTest(int index, BOOL enable)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    pPin->Layer().m_bDepthTest = enable;
    return S_OK;
}

HRESULT CFilter::GetDepthTest(int index, BOOL* enable)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (enable == nullptr) return E_POINTER;
    *enable = pPin->Layer().m_bDepthTest;
    return S_OK;
}

HRESULT CFilter::GetInputCount(int* count)
{
    CControlLocks locks(this);
    if (count == nullptr) return E_POINTER;
    *count = GetPinCount() - 1;  // every pin but the output
    return S_OK;
}

HRESULT CFilter::GetInputName(int index, BSTR* name)
{
    CControlLocks locks(this);
    if (name == nullptr) return E_POINTER;
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    BSTR copy = SysAllocString(pPin->Name());
    if (copy == nullptr) return E_OUTOFMEMORY;
    *name = copy;
    return S_OK;
}

HRESULT CFilter::GetInputMediaType(int index, AM_MEDIA_TYPE* type)
{
    CControlLocksWithFilter locks(this);
    if (type == nullptr) return E_POINTER;
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    // Copies the type with its format block, or writes the empty type and reports
    // VFW_E_NOT_CONNECTED for an unconnected pin.
    return pPin->ConnectionMediaType(type);
}

HRESULT CFilter::SetBackgroundColor(COLORREF color)
{
    CControlLocks locks(this);
    m_crBackground = color;
    return S_OK;
}

HRESULT CFilter::GetBackgroundColor(COLORREF* color)
{
    CControlLocks locks(this);
    if (color == nullptr) return E_POINTER;
    *color = m_crBackground;
    return S_OK;
}

HRESULT CFilter::SetOutputSize(int width, int height)
{
    // The filter lock too: the output's connection and its configured size are guarded by it.
    CControlLocksWithFilter locks(this);
    // A size whose frame does not fit a 32-bit byte count could never be offered.
    if (width <= 0 || height <= 0 || !IsUsableFrameSize(width, height)) return E_INVALIDARG;
    if (m_OutputPin.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_OutputPin.SetConfiguredSizeLocked(width, height);
    return S_OK;
}

HRESULT CFilter::GetOutputSize(int* width, int* height)
{
    CControlLocksWithFilter locks(this);
    if (width == nullptr || height == nullptr) return E_POINTER;
    if (!m_OutputPin.IsConnected()) {
        *width = m_OutputPin.ConfiguredWidthLocked();
        *height = m_OutputPin.ConfiguredHeightLocked();
        return S_OK;
    }
    AM_MEDIA_TYPE mt{};
    HRESULT hr = m_OutputPin.ConnectionMediaType(&mt);
    const VIDEOINFOHEADER* vih = SUCCEEDED(hr) ? VideoInfo(mt) : nullptr;
    if (vih != nullptr) {
        *width = vih->bmiHeader.biWidth;
        *height = vih->bmiHeader.biHeight;
    }
    FreeMediaType(mt);
    return vih != nullptr ? S_OK : E_FAIL;
}
