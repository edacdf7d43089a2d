// The Win32 vocabulary of the dialog layer: window messages, the dialog manager, the common
// controls (trackbar, list view), static and button controls, and GDI fonts, brushes and colours,
// as the property page speaks them. Built on Qt 6 Widgets inside platform/ui; no Qt type appears
// in this header, so code written against it never sees the toolkit.
//
// Threads: every function here runs on the user-interface thread, the thread that made the first
// dialog (the one QApplication of the process lives there, see ui_app.h). Handles are those of
// platform/win: a dialog or control handle is never handed out again once destroyed.
//
// Messages are sent, never posted: SendMessageW runs the window's handling at once and returns
// its result. Notifications a control sends its parent (WM_COMMAND, WM_NOTIFY, WM_HSCROLL,
// WM_CTLCOLORSTATIC) reach the parent dialog's procedure the same way.
#pragma once

#include <cstdint>

#include "platform/com/types.h"
#include "platform/win/module.h"
#include "platform/win/win.h"

#ifdef _WIN32
// The system's windows, dialogs, common controls, GDI and colour dialog.
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
// clang-format on
#else
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using SHORT = std::int16_t;
using LCID = DWORD;

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HFONT = HGDIOBJ;  // fonts and brushes share one handle space, as GDI objects do
using HBRUSH = HGDIOBJ;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};

inline constexpr WORD LOWORD(std::uintptr_t v)
{
    return static_cast<WORD>(v & 0xFFFF);
}
inline constexpr WORD HIWORD(std::uintptr_t v)
{
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
inline constexpr LPARAM MAKELPARAM(int lo, int hi)
{
    return static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(hi)) << 16) | static_cast<WORD>(lo));
}
inline constexpr WPARAM MAKEWPARAM(int lo, int hi)
{
    return static_cast<WPARAM>(MAKELPARAM(lo, hi));
}
inline constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr BYTE GetRValue(COLORREF c)
{
    return static_cast<BYTE>(c & 0xFF);
}
inline constexpr BYTE GetGValue(COLORREF c)
{
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
inline constexpr BYTE GetBValue(COLORREF c)
{
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

// Window messages (the published numbers).
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_SETFONT = 0x0030;  // wParam HFONT, LOWORD(lParam) redraw
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NOTIFY = 0x004E;          // wParam control id, lParam NMHDR*
inline constexpr UINT WM_INITDIALOG = 0x0110;      // lParam: the creation parameter
inline constexpr UINT WM_COMMAND = 0x0111;         // LOWORD(wParam) id, HIWORD code, lParam control
inline constexpr UINT WM_HSCROLL = 0x0114;         // LOWORD(wParam) TB_ code, HIWORD position, lParam control
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;  // wParam HDC, lParam control; result HBRUSH
inline constexpr UINT WM_USER = 0x0400;

// Window styles besides those in platform/win.
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_FIXEDSYS = 0x08;

// Buttons.
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WORD BN_CLICKED = 0;

// Statics.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr WORD STN_CLICKED = 0;

// Trackbars ("msctls_trackbar32").
inline constexpr DWORD TBS_NOTICKS = 0x10;
inline constexpr DWORD TBS_BOTH = 0x08;
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;    // wParam redraw, lParam position (clamped)
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;  // wParam redraw, lParam MAKELPARAM(min, max), signed words
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// List views ("SysListView32"), report view only.
inline constexpr DWORD LVS_REPORT = 0x1;
inline constexpr DWORD LVS_SINGLESEL = 0x4;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x8;
inline constexpr DWORD LVS_ALIGNLEFT = 0x800;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x4;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;     // wParam row, lParam RECT* (left: LVIR_ code)
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;  // wParam column
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;    // wParam row (-1: all), lParam LVITEMW*
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;    // wParam row, lParam mask
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;  // wParam mask (0: all), lParam bits
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;    // lParam LVITEMW*; the new row or -1
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;  // wParam index, lParam LVCOLUMNW*
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;  // wParam row, lParam LVITEMW* (iSubItem, buffer)
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;  // wParam row, lParam LVITEMW* (iSubItem, text)
inline constexpr LONG LVIR_BOUNDS = 0;                     // the whole row, in the list's client coordinates
inline constexpr UINT LVIF_TEXT = 0x1;
inline constexpr UINT LVIF_STATE = 0x8;
inline constexpr UINT LVIS_FOCUSED = 0x1;
inline constexpr UINT LVIS_SELECTED = 0x2;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
inline constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i)
{
    return i << 12;
}
inline constexpr UINT LVCF_FMT = 0x1;
inline constexpr UINT LVCF_WIDTH = 0x2;
inline constexpr UINT LVCF_TEXT = 0x4;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
};
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};

// The dialog manager. A dialog procedure answers a message with a result; for most messages
// non-zero means "handled". The procedure sees WM_INITDIALOG once all controls exist, and
// WM_DESTROY before they go.
// The calling convention of window and dialog procedures (__stdcall on 32-bit Windows).
#define CALLBACK
using DLGPROC = INT_PTR(CALLBACK*)(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// A dialog template in memory: its bytes, read from the start (dialog_template.h builds them).
struct DLGTEMPLATE;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

// Builds a modeless dialog from an extended dialog template in memory (dialog_template.h) as a
// child of hWndParent (or a top-level window when null). The template's sizes are dialog units,
// turned into pixels with the base units of the template's font. Null when the template cannot be
// read or a control class is unknown.
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The same with template lpTemplateName (a resource number) of module hInstance.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);

HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
HWND GetParent(HWND hWnd);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
// Repaints the window (or its rectangle) at the next chance; bErase is accepted and not needed.
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
// The window's rectangle in the coordinates of its parent's client area (screen coordinates for
// a top-level window): what GetWindowRect and ScreenToClient together give on Windows.
BOOL GetWindowRectInParent(HWND hWnd, RECT* lpRect);
// Dialog units to pixels with the dialog's base units: x * cx / 4, y * cy / 8, rounded.
BOOL MapDialogRect(HWND hDlg, RECT* lpRect);
// One pointer-sized value per window for its owner's use (GWLP_USERDATA).
inline constexpr int GWLP_USERDATA = -21;
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
BOOL SetFocus(HWND hWnd);
HWND GetFocus();

// Cursors: shared system cursors, never deleted and not counted as GDI objects.
inline constexpr int IDC_ARROW_ID = 32512;
inline constexpr int IDC_HAND_ID = 32649;
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(IDC_ARROW_ID);
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(IDC_HAND_ID);
// hInstance must be null (system cursors only).
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);

// GDI. Fonts and brushes are counted from creation to DeleteObject (GetGuiResources); stock
// objects are not counted and DeleteObject leaves them alone.
inline constexpr int LF_FACESIZE = 32;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
struct LOGFONTW {
    LONG lfHeight;  // negative: character height in pixels; positive: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
HBRUSH CreateSolidBrush(COLORREF color);
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int i);
// Fonts: copies the LOGFONTW (cbBuffer at least its size) and returns the bytes copied; 0 for a
// handle that is not a live font or a short buffer.
int GetObjectW(HGDIOBJ h, int cbBuffer, LPVOID lpvObject);
BOOL DeleteObject(HGDIOBJ ho);
// The live GDI objects of the process (uiFlags GR_GDIOBJECTS), for leak checks.
inline constexpr DWORD GR_GDIOBJECTS = 0;
DWORD GetGuiResources(HANDLE hProcess, DWORD uiFlags);
HANDLE GetCurrentProcess();

// Device contexts exist only while a control paints; a dialog procedure answering
// WM_CTLCOLORSTATIC sets the colours of the one it is given.
// CreateCompatibleDC makes a memory context of one's own (null argument only), to ask a window
// for its colours with WM_CTLCOLORSTATIC; DeleteDC frees it.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
COLORREF GetTextColor(HDC hdc);
int GetBkMode(HDC hdc);
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC hdc, COLORREF color);  // the previous colour
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);  // the previous mode, 0 for a bad handle or mode
// System colours: the face of dialogs and buttons, and the text on it.
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNTEXT = 18;
COLORREF GetSysColor(int nIndex);

// The colour dialog, in its full form when CC_FULLOPEN is given, starting from rgbResult with
// CC_RGBINIT. lpCustColors (16 colours) is read when the dialog opens and written back when the
// user confirms. TRUE with rgbResult set when the user confirms, FALSE when cancelled or when the
// structure is unusable (size, null custom colours). Modal: returns when the dialog closes.
inline constexpr DWORD CC_RGBINIT = 0x1;
inline constexpr DWORD CC_FULLOPEN = 0x2;
struct CHOOSECOLORW {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;
    COLORREF* lpCustColors;
    DWORD Flags;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
};
BOOL ChooseColorW(CHOOSECOLORW* lpcc);
#endif

// The cursor shown while the pointer is over this one window. Windows keeps cursors per window
// class, so a page there answers WM_SETCURSOR or changes the class, which changes every static
// control of the process; this call gives the one window its cursor instead.
BOOL SetWindowCursor(HWND hWnd, HCURSOR hCursor);
HCURSOR GetWindowCursor(HWND hWnd);
