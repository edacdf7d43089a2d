// Inside platform/ui: the window objects behind dialog and control handles. Qt types appear here
// and in platform/ui's sources only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/windows.h"

class QFont;

namespace ui_internal {

enum class WindowKind { Dialog, Host, GroupBox, CheckBox, Static, Trackbar, ListView };

// One dialog, control or host window. Owned by the window table (ui_window.cpp) from creation to
// DestroyWindow; its widget is owned by the parent's widget, or by the object for a top window.
class CWindow : public IWindowImpl {
public:
    CWindow(WindowKind kind, CWindow* pParent, int nId, DWORD dwStyle);
    virtual ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    void GetClientSize(LONG* pnWidth, LONG* pnHeight) override;
    void Destroy() override;

    // The window's own handling of a message sent to it; the default answers 0.
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void SetText(const std::wstring& text);
    virtual void ApplyFont();

    LRESULT NotifySelf(UINT msg, WPARAM wParam, LPARAM lParam);
    // Sends a notification to the parent dialog's procedure (0 without one).
    LRESULT NotifyParent(UINT msg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    WindowKind m_kind;
    CWindow* m_pParent;
    int m_nId;
    DWORD m_dwStyle;
    std::wstring m_strText;
    HFONT m_hFont = nullptr;  // set by WM_SETFONT; not owned
    HCURSOR m_hCursor = nullptr;
    LONG_PTR m_nUserData = 0;
    QPointer<QWidget> m_pWidget;
    std::vector<CWindow*> m_children;  // in creation order; owned by the window table
};

CWindow* FromHandle(HWND hWnd);
// Registers a new window object in the table and gives it its handle.
CWindow* Adopt(std::unique_ptr<CWindow> pWindow);
// The name of the widget property that holds a window's handle.
inline constexpr const char* kHandleProperty = "orvalen.hwnd";
// The widget of a window that another image's copy of this layer made (the property frame of the
// program, for a page served by a module), or null.
QWidget* ForeignWidget(HWND hWnd);
// A top-level or frame-made widget wrapped as a window, so that dialogs can be its children.
HWND CreateHostWindow(QWidget* pWidget);

QFont FontFromHandle(HFONT hFont);
QColor ColorFromRef(COLORREF cr);
COLORREF RefFromColor(const QColor& c);
// The device context a painting static hands its parent with WM_CTLCOLORSTATIC.
struct DeviceContext {
    COLORREF crText;
    COLORREF crBack;
    int nBkMode;
};
HDC BeginDeviceContext(DeviceContext* pDc);
void EndDeviceContext(HDC hdc);
// What a brush handle paints: nullopt for the hollow brush or a handle that is not a brush.
bool BrushColor(HBRUSH hBrush, COLORREF* pcr);
QCursor CursorFromHandle(HCURSOR hCursor);

}  // namespace ui_internal
