#include "ui/orvalen_properties.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

#include "platform/media/media_types.h"
#include "platform/media/mtype.h"
#include "ui/page_resources.h"

namespace {

// Text buffers of the page: formats are written into 260 wide characters.
constexpr int kTextMax = 260;

// One slider of the mapping: its control, its range, and the factor between position and value.
struct SliderSpec {
    int nSliderId;
    int nLabelId;
    int nMin;
    int nMax;
    double dScale;  // value = position / scale
    const wchar_t* pszFormat;
};

// In the page's value order (COrvalenProperties::Value).
constexpr SliderSpec kSliders[] = {
    {IDC_SCALING_X_SLIDER, IDC_SCALING_X_LABEL, -2000, 2000, 1000.0, L"X = %.03f"},
    {IDC_SCALING_Y_SLIDER, IDC_SCALING_Y_LABEL, -2000, 2000, 1000.0, L"Y = %.03f"},
    {IDC_ROTATION_X_SLIDER, IDC_ROTATION_X_LABEL, -6283, 6283, 1000.0, L"X = %.03f"},
    {IDC_ROTATION_Y_SLIDER, IDC_ROTATION_Y_LABEL, -6283, 6283, 1000.0, L"Y = %.03f"},
    {IDC_ROTATION_Z_SLIDER, IDC_ROTATION_Z_LABEL, -6283, 6283, 1000.0, L"Z = %.03f"},
    {IDC_TRANSLATION_X_SLIDER, IDC_TRANSLATION_X_LABEL, -1000, 1000, 1000.0, L"X = %.03f"},
    {IDC_TRANSLATION_Y_SLIDER, IDC_TRANSLATION_Y_LABEL, -1000, 1000, 1000.0, L"Y = %.03f"},
    {IDC_TRANSLATION_Z_SLIDER, IDC_TRANSLATION_Z_LABEL, 0, 10000, 100.0, L"Z = %.03f"},
    {IDC_ALPHA_SLIDER, IDC_ALPHA_LABEL, 0, 1000, 1000.0, L"A = %.03f"},
};

COLORREF s_crCustomColors[16] =
    {};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): module-wide by design

// A slider position as a value: divided in double precision, rounded to single.
float ValueOf(int position, double scale)
{
    return static_cast<float>(position / scale);
}

// A value as a slider position: scaled, rounded to single precision, truncated toward zero. A
// value beyond any position (or not a number) lands at the end of the int range, or 0, which the
// slider then clamps, instead of an undefined conversion.
int PositionOf(float value, double scale)
{
    const float scaled = static_cast<float>(static_cast<double>(value) * scale);
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483520.0f) return std::numeric_limits<int>::max();
    if (scaled <= -2147483520.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
}

// The list's second column for a connection type: the video header's size, depth, rate and bit
// rate, or "None" when there is no header to read (no format block, or one too short for it).
void FormatSummary(const AM_MEDIA_TYPE& mt, wchar_t (&text)[kTextMax])
{
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) {
        std::swprintf(text, kTextMax, L"None");
        return;
    }
    VIDEOINFOHEADER vih{};
    std::memcpy(&vih, mt.pbFormat, sizeof vih);  // the block need not be aligned for the header
    const double fps = vih.AvgTimePerFrame > 0 ? 10000000.0 / static_cast<double>(vih.AvgTimePerFrame) : 0.0;
    const float kbps = static_cast<float>(vih.dwBitRate / 1000.0);
    std::swprintf(text, kTextMax, L"%dx%dx%d @ %.02f fps, %.02f kbps",
                  static_cast<int>(vih.bmiHeader.biWidth), static_cast<int>(vih.bmiHeader.biHeight),
                  static_cast<int>(vih.bmiHeader.biBitCount), fps, static_cast<double>(kbps));
}

void SetLabel(HWND hwnd, const wchar_t* format, float value)
{
    wchar_t text[kTextMax];
    std::swprintf(text, kTextMax, format, static_cast<double>(value));
    SetWindowTextW(hwnd, text);
}

}  // namespace

COLORREF* COrvalenProperties::CustomColors()
{
    return s_crCustomColors;
}

CUnknown* COrvalenProperties::CreateInstance(IUnknown* pUnk, HRESULT* phr)
{
    auto* pPage =
        new (std::nothrow) COrvalenProperties(pUnk);  // NOLINT(cppcoreguidelines-owning-memory): COM-counted
    if (!pPage && phr) *phr = E_OUTOFMEMORY;
    return pPage;
}

COrvalenProperties::COrvalenProperties(IUnknown* pUnk)
    : CBasePropertyPage(nullptr, pUnk, IDD_ORVALEN_PAGE, IDS_ORVALEN_TITLE)
{
}

COrvalenProperties::~COrvalenProperties()
{
    if (m_hSwatchBrush) DeleteObject(m_hSwatchBrush);
    if (m_hLinkFont) DeleteObject(m_hLinkFont);
    if (m_hTitleFont) DeleteObject(m_hTitleFont);
    if (m_pControl) m_pControl->Release();
}

HRESULT COrvalenProperties::OnConnect(IUnknown* pUnknown)
{
    if (!pUnknown) return E_POINTER;
    IOrvalenControl* pControl = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IOrvalenControl, reinterpret_cast<void**>(&pControl))))
        return E_NOINTERFACE;
    if (!pControl) return E_FAIL;
    auto pList = std::unique_ptr<CInputList>(new (std::nothrow) CInputList());
    if (!pList) {
        // Every later step needs the list: without it the page holds nothing.
        pControl->Release();
        return E_OUTOFMEMORY;
    }
    if (m_pControl) m_pControl->Release();  // connected again: the old filter goes first
    m_pControl = pControl;
    m_pInputList = std::move(pList);
    return S_OK;
}

HRESULT COrvalenProperties::OnDisconnect()
{
    if (!m_pControl) return E_UNEXPECTED;
    m_pControl->Release();
    m_pControl = nullptr;
    m_pInputList.reset();
    return S_OK;
}

HFONT COrvalenProperties::CopyFont(HWND hwnd, bool bBold, bool bUnderline)
{
    LOGFONTW lf{};
    const auto hCurrent = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    if (GetObjectW(hCurrent, sizeof lf, &lf) == 0) return nullptr;
    if (bBold) lf.lfWeight = FW_BOLD;
    if (bUnderline) lf.lfUnderline = TRUE;
    const HFONT hFont = CreateFontIndirectW(&lf);
    if (hFont) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    return hFont;
}

HRESULT COrvalenProperties::OnActivate()
{
    // 1. The control handles.
    for (int i = 0; i < kAlpha; ++i) m_hwndLabels[i] = GetDlgItem(m_hwnd, kSliders[i].nLabelId);
    for (int i = 0; i < kValues; ++i) m_hwndSliders[i] = GetDlgItem(m_hwnd, kSliders[i].nSliderId);
    m_hwndAlphaLabel = GetDlgItem(m_hwnd, IDC_ALPHA_LABEL);
    m_hwndDepthCheck = GetDlgItem(m_hwnd, IDC_DEPTH_CHECK);
    m_hwndSwatch = GetDlgItem(m_hwnd, IDC_BACKGROUND_SWATCH);

    // 2. Slider ranges, with redraw.
    for (int i = 0; i < kValues; ++i)
        SendMessageW(m_hwndSliders[i], TBM_SETRANGE, TRUE, MAKELPARAM(kSliders[i].nMin, kSliders[i].nMax));

    // 3. to 5. The link's hand cursor, the bold title and the underlined link.
    const HWND hwndLink = GetDlgItem(m_hwnd, IDC_HEADER_LINK);
    SetWindowCursor(hwndLink, LoadCursorW(nullptr, IDC_HAND));
    if (m_hTitleFont) DeleteObject(std::exchange(m_hTitleFont, nullptr));
    m_hTitleFont = CopyFont(GetDlgItem(m_hwnd, IDC_HEADER_TITLE), true, false);
    if (m_hLinkFont) DeleteObject(std::exchange(m_hLinkFont, nullptr));
    m_hLinkFont = CopyFont(hwndLink, false, true);

    // 6. to 10. The list, filled from the filter, with row 0 selected and its values loaded.
    FillList();
    RefreshControls();
    return S_OK;
}

void COrvalenProperties::FillList()
{
    if (!m_pInputList) return;
    CInputList& list = *m_pInputList;
    list.Attach(GetDlgItem(m_hwnd, IDC_INPUT_LIST));
    list.AddExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    RECT rc{};
    GetClientRect(list.Window(), &rc);
    list.InsertColumn(0, L"Input", 70);
    list.InsertColumn(1, L"Format", rc.right - rc.left - 70);

    int count = 0;
    if (m_pControl) (void)m_pControl->GetInputCount(&count);
    for (int i = 0; i < count; ++i) {
        BSTR name = nullptr;
        (void)m_pControl->GetInputName(i, &name);
        BOOL visible = FALSE;
        (void)m_pControl->GetInputVisible(i, &visible);
        const int row = list.InsertRow(i, name ? name : L"");
        SysFreeString(name);
        list.SetRowState(row, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(visible ? 1 : 0) + 1),
                         LVIS_STATEIMAGEMASK);

        AM_MEDIA_TYPE mt{};
        wchar_t text[kTextMax] = L"None";
        if (SUCCEEDED(m_pControl->GetInputMediaType(i, &mt))) FormatSummary(mt, text);
        FreeMediaType(mt);
        list.SetCellText(row, 1, text);
    }
    list.SetRowState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

HRESULT COrvalenProperties::OnDeactivate()
{
    if (m_hLinkFont) DeleteObject(std::exchange(m_hLinkFont, nullptr));
    if (m_hTitleFont) DeleteObject(std::exchange(m_hTitleFont, nullptr));
    if (m_hSwatchBrush) DeleteObject(std::exchange(m_hSwatchBrush, nullptr));
    return S_OK;
}

int COrvalenProperties::GetSelectedInput() const
{
    if (!m_pInputList) return -1;
    const int count = m_pInputList->RowCount();
    for (int row = 0; row < count; ++row)
        if (m_pInputList->GetRowState(row, LVIS_SELECTED) & LVIS_SELECTED) return row;
    return -1;
}

void COrvalenProperties::RefreshControls()
{
    const int row = GetSelectedInput();
    if (row == -1 || !m_pControl) return;
    float v[kValues] = {};
    BOOL depth = FALSE;
    // When the row no longer names an input (the filter has dropped inputs since the list was
    // filled) the reads fail: the controls then keep what they show.
    if (FAILED(m_pControl->GetScaling(row, &v[kScaleX], &v[kScaleY])) ||
        FAILED(m_pControl->GetTranslation(row, &v[kTranslateX], &v[kTranslateY], &v[kTranslateZ])) ||
        FAILED(m_pControl->GetRotation(row, &v[kRotateX], &v[kRotateY], &v[kRotateZ])) ||
        FAILED(m_pControl->GetAlpha(row, &v[kAlpha])) || FAILED(m_pControl->GetDepthTest(row, &depth)))
        return;
    for (int i = 0; i < kValues; ++i)
        SendMessageW(m_hwndSliders[i], TBM_SETPOS, TRUE, PositionOf(v[i], kSliders[i].dScale));
    for (int i = 0; i < kAlpha; ++i) SetLabel(m_hwndLabels[i], kSliders[i].pszFormat, v[i]);
    SetLabel(m_hwndAlphaLabel, kSliders[kAlpha].pszFormat, v[kAlpha]);
    SendMessageW(m_hwndDepthCheck, BM_SETCHECK, depth ? BST_CHECKED : BST_UNCHECKED, 0);
}

void COrvalenProperties::OnSliderScroll(HWND hwndSlider)
{
    const int row = GetSelectedInput();
    if (row == -1) return;
    if (hwndSlider == m_hwndSliders[kScaleX] || hwndSlider == m_hwndSliders[kScaleY]) {
        ApplyScaling(row);
    } else if (hwndSlider == m_hwndSliders[kRotateX] || hwndSlider == m_hwndSliders[kRotateY] ||
               hwndSlider == m_hwndSliders[kRotateZ]) {
        ApplyRotation(row);
    } else if (hwndSlider == m_hwndSliders[kTranslateX] || hwndSlider == m_hwndSliders[kTranslateY] ||
               hwndSlider == m_hwndSliders[kTranslateZ]) {
        ApplyTranslation(row);
    } else if (hwndSlider == m_hwndSliders[kAlpha]) {
        ApplyAlpha(row);
    }
}

namespace {

// The values a group of sliders stands for now.
template <int N>
void ReadGroup(const HWND (&sliders)[9], int first, float (&values)[N])
{
    for (int i = 0; i < N; ++i) {
        const auto position = static_cast<int>(SendMessageW(sliders[first + i], TBM_GETPOS, 0, 0));
        values[i] = ValueOf(position, kSliders[first + i].dScale);
    }
}

}  // namespace

void COrvalenProperties::ApplyScaling(int row)
{
    float v[2];
    ReadGroup(m_hwndSliders, kScaleX, v);
    (void)m_pControl->SetScaling(row, v[0], v[1]);
    for (int i = 0; i < 2; ++i) SetLabel(m_hwndLabels[kScaleX + i], kSliders[kScaleX + i].pszFormat, v[i]);
}

void COrvalenProperties::ApplyRotation(int row)
{
    float v[3];
    ReadGroup(m_hwndSliders, kRotateX, v);
    (void)m_pControl->SetRotation(row, v[0], v[1], v[2]);
    for (int i = 0; i < 3; ++i) SetLabel(m_hwndLabels[kRotateX + i], kSliders[kRotateX + i].pszFormat, v[i]);
}

void COrvalenProperties::ApplyTranslation(int row)
{
    float v[3];
    ReadGroup(m_hwndSliders, kTranslateX, v);
    (void)m_pControl->SetTranslation(row, v[0], v[1], v[2]);
    for (int i = 0; i < 3; ++i)
        SetLabel(m_hwndLabels[kTranslateX + i], kSliders[kTranslateX + i].pszFormat, v[i]);
}

void COrvalenProperties::ApplyAlpha(int row)
{
    float v[1];
    ReadGroup(m_hwndSliders, kAlpha, v);
    (void)m_pControl->SetAlpha(row, v[0]);
    SetLabel(m_hwndAlphaLabel, kSliders[kAlpha].pszFormat, v[0]);
}

void COrvalenProperties::ApplyDepthTest()
{
    const BOOL flag = SendMessageW(m_hwndDepthCheck, BM_GETCHECK, 0, 0) == BST_CHECKED ? TRUE : FALSE;
    const int row = GetSelectedInput();
    if (row != -1 && m_pControl) (void)m_pControl->SetDepthTest(row, flag);
}

void COrvalenProperties::ChooseBackgroundColor()
{
    if (!m_pControl) return;
    COLORREF colour = 0;
    (void)m_pControl->GetBackgroundColor(&colour);
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = m_hwnd;
    cc.rgbResult = colour;
    cc.lpCustColors = s_crCustomColors;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!ChooseColorW(&cc)) return;
    (void)m_pControl->SetBackgroundColor(cc.rgbResult);
    InvalidateRect(m_hwndSwatch, nullptr, FALSE);
}

void COrvalenProperties::OnListNotify(const NMHDR* pHeader)
{
    if (!pHeader || pHeader->code != LVN_ITEMCHANGED || static_cast<int>(pHeader->idFrom) != IDC_INPUT_LIST)
        return;
    const auto* nm = reinterpret_cast<const NMLISTVIEW*>(pHeader);
    if (!(nm->uChanged & LVIF_STATE)) return;
    if (nm->uNewState & LVIS_SELECTED) RefreshControls();
    // Every row's check box shows and sets its input's visibility, the selected row's as well.
    const bool bCheckChanged = (nm->uNewState & LVIS_STATEIMAGEMASK) != (nm->uOldState & LVIS_STATEIMAGEMASK);
    if (bCheckChanged && m_pControl && m_pInputList) {
        const UINT image = m_pInputList->GetRowState(nm->iItem, LVIS_STATEIMAGEMASK) >> 12;
        if (image == 1 || image == 2)
            (void)m_pControl->SetInputVisible(nm->iItem, static_cast<BOOL>(image - 1));
    }
}

LRESULT COrvalenProperties::OnControlColor(HDC hdc, HWND hwndControl)
{
    const int id = GetDlgCtrlID(hwndControl);
    if (id == IDC_BACKGROUND_SWATCH) {
        COLORREF colour = 0;
        if (m_pControl) (void)m_pControl->GetBackgroundColor(&colour);
        if (!m_hSwatchBrush || colour != m_crSwatch) {
            if (m_hSwatchBrush) DeleteObject(m_hSwatchBrush);
            m_hSwatchBrush = CreateSolidBrush(colour);
            m_crSwatch = colour;
        }
        return reinterpret_cast<LRESULT>(m_hSwatchBrush);
    }
    if (id == IDC_HEADER_LINK) SetTextColor(hdc, RGB(0, 0, 255));
    if (id == IDC_HEADER_LINK || id == IDC_HEADER_TITLE || id == IDC_HEADER_NOTICE) {
        SetBkMode(hdc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
    }
    return 0;
}

INT_PTR COrvalenProperties::OnReceiveMessage(HWND /*hwnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
        case WM_INITDIALOG:
        case WM_DESTROY:
            return 1;
        case WM_NOTIFY:
            OnListNotify(reinterpret_cast<const NMHDR*>(lParam));
            return 1;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_DEPTH_CHECK:
                    ApplyDepthTest();
                    return 0;
                case IDC_BACKGROUND_SWATCH:
                    ChooseBackgroundColor();
                    return 0;
                case IDC_HEADER_LINK:
                    // A failure to open the address (no desktop, no browser) is not the page's concern.
                    ShellExecuteW(m_hwnd, L"open", kOrvalenLinkAddress, nullptr, nullptr, SW_SHOWNORMAL);
                    return 1;
                default:
                    return 1;
            }
        case WM_HSCROLL:
            OnSliderScroll(reinterpret_cast<HWND>(lParam));
            return 1;
        case WM_CTLCOLORSTATIC:
            return OnControlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        default:
            return 0;
    }
}
