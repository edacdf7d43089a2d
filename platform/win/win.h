// Small OS services: hidden windows with a client size, and the high-resolution performance
// counter.
//
// Windows: a window here is a record with a class, a style and a client rectangle; nothing is
// ever drawn or shown. Handles are opaque and never dereferenced; a destroyed handle is never
// handed out again in the same process. Every loaded image has its own window table; the tables
// number their windows from different bases, so a handle never names two windows at once. All functions may be called from any thread (one lock
// inside guards the window table).
//
// Performance counter: by default a steady clock in nanoseconds (frequency 1 000 000 000). A
// test replaces it with a clock of its own (win_testing.h), and offline work (rendering a file
// faster than real time) with a virtual counter that it moves on itself; either then answers
// every thread.
#pragma once

#include "platform/com/types.h"
#include "platform/com/win32_errors.h"

#ifdef _WIN32
// The system's windows, errors, counter and shell (user32, kernel32, shell32).
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#else
struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HANDLE = void*;
using LPVOID = void*;

// Window styles (the published values).
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;

// Position or size left to the system.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Error codes reported through GetLastError: platform/com/win32_errors.h.

// The calling thread's last error, as set by the functions below when they fail.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Creates a window of a system class. Only the class "STATIC" (any case) is known; another
// class fails with ERROR_CANNOT_FIND_WND_CLASS, WS_CHILD without a parent with
// ERROR_TLW_WITH_WSCHILD. The window has no frame, so its client area is nWidth x nHeight;
// CW_USEDEFAULT or a negative value for a size gives 0, for a position gives 0. Windows are
// never shown: WS_VISIBLE is recorded and nothing more. Returns null on failure.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                     LPVOID lpParam);

// Destroys a window. FALSE with ERROR_INVALID_WINDOW_HANDLE for a handle that is not a live
// window (null, never created or already destroyed).
BOOL DestroyWindow(HWND hWnd);

// Whether hWnd is a live window.
BOOL IsWindow(HWND hWnd);

// The client rectangle: left and top 0, right and bottom the client width and height. FALSE
// with ERROR_INVALID_WINDOW_HANDLE for a dead handle, ERROR_INVALID_PARAMETER for a null
// lpRect; the rectangle is then untouched.
BOOL GetClientRect(HWND hWnd, RECT* lpRect);

// Ticks per second of the performance counter. Writes the frequency and returns whether it is
// positive (a system without a counter reports 0 and FALSE). FALSE with
// ERROR_INVALID_PARAMETER and nothing written for a null pointer.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// The counter's current value. FALSE and nothing written for a null pointer, or when a test
// has told the counter to fail.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);

#endif

#ifndef _WIN32  // offline time and the windows of the other layers exist here only
// Virtual time: from this call on QueryPerformanceCounter reads `ticks` and
// QueryPerformanceFrequency reports `frequency`, for every thread, until the counter is set again
// or UseSteadyPerformanceCounter is called. A program that renders offline installs it before it
// creates the objects that read the frequency, and moves it on as its stream time advances.
// This is the same settable counter that tests use (win_testing.h).
void SetVirtualPerformanceCounter(LONGLONG ticks, LONGLONG frequency);
// Back to the steady clock.
void UseSteadyPerformanceCounter();

// The number of live windows (this table's and every other layer's), for leak checks in tests.
int LiveWindowCountForTesting();

// Windows that another layer implements (the dialog layer's dialogs and controls). They take their
// handles from the same counter as the hidden windows, so a handle names one window whatever layer
// made it, and IsWindow, GetClientRect and DestroyWindow above answer for them through this
// interface. The implementing layer keeps the object alive until it unregisters the handle; the
// calls are made without the table's lock held, so an implementation may call back in here.
class IWindowImpl {
public:
    virtual void GetClientSize(LONG* pnWidth, LONG* pnHeight) = 0;
    // DestroyWindow on the handle: the implementation tears the window down and unregisters it.
    virtual void Destroy() = 0;

protected:
    ~IWindowImpl() = default;
};

// A new handle for pImpl (never null).
HWND RegisterWindowImpl(IWindowImpl* pImpl);
// Forgets the handle; it is never handed out again.
void UnregisterWindowImpl(HWND hWnd);
// The implementation behind hWnd, or null for a hidden window, a dead or unknown handle.
IWindowImpl* FindWindowImpl(HWND hWnd);

// ShellExecuteW: only the verb "open" on an http(s) address is known here. It starts the
// desktop's opener (`xdg-open`) with the address as its one argument, directly, never through a
// shell, and does not wait for it. Returns a value above 32 on success, else an error code as
// the shell gives it: SE_ERR_NOASSOC for another verb, SE_ERR_FNF for a null or empty
// file, or one that is not an http or https address; SE_ERR_ACCESSDENIED when no desktop is
// running (neither DISPLAY nor WAYLAND_DISPLAY is set), so nothing starts that could take over a
// terminal; SE_ERR_FNF when the opener cannot be started. The owner window, parameters,
// directory and show state are accepted and not used.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWDEFAULT = 10;
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);
#endif
