// Test hooks of the dialog layer: real mouse and keyboard input on windows, the tab chain, the
// colour dialog's next answer, and pictures of windows. Only tests and the screenshot option of
// the tools include this header.
#pragma once

#include "platform/ui/windows.h"

// A left click at x, y of the window's client area (a press and a release).
void ClickForTesting(HWND hWnd, int x, int y);
// A left-button drag on a window from one point to another, moving through `steps` points.
void DragForTesting(HWND hWnd, POINT from, POINT to, int steps);
// A key press and release sent to the window (which gets the keyboard focus first). Keys are
// virtual-key codes: VK_LEFT 0x25, VK_UP 0x26, VK_RIGHT 0x27, VK_DOWN 0x28, VK_PRIOR 0x21 (page up),
// VK_NEXT 0x22 (page down), VK_SPACE 0x20, VK_TAB 0x09.
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
void KeyForTesting(HWND hWnd, int vk);
// The window that the Tab key moves the focus to from hWnd (null when it leaves the known windows).
HWND NextTabStopForTesting(HWND hWnd);
// The window's pixels as a PNG file (its top window when bTopWindow); FALSE if it cannot be written.
BOOL SaveWindowPngForTesting(HWND hWnd, const char* pszPath, bool bTopWindow);
// The colour of one pixel of the window as it paints now.
COLORREF WindowPixelForTesting(HWND hWnd, int x, int y);
// The cursor the window shows under the pointer (IDC_HAND_ID, IDC_ARROW_ID), from its widget.
int WindowCursorIdForTesting(HWND hWnd);
// The font a window paints with, as a LOGFONTW-like height, weight and underline.
struct FontSeenForTesting {
    int nPixelHeight;
    int nWeight;
    bool bUnderline;
};
FontSeenForTesting WindowFontForTesting(HWND hWnd);

// The next ChooseColorW is answered, once it is open, as a user would: optionally one custom
// colour slot set (nCustomIndex -1: none), then confirmed with crChoose selected, or cancelled.
void AnswerNextColorDialogForTesting(bool bConfirm, COLORREF crChoose, int nCustomIndex, COLORREF crCustom);
// What the last colour dialog was opened with.
struct ColorDialogSeenForTesting {
    COLORREF crInitial = 0;
    COLORREF crCustom[16] = {};
    bool bFullOpen = false;
    HWND hwndOwner = nullptr;
};
ColorDialogSeenForTesting LastColorDialogForTesting();
