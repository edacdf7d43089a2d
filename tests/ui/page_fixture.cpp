#include "tests/ui/page_fixture.h"

#include <cstring>

#include "platform/com/memory.h"
#include "platform/ui/ui_app.h"

namespace page_test {

std::vector<BYTE> VideoFormat(LONG width, LONG height, WORD bits, REFERENCE_TIME avgTimePerFrame,
                              DWORD bitRate)
{
    VIDEOINFOHEADER vih{};
    vih.dwBitRate = bitRate;
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = bits;
    std::vector<BYTE> block(sizeof vih);
    std::memcpy(block.data(), &vih, sizeof vih);
    return block;
}

namespace {

std::string Format(const char* fmt, double a, double b = 0, double c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

}  // namespace

HRESULT CFakeControl::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IOrvalenControl) return GetInterface(static_cast<IOrvalenControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFakeControl::SetInputVisible(int index, BOOL visible)
{
    calls.push_back("SetInputVisible(" + std::to_string(index) + ", " + std::to_string(visible) + ")");
    if (!Valid(index)) return E_INVALIDARG;
    inputs[static_cast<std::size_t>(index)].visible = visible;
    return S_OK;
}
HRESULT CFakeControl::GetInputVisible(int index, BOOL* visible)
{
    if (!Valid(index)) return E_INVALIDARG;
    *visible = inputs[static_cast<std::size_t>(index)].visible;
    return S_OK;
}
HRESULT CFakeControl::SetScaling(int index, float x, float y)
{
    calls.push_back("SetScaling(" + std::to_string(index) + Format(", %.4f, %.4f)", x, y));
    if (!Valid(index)) return E_INVALIDARG;
    inputs[static_cast<std::size_t>(index)].scale[0] = x;
    inputs[static_cast<std::size_t>(index)].scale[1] = y;
    return S_OK;
}
HRESULT CFakeControl::GetScaling(int index, float* x, float* y)
{
    if (!Valid(index)) return E_INVALIDARG;
    *x = inputs[static_cast<std::size_t>(index)].scale[0];
    *y = inputs[static_cast<std::size_t>(index)].scale[1];
    return S_OK;
}
HRESULT CFakeControl::SetRotation(int index, float x, float y, float z)
{
    calls.push_back("SetRotation(" + std::to_string(index) + Format(", %.4f, %.4f, %.4f)", x, y, z));
    if (!Valid(index)) return E_INVALIDARG;
    auto& r = inputs[static_cast<std::size_t>(index)].rotate;
    r[0] = x;
    r[1] = y;
    r[2] = z;
    return S_OK;
}
HRESULT CFakeControl::GetRotation(int index, float* x, float* y, float* z)
{
    if (!Valid(index)) return E_INVALIDARG;
    const auto& r = inputs[static_cast<std::size_t>(index)].rotate;
    *x = r[0];
    *y = r[1];
    *z = r[2];
    return S_OK;
}
HRESULT CFakeControl::SetTranslation(int index, float x, float y, float z)
{
    calls.push_back("SetTranslation(" + std::to_string(index) + Format(", %.4f, %.4f, %.4f)", x, y, z));
    if (!Valid(index)) return E_INVALIDARG;
    auto& t = inputs[static_cast<std::size_t>(index)].translate;
    t[0] = x;
    t[1] = y;
    t[2] = z;
    return S_OK;
}
HRESULT CFakeControl::GetTranslation(int index, float* x, float* y, float* z)
{
    if (!Valid(index)) return E_INVALIDARG;
    const auto& t = inputs[static_cast<std::size_t>(index)].translate;
    *x = t[0];
    *y = t[1];
    *z = t[2];
    return S_OK;
}
HRESULT CFakeControl::SetTransform(int /*index*/, const float* /*matrix*/)
{
    calls.emplace_back("SetTransform");
    return E_NOTIMPL;
}
HRESULT CFakeControl::GetTransform(int /*index*/, float* /*matrix*/)
{
    return E_NOTIMPL;
}
HRESULT CFakeControl::SetAlpha(int index, float alpha)
{
    calls.push_back("SetAlpha(" + std::to_string(index) + Format(", %.4f)", alpha));
    if (!Valid(index)) return E_INVALIDARG;
    inputs[static_cast<std::size_t>(index)].alpha = alpha;
    return S_OK;
}
HRESULT CFakeControl::GetAlpha(int index, float* alpha)
{
    if (!alpha) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    *alpha = inputs[static_cast<std::size_t>(index)].alpha;
    return S_OK;
}
HRESULT CFakeControl::SetDepthTest(int index, BOOL enable)
{
    calls.push_back("SetDepthTest(" + std::to_string(index) + ", " + std::to_string(enable) + ")");
    if (!Valid(index)) return E_INVALIDARG;
    inputs[static_cast<std::size_t>(index)].depth = enable;
    return S_OK;
}
HRESULT CFakeControl::GetDepthTest(int index, BOOL* enable)
{
    if (!Valid(index)) return E_INVALIDARG;
    *enable = inputs[static_cast<std::size_t>(index)].depth;
    return S_OK;
}
HRESULT CFakeControl::GetInputCount(int* count)
{
    *count = static_cast<int>(inputs.size());
    return S_OK;
}
HRESULT CFakeControl::GetInputName(int index, BSTR* name)
{
    if (!name) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    *name = SysAllocString(inputs[static_cast<std::size_t>(index)].name.c_str());
    return S_OK;
}
HRESULT CFakeControl::GetInputMediaType(int index, AM_MEDIA_TYPE* type)
{
    if (!type) return E_POINTER;
    if (!Valid(index)) return E_INVALIDARG;
    *type = AM_MEDIA_TYPE{};
    const auto& format = inputs[static_cast<std::size_t>(index)].format;
    if (format.empty()) {
        type->bFixedSizeSamples = TRUE;
        type->lSampleSize = 1;
        return VFW_E_NOT_CONNECTED;
    }
    type->majortype = MEDIATYPE_Video;
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = static_cast<ULONG>(format.size());
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(format.size()));
    std::memcpy(type->pbFormat, format.data(), format.size());
    return S_OK;
}
HRESULT CFakeControl::SetBackgroundColor(COLORREF color)
{
    char text[64];
    std::snprintf(text, sizeof text, "SetBackgroundColor(0x%06X)", color);
    calls.emplace_back(text);
    crBackground = color;
    return S_OK;
}
HRESULT CFakeControl::GetBackgroundColor(COLORREF* color)
{
    if (!color) return E_POINTER;
    *color = crBackground;
    ++nBackgroundReads;
    return S_OK;
}
HRESULT CFakeControl::SetOutputSize(int /*width*/, int /*height*/)
{
    return E_NOTIMPL;
}
HRESULT CFakeControl::GetOutputSize(int* /*width*/, int* /*height*/)
{
    return E_NOTIMPL;
}

namespace {

// Any value will do as long as no real module has it.
const HMODULE kTestModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7E570000));

}  // namespace

CPageResourcesScope::CPageResourcesScope()
{
    RegisterModuleResources(kTestModule, g_OrvalenPageResources, 3);
    g_hInst = kTestModule;
}

CPageResourcesScope::~CPageResourcesScope()
{
    g_hInst = nullptr;
    UnregisterModuleResources(kTestModule);
}

CShownPage::CShownPage(IUnknown* pObject)
{
    HRESULT hr = S_OK;
    CUnknown* pUnk = COrvalenProperties::CreateInstance(nullptr, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, pUnk->NonDelegatingQueryInterface(
                        IID_IPropertyPage, reinterpret_cast<void**>(m_pPage.ReleaseAndGetAddressOf())));
    IPropertyPage* pages[] = {m_pPage.Get()};
    EXPECT_EQ(S_OK, CPropertyFrame::Create(nullptr, L"Mixer", 1, &pObject, 1, pages, &m_pFrame));
    m_pFrame->Show();
    PumpUiEvents();
}

CShownPage::~CShownPage()
{
    m_pFrame.reset();
}

HWND CShownPage::Dialog() const
{
    return static_cast<CBasePropertyPage*>(m_pPage.Get())->GetDialogWindow();
}

std::wstring CShownPage::Text(int id) const
{
    wchar_t text[260] = {};
    GetWindowTextW(Item(id), text, 260);
    return text;
}

int CShownPage::Position(int sliderId) const
{
    return static_cast<int>(SendMessageW(Item(sliderId), TBM_GETPOS, 0, 0));
}

std::wstring CShownPage::Cell(int row, int column) const
{
    wchar_t text[260] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 260;
    SendMessageW(Item(IDC_INPUT_LIST), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
    return text;
}

int CShownPage::Rows() const
{
    return static_cast<int>(SendMessageW(Item(IDC_INPUT_LIST), LVM_GETITEMCOUNT, 0, 0));
}

UINT CShownPage::State(int row) const
{
    return static_cast<UINT>(
        SendMessageW(Item(IDC_INPUT_LIST), LVM_GETITEMSTATE, static_cast<WPARAM>(row), 0xFFFF));
}

POINT CShownPage::Centre(int id) const
{
    RECT rc{};
    GetWindowRectInParent(Item(id), &rc);
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

}  // namespace page_test
