// IOrvalenLayerEffects on the filter, with the rules of IOrvalenControl: every method takes the
// input lock and then the render lock (the keys take the layer's staging lock between the two,
// as the conversion reads them under it alone); a setter tests the index, then its values; a
// getter tests the index, then its pointers; a method that fails writes and changes nothing.
#include <cmath>

#include "filter/control_locks.h"
#include "filter/filter.h"
#include "filter/input_pin.h"
#include "layers/corner_pin.h"

namespace {

// 0 .. 1, and not a number fails too.
bool IsUnitValue(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

constexpr double kMaxOutputRate = 1000.0;
constexpr int kMaxRateTerm = 1'000'000;

}  // namespace

HRESULT CFilter::SetCrop(int index, int x, int y, int width, int height)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (x < 0 || y < 0 || width < 0 || height < 0 || ((width == 0) != (height == 0))) return E_INVALIDARG;
    LayerState& layer = pPin->Layer();
    layer.m_nCropX = x;
    layer.m_nCropY = y;
    layer.m_nCropWidth = width;
    layer.m_nCropHeight = height;
    return S_OK;
}

HRESULT CFilter::GetCrop(int index, int* x, int* y, int* width, int* height)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (x == nullptr || y == nullptr || width == nullptr || height == nullptr) return E_POINTER;
    const LayerState& layer = pPin->Layer();
    *x = layer.m_nCropX;
    *y = layer.m_nCropY;
    *width = layer.m_nCropWidth;
    *height = layer.m_nCropHeight;
    return S_OK;
}

HRESULT CFilter::SetBlendMode(int index, int mode)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (mode < 0 || mode >= kOrvalenBlendModeCount) return E_INVALIDARG;
    pPin->Layer().m_nBlendMode = mode;
    return S_OK;
}

HRESULT CFilter::GetBlendMode(int index, int* mode)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (mode == nullptr) return E_POINTER;
    *mode = pPin->Layer().m_nBlendMode;
    return S_OK;
}

HRESULT CFilter::SetChromaKey(int index, BOOL enable, COLORREF key, float tolerance, float softness,
                              float spill)
{
    CAutoLock lockInput(InputLock());
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (!IsUnitValue(tolerance) || !IsUnitValue(softness) || !IsUnitValue(spill)) return E_INVALIDARG;
    CAutoLock lockStaging(pPin->StagingLock());
    CAutoLock lockRender(RenderLock());
    ChromaKeySettings chroma;
    LumaKeySettings luma;
    pPin->GetKeysLocked(&chroma, &luma);
    chroma = {enable, key, tolerance, softness, spill};
    pPin->SetKeysLocked(chroma, luma);
    return S_OK;
}

HRESULT CFilter::GetChromaKey(int index, BOOL* enable, COLORREF* key, float* tolerance, float* softness,
                              float* spill)
{
    CAutoLock lockInput(InputLock());
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (enable == nullptr || key == nullptr || tolerance == nullptr || softness == nullptr ||
        spill == nullptr)
        return E_POINTER;
    CAutoLock lockStaging(pPin->StagingLock());
    CAutoLock lockRender(RenderLock());
    ChromaKeySettings chroma;
    LumaKeySettings luma;
    pPin->GetKeysLocked(&chroma, &luma);
    *enable = chroma.bEnable;
    *key = chroma.crKey;
    *tolerance = chroma.fTolerance;
    *softness = chroma.fSoftness;
    *spill = chroma.fSpill;
    return S_OK;
}

HRESULT CFilter::SetLumaKey(int index, BOOL enable, float low, float high, float softness)
{
    CAutoLock lockInput(InputLock());
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (!IsUnitValue(low) || !IsUnitValue(high) || !IsUnitValue(softness) || low > high) return E_INVALIDARG;
    CAutoLock lockStaging(pPin->StagingLock());
    CAutoLock lockRender(RenderLock());
    ChromaKeySettings chroma;
    LumaKeySettings luma;
    pPin->GetKeysLocked(&chroma, &luma);
    luma = {enable, low, high, softness};
    pPin->SetKeysLocked(chroma, luma);
    return S_OK;
}

HRESULT CFilter::GetLumaKey(int index, BOOL* enable, float* low, float* high, float* softness)
{
    CAutoLock lockInput(InputLock());
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (enable == nullptr || low == nullptr || high == nullptr || softness == nullptr) return E_POINTER;
    CAutoLock lockStaging(pPin->StagingLock());
    CAutoLock lockRender(RenderLock());
    ChromaKeySettings chroma;
    LumaKeySettings luma;
    pPin->GetKeysLocked(&chroma, &luma);
    *enable = luma.bEnable;
    *low = luma.fLow;
    *high = luma.fHigh;
    *softness = luma.fSoftness;
    return S_OK;
}

HRESULT CFilter::SetCornerPin(int index, const float* corners)
{
    CControlLocks locks(this);
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (corners == nullptr) return E_INVALIDARG;
    Matrix4 layerMatrix{};
    if (!CornerPinMatrix(corners, &layerMatrix)) return E_INVALIDARG;
    float rows[16];
    MatrixToRows(layerMatrix, rows);
    pPin->Layer().SetCustomMatrix(rows);
    return S_OK;
}

HRESULT CFilter::GetCornerPin(int index, float* corners)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (corners == nullptr) return E_POINTER;
    return ProjectedCorners(pPin->Layer().WorldMatrix(), corners) ? S_OK : S_FALSE;
}

HRESULT CFilter::SetSamplingFilter(int index, int filter)
{
    // The staging lock too: the layer's texture is remade when the filter needs reduced levels
    // that it lacks, or no longer needs those it makes.
    CAutoLock lockInput(InputLock());
    CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (filter < 0 || filter >= kOrvalenSamplingFilterCount) return E_INVALIDARG;
    CAutoLock lockStaging(pPin->StagingLock());
    CAutoLock lockRender(RenderLock());
    pPin->Layer().m_nSamplingFilter = filter;
    pPin->SetReducedLevelsLocked(filter == ORVALEN_SAMPLING_FILTERED);
    return S_OK;
}

HRESULT CFilter::GetSamplingFilter(int index, int* filter)
{
    CControlLocks locks(this);
    const CInputPin* pPin = FindLayerLocked(index);
    if (pPin == nullptr) return E_INVALIDARG;
    if (filter == nullptr) return E_POINTER;
    *filter = pPin->Layer().m_nSamplingFilter;
    return S_OK;
}

HRESULT CFilter::SetOutputRate(int numerator, int denominator)
{
    CControlLocks locks(this);
    // Each at most a million, so that the frame limit's tick arithmetic (the counter frequency
    // times the denominator) stays far inside 64 bits.
    if (numerator <= 0 || denominator <= 0 || numerator > kMaxRateTerm || denominator > kMaxRateTerm)
        return E_INVALIDARG;
    if (static_cast<double>(numerator) / static_cast<double>(denominator) > kMaxOutputRate)
        return E_INVALIDARG;
    m_nRateNumerator = numerator;
    m_nRateDenominator = denominator;
    return S_OK;
}

HRESULT CFilter::GetOutputRate(int* numerator, int* denominator)
{
    CControlLocks locks(this);
    if (numerator == nullptr || denominator == nullptr) return E_POINTER;
    *numerator = m_nRateNumerator;
    *denominator = m_nRateDenominator;
    return S_OK;
}

HRESULT CFilter::SetLogoVisible(BOOL visible)
{
    CControlLocks locks(this);
    m_bLogoVisible = visible;
    return S_OK;
}

HRESULT CFilter::GetLogoVisible(BOOL* visible)
{
    CControlLocks locks(this);
    if (visible == nullptr) return E_POINTER;
    *visible = m_bLogoVisible;
    return S_OK;
}
