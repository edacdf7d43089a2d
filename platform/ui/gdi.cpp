// GDI objects: fonts and solid brushes as counted handles, the stock objects, the device contexts
// of painting statics, system colours and cursors.
#include <QColor>
#include <QCursor>
#include <QFont>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "platform/ui/ui_internal.h"

namespace {

struct CBrush {
    COLORREF cr;
};
using GdiObject = std::variant<LOGFONTW, CBrush>;

// Handles count up and are never reused. Stock objects have fixed handles below the first one.
std::mutex s_csGdi;
std::unordered_map<std::uintptr_t, GdiObject> s_objects;  // guarded by s_csGdi
std::uintptr_t s_nNextObject = 0x1000;                    // guarded by s_csGdi

constexpr std::uintptr_t kStockHollowBrush = 0x105;
constexpr std::uintptr_t kStockGuiFont = 0x111;

LOGFONTW StockGuiFont()
{
    LOGFONTW lf{};
    lf.lfHeight = -11;  // 8 points at 96 pixels per inch
    lf.lfWeight = FW_NORMAL;
    std::wcsncpy(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
    return lf;
}

HGDIOBJ Insert(GdiObject object)
{
    std::lock_guard lock(s_csGdi);
    const std::uintptr_t h = s_nNextObject++;
    s_objects.emplace(h, std::move(object));
    return reinterpret_cast<HGDIOBJ>(h);
}

std::uintptr_t Key(HGDIOBJ h)
{
    return reinterpret_cast<std::uintptr_t>(h);
}

// The device contexts live while their static paints; one at a time per painting control.
std::unordered_map<std::uintptr_t, ui_internal::DeviceContext*> s_dcs;  // user-interface thread only
std::uintptr_t s_nNextDc = 0x10;
std::unordered_set<std::uintptr_t> s_memoryDcs;  // the ones CreateCompatibleDC made

ui_internal::DeviceContext* FindDc(HDC hdc)
{
    const auto it = s_dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
    return it == s_dcs.end() ? nullptr : it->second;
}

constexpr std::uintptr_t kCursorArrow = 0x7F00;
constexpr std::uintptr_t kCursorHand = 0x7F89;

// Faces that name "the dialog font" on Windows map to the desktop's sans-serif font.
bool IsShellDialogFace(const std::wstring& face)
{
    return face.empty() || face == L"MS Shell Dlg" || face == L"MS Shell Dlg 2" || face == L"MS Sans Serif" ||
           face == L"Tahoma" || face == L"Segoe UI" || face == L"Microsoft Sans Serif";
}

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* lplf)
{
    if (!lplf) return nullptr;
    LOGFONTW lf = *lplf;
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return Insert(lf);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    return Insert(CBrush{color & 0x00FFFFFF});
}

HGDIOBJ GetStockObject(int i)
{
    if (i == NULL_BRUSH) return reinterpret_cast<HGDIOBJ>(kStockHollowBrush);
    if (i == DEFAULT_GUI_FONT) return reinterpret_cast<HGDIOBJ>(kStockGuiFont);
    return nullptr;
}

int GetObjectW(HGDIOBJ h, int cbBuffer, LPVOID lpvObject)
{
    LOGFONTW lf{};
    if (Key(h) == kStockGuiFont) {
        lf = StockGuiFont();
    } else {
        std::lock_guard lock(s_csGdi);
        const auto it = s_objects.find(Key(h));
        if (it == s_objects.end() || !std::holds_alternative<LOGFONTW>(it->second)) return 0;
        lf = std::get<LOGFONTW>(it->second);
    }
    if (!lpvObject) return static_cast<int>(sizeof lf);
    if (cbBuffer < static_cast<int>(sizeof lf)) return 0;
    std::memcpy(lpvObject, &lf, sizeof lf);
    return static_cast<int>(sizeof lf);
}

BOOL DeleteObject(HGDIOBJ ho)
{
    if (Key(ho) == kStockHollowBrush || Key(ho) == kStockGuiFont) return TRUE;
    std::lock_guard lock(s_csGdi);
    return s_objects.erase(Key(ho)) ? TRUE : FALSE;
}

DWORD GetGuiResources(HANDLE /*hProcess*/, DWORD uiFlags)
{
    if (uiFlags != GR_GDIOBJECTS) return 0;
    std::lock_guard lock(s_csGdi);
    return static_cast<DWORD>(s_objects.size());
}

HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

HDC CreateCompatibleDC(HDC hdc)
{
    if (hdc) return nullptr;
    auto* dc =
        new ui_internal::DeviceContext{GetSysColor(COLOR_BTNTEXT), RGB(255, 255, 255),
                                       OPAQUE};  // NOLINT(cppcoreguidelines-owning-memory): freed by DeleteDC
    const HDC h = ui_internal::BeginDeviceContext(dc);
    s_memoryDcs.insert(reinterpret_cast<std::uintptr_t>(h));
    return h;
}

BOOL DeleteDC(HDC hdc)
{
    ui_internal::DeviceContext* dc = FindDc(hdc);
    if (!dc || !s_memoryDcs.erase(reinterpret_cast<std::uintptr_t>(hdc)))
        return FALSE;  // a painting context is not ours to free
    ui_internal::EndDeviceContext(hdc);
    delete dc;  // NOLINT(cppcoreguidelines-owning-memory)
    return TRUE;
}

COLORREF GetTextColor(HDC hdc)
{
    ui_internal::DeviceContext* dc = FindDc(hdc);
    return dc ? dc->crText : 0xFFFFFFFF;
}

int GetBkMode(HDC hdc)
{
    ui_internal::DeviceContext* dc = FindDc(hdc);
    return dc ? dc->nBkMode : 0;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    ui_internal::DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0xFFFFFFFF;  // CLR_INVALID
    const COLORREF old = dc->crText;
    dc->crText = color;
    return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    ui_internal::DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0xFFFFFFFF;
    const COLORREF old = dc->crBack;
    dc->crBack = color;
    return old;
}

int SetBkMode(HDC hdc, int mode)
{
    ui_internal::DeviceContext* dc = FindDc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int old = dc->nBkMode;
    dc->nBkMode = mode;
    return old;
}

COLORREF GetSysColor(int nIndex)
{
    switch (nIndex) {
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_BTNTEXT:
            return RGB(0, 0, 0);
        default:
            return RGB(255, 255, 255);
    }
}

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName)
{
    if (hInstance || !IS_INTRESOURCE(lpCursorName)) return nullptr;
    const auto id = reinterpret_cast<std::uintptr_t>(lpCursorName);
    if (id == static_cast<std::uintptr_t>(IDC_ARROW_ID)) return reinterpret_cast<HCURSOR>(kCursorArrow);
    if (id == static_cast<std::uintptr_t>(IDC_HAND_ID)) return reinterpret_cast<HCURSOR>(kCursorHand);
    return nullptr;
}

namespace ui_internal {

QFont FontFromHandle(HFONT hFont)
{
    LOGFONTW lf{};
    if (GetObjectW(hFont ? hFont : GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf) == 0)
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    const std::wstring face(lf.lfFaceName);
    QFont font;
    if (IsShellDialogFace(face)) {
        font = QFont(QStringLiteral("sans-serif"));
        font.setStyleHint(QFont::SansSerif);
    } else {
        font = QFont(QString::fromWCharArray(face.c_str()));
    }
    // A negative height is the character height; a positive one the cell height, of which the
    // character takes about seven eighths.
    const LONG height = lf.lfHeight < 0 ? -lf.lfHeight : (lf.lfHeight > 0 ? (lf.lfHeight * 7 + 4) / 8 : 11);
    font.setPixelSize(static_cast<int>(height));
    font.setWeight(
        static_cast<QFont::Weight>(lf.lfWeight > 0 ? std::clamp<LONG>(lf.lfWeight, 100, 900) : 400));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

QColor ColorFromRef(COLORREF cr)
{
    return QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr));
}

COLORREF RefFromColor(const QColor& c)
{
    return RGB(c.red(), c.green(), c.blue());
}

HDC BeginDeviceContext(DeviceContext* pDc)
{
    const std::uintptr_t h = s_nNextDc;
    s_nNextDc += 0x10;
    s_dcs.emplace(h, pDc);
    return reinterpret_cast<HDC>(h);
}

void EndDeviceContext(HDC hdc)
{
    s_dcs.erase(reinterpret_cast<std::uintptr_t>(hdc));
}

bool BrushColor(HBRUSH hBrush, COLORREF* pcr)
{
    std::lock_guard lock(s_csGdi);
    const auto it = s_objects.find(Key(hBrush));
    if (it == s_objects.end() || !std::holds_alternative<CBrush>(it->second)) return false;
    *pcr = std::get<CBrush>(it->second).cr;
    return true;
}

QCursor CursorFromHandle(HCURSOR hCursor)
{
    return reinterpret_cast<std::uintptr_t>(hCursor) == kCursorHand ? QCursor(Qt::PointingHandCursor)
                                                                    : QCursor(Qt::ArrowCursor);
}

}  // namespace ui_internal
