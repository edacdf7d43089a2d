// The window table, the dialog manager and the functions every window answers.
#include <QApplication>
#include <QWidget>
#include <cmath>
#include <cwchar>
#include <unordered_map>

#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_app.h"
#include "platform/ui/ui_internal.h"

namespace ui_internal {

namespace {

// Every window object of the process, by handle. User-interface thread only.
std::unordered_map<HWND, std::unique_ptr<CWindow>>& Table()
{
    static std::unordered_map<HWND, std::unique_ptr<CWindow>> s_table;
    return s_table;
}

}  // namespace

CWindow::CWindow(WindowKind kind, CWindow* pParent, int nId, DWORD dwStyle)
    : m_kind(kind), m_pParent(pParent), m_nId(nId), m_dwStyle(dwStyle)
{
}

CWindow::~CWindow() = default;

void CWindow::GetClientSize(LONG* pnWidth, LONG* pnHeight)
{
    *pnWidth = m_pWidget ? m_pWidget->width() : 0;
    *pnHeight = m_pWidget ? m_pWidget->height() : 0;
}

void CWindow::Destroy()
{
    if (m_kind == WindowKind::Dialog) NotifySelf(WM_DESTROY, 0, 0);
    // Children first, last made first, then this window; the widget goes with the last.
    while (!m_children.empty()) m_children.back()->Destroy();
    if (m_pParent) std::erase(m_pParent->m_children, this);
    QWidget* pWidget = m_pWidget.data();
    const HWND hWnd = m_hWnd;
    UnregisterWindowImpl(hWnd);
    std::unique_ptr<CWindow> self = std::move(Table()[hWnd]);
    Table().erase(hWnd);
    if (pWidget && m_kind != WindowKind::Host) delete pWidget;  // NOLINT(cppcoreguidelines-owning-memory)
}

LRESULT CWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
        case WM_SETTEXT:
            SetText(lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
            return TRUE;
        case WM_SETFONT:
            m_hFont = reinterpret_cast<HFONT>(wParam);
            ApplyFont();
            if (LOWORD(static_cast<std::uintptr_t>(lParam)) && m_pWidget) m_pWidget->update();
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(m_hFont);
        default:
            return 0;
    }
}

LRESULT CWindow::NotifySelf(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return HandleMessage(msg, wParam, lParam);
}

void CWindow::SetText(const std::wstring& text)
{
    m_strText = text;
    if (m_pWidget) m_pWidget->update();
}

void CWindow::ApplyFont()
{
    if (m_pWidget) m_pWidget->setFont(FontFromHandle(m_hFont));
}

LRESULT CWindow::NotifyParent(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!m_pParent) return 0;
    return m_pParent->HandleMessage(msg, wParam, lParam);
}

CWindow* FromHandle(HWND hWnd)
{
    const auto it = Table().find(hWnd);
    return it == Table().end() ? nullptr : it->second.get();
}

CWindow* Adopt(std::unique_ptr<CWindow> pWindow)
{
    CWindow* p = pWindow.get();
    p->m_hWnd = RegisterWindowImpl(p);
    // The widget carries its handle, so that another image's copy of this layer (a page's module)
    // can make its dialogs children of this window (ForeignWidget).
    if (p->m_pWidget)
        p->m_pWidget->setProperty(
            kHandleProperty,
            QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(p->m_hWnd))));
    Table().emplace(p->m_hWnd, std::move(pWindow));
    if (p->m_pParent) p->m_pParent->m_children.push_back(p);
    return p;
}

namespace {

class CHostWindow final : public CWindow {
public:
    explicit CHostWindow(QWidget* pWidget) : CWindow(WindowKind::Host, nullptr, 0, WS_CHILD | WS_VISIBLE)
    {
        m_pWidget = pWidget;
    }
};

// MulDiv(n, numerator, denominator) as Windows rounds it: half away from zero.
LONG MulDiv(LONG n, LONG num, LONG den)
{
    const double v = static_cast<double>(n) * num / den;
    return static_cast<LONG>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

}  // namespace

QWidget* ForeignWidget(HWND hWnd)
{
    if (!hWnd || !QApplication::instance()) return nullptr;
    const auto value = static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(hWnd));
    for (QWidget* w : QApplication::allWidgets())
        if (w->property(kHandleProperty).toULongLong() == value) return w;
    return nullptr;
}

HWND CreateHostWindow(QWidget* pWidget)
{
    return Adopt(std::make_unique<CHostWindow>(pWidget))->m_hWnd;
}

}  // namespace ui_internal

using namespace ui_internal;

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    if (!lpTemplate) return nullptr;
    // An in-memory template carries no size; it is read up to its own end.
    const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(lpTemplate), 0x10000);
    return CreateDialogFromTemplate(hInstance, bytes, hWndParent, lpDialogFunc, dwInitParam);
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    const HRSRC hRes = FindResourceW(hInstance, lpTemplateName, RT_DIALOG);
    if (!hRes) return nullptr;
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, hRes)));
    return CreateDialogFromTemplate(hInstance, std::span<const BYTE>(p, SizeofResource(hInstance, hRes)),
                                    hWndParent, lpDialogFunc, dwInitParam);
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    CWindow* p = FromHandle(hDlg);
    if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (CWindow* c : p->m_children)
        if (c->m_nId == nIDDlgItem) return c->m_hWnd;
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd)
{
    CWindow* p = FromHandle(hWnd);
    return p ? p->m_nId : 0;
}

HWND GetParent(HWND hWnd)
{
    CWindow* p = FromHandle(hWnd);
    return p && p->m_pParent ? p->m_pParent->m_hWnd : nullptr;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    CWindow* p = FromHandle(hWnd);
    return p ? p->HandleMessage(Msg, wParam, lParam) : 0;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    CWindow* p = FromHandle(hWnd);
    if (!p) return FALSE;
    p->SetText(lpString ? lpString : L"");
    return TRUE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !lpString || nMaxCount <= 0) return 0;
    const int n = std::min(static_cast<int>(p->m_strText.size()), nMaxCount - 1);
    std::wmemcpy(lpString, p->m_strText.c_str(), static_cast<std::size_t>(n));
    lpString[n] = 0;
    return n;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL /*bErase*/)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !p->m_pWidget) return FALSE;
    if (lpRect)
        p->m_pWidget->update(
            QRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top));
    else
        p->m_pWidget->update();
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !p->m_pWidget) return FALSE;
    p->m_pWidget->setGeometry(X, Y, std::max(0, nWidth), std::max(0, nHeight));
    if (bRepaint) p->m_pWidget->update();
    return TRUE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !p->m_pWidget) return FALSE;
    const BOOL bWasVisible = p->m_pWidget->isVisible() ? TRUE : FALSE;
    p->m_pWidget->setVisible(nCmdShow != SW_HIDE);
    return bWasVisible;
}

BOOL IsWindowVisible(HWND hWnd)
{
    CWindow* p = FromHandle(hWnd);
    return p && p->m_pWidget && p->m_pWidget->isVisible() ? TRUE : FALSE;
}

BOOL GetWindowRectInParent(HWND hWnd, RECT* lpRect)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !p->m_pWidget || !lpRect) return FALSE;
    const QRect r = p->m_pWidget->geometry();
    *lpRect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
}

BOOL MapDialogRect(HWND hDlg, RECT* lpRect)
{
    CWindow* p = FromHandle(hDlg);
    if (!p || p->m_kind != WindowKind::Dialog || !lpRect) return FALSE;
    const SIZE base = static_cast<CDialogWindow*>(p)->BaseUnits();
    lpRect->left = MulDiv(lpRect->left, base.cx, 4);
    lpRect->right = MulDiv(lpRect->right, base.cx, 4);
    lpRect->top = MulDiv(lpRect->top, base.cy, 8);
    lpRect->bottom = MulDiv(lpRect->bottom, base.cy, 8);
    return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || nIndex != GWLP_USERDATA) return 0;
    return std::exchange(p->m_nUserData, dwNewLong);
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    CWindow* p = FromHandle(hWnd);
    return p && nIndex == GWLP_USERDATA ? p->m_nUserData : 0;
}

BOOL SetFocus(HWND hWnd)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !p->m_pWidget) return FALSE;
    p->m_pWidget->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

HWND GetFocus()
{
    const QWidget* pFocus = QApplication::focusWidget();
    if (!pFocus) return nullptr;
    for (const auto& [hWnd, pWindow] : Table())
        if (pWindow->m_pWidget == pFocus) return hWnd;
    return nullptr;
}

BOOL SetWindowCursor(HWND hWnd, HCURSOR hCursor)
{
    CWindow* p = FromHandle(hWnd);
    if (!p || !p->m_pWidget) return FALSE;
    p->m_hCursor = hCursor;
    if (hCursor)
        p->m_pWidget->setCursor(CursorFromHandle(hCursor));
    else
        p->m_pWidget->unsetCursor();
    return TRUE;
}

HCURSOR GetWindowCursor(HWND hWnd)
{
    CWindow* p = FromHandle(hWnd);
    return p ? p->m_hCursor : nullptr;
}
