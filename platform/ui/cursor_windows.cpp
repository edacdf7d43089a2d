// One window's own cursor on Windows: the cursor is kept as a property of the window, which is
// subclassed (comctl32) to answer WM_SETCURSOR over its client area with it.
#include "platform/ui/windows.h"

namespace {

constexpr UINT_PTR kCursorSubclass = 0x4F52;  // the subclass's identifier on the window
constexpr const wchar_t* kCursorProperty = L"Orvalen.Cursor";

LRESULT CALLBACK CursorProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR /*uIdSubclass*/,
                            DWORD_PTR /*dwRefData*/)
{
    if (uMsg == WM_SETCURSOR && LOWORD(lParam) == HTCLIENT) {
        if (const auto hCursor = static_cast<HCURSOR>(GetPropW(hWnd, kCursorProperty))) {
            SetCursor(hCursor);
            return TRUE;
        }
    }
    if (uMsg == WM_NCDESTROY) {
        RemovePropW(hWnd, kCursorProperty);
        RemoveWindowSubclass(hWnd, &CursorProc, kCursorSubclass);
    }
    return DefSubclassProc(hWnd, uMsg, wParam, lParam);
}

}  // namespace

BOOL SetWindowCursor(HWND hWnd, HCURSOR hCursor)
{
    if (!IsWindow(hWnd) || !SetPropW(hWnd, kCursorProperty, hCursor)) return FALSE;
    return SetWindowSubclass(hWnd, &CursorProc, kCursorSubclass, 0);
}

HCURSOR GetWindowCursor(HWND hWnd)
{
    return static_cast<HCURSOR>(GetPropW(hWnd, kCursorProperty));
}
