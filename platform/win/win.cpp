#include "platform/win/win.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/win/win_testing.h"

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

struct WindowRecord {
    DWORD dwStyle;
    DWORD dwExStyle;
    LONG nClientWidth;
    LONG nClientHeight;
};

// The window table. s_nNextHandle only grows, so a destroyed handle is never reused.
std::mutex s_csWindows;
std::unordered_map<std::uintptr_t, WindowRecord> s_windows;  // guarded by s_csWindows
std::uintptr_t s_nNextHandle = 0x10;                         // guarded by s_csWindows
std::atomic<DWORD> s_dwCreateWindowError{0};

bool EqualsNoCase(LPCWSTR a, std::wstring_view b)
{
    if (!a) return false;
    std::size_t i = 0;
    for (; a[i] != 0; ++i)
        if (i >= b.size() || std::towupper(a[i]) != std::towupper(b[i])) return false;
    return i == b.size();
}

LONG SizeOrZero(int n)
{
    return (n == CW_USEDEFAULT || n < 0) ? 0 : n;
}

// The performance counter: the test clock replaces the steady clock while s_bTestClock is set.
std::atomic<bool> s_bTestClock{false};
std::atomic<LARGE_INTEGER> s_liTestTicks{0};
std::atomic<LARGE_INTEGER> s_liTestFrequency{0};
std::atomic<bool> s_bCounterFails{false};
constexpr LARGE_INTEGER kSteadyFrequency = 1'000'000'000;

}  // namespace

DWORD GetLastError()
{
    return t_dwLastError;
}
void SetLastError(DWORD dwErrCode)
{
    t_dwLastError = dwErrCode;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR /*lpWindowName*/, DWORD dwStyle, int /*X*/,
                     int /*Y*/, int nWidth, int nHeight, HWND hWndParent, HMENU /*hMenu*/,
                     HINSTANCE /*hInstance*/, LPVOID /*lpParam*/)
{
    if (const DWORD error = s_dwCreateWindowError.load()) {
        SetLastError(error);
        return nullptr;
    }
    if (!EqualsNoCase(lpClassName, L"STATIC")) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if ((dwStyle & WS_CHILD) && !hWndParent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (hWndParent && !IsWindow(hWndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(s_csWindows);
    const std::uintptr_t handle = s_nNextHandle;
    s_nNextHandle += 0x10;
    s_windows.emplace(handle, WindowRecord{dwStyle, dwExStyle, SizeOrZero(nWidth), SizeOrZero(nHeight)});
    return reinterpret_cast<HWND>(handle);
}

BOOL DestroyWindow(HWND hWnd)
{
    std::lock_guard lock(s_csWindows);
    if (s_windows.erase(reinterpret_cast<std::uintptr_t>(hWnd)) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL IsWindow(HWND hWnd)
{
    std::lock_guard lock(s_csWindows);
    return s_windows.count(reinterpret_cast<std::uintptr_t>(hWnd)) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hWnd, RECT* lpRect)
{
    std::lock_guard lock(s_csWindows);
    const auto it = s_windows.find(reinterpret_cast<std::uintptr_t>(hWnd));
    if (it == s_windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = RECT{0, 0, it->second.nClientWidth, it->second.nClientHeight};
    return TRUE;
}

int LiveWindowCountForTesting()
{
    std::lock_guard lock(s_csWindows);
    return static_cast<int>(s_windows.size());
}

void SetCreateWindowFailsForTesting(DWORD error)
{
    s_dwCreateWindowError.store(error);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFrequency = s_bTestClock.load() ? s_liTestFrequency.load() : kSteadyFrequency;
    return *lpFrequency > 0 ? TRUE : FALSE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (s_bCounterFails.load()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (s_bTestClock.load()) {
        *lpPerformanceCount = s_liTestTicks.load();
    } else {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        *lpPerformanceCount = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    }
    return TRUE;
}

void SetPerformanceCounterForTesting(LARGE_INTEGER ticks, LARGE_INTEGER frequency)
{
    s_liTestTicks.store(ticks);
    s_liTestFrequency.store(frequency);
    s_bTestClock.store(true);
}

void SetVirtualPerformanceCounter(LARGE_INTEGER ticks, LARGE_INTEGER frequency)
{
    SetPerformanceCounterForTesting(ticks, frequency);
}

void UseSteadyPerformanceCounter()
{
    s_bTestClock.store(false);
    s_liTestTicks.store(0);
    s_liTestFrequency.store(0);
}

void AdvancePerformanceCounterForTesting(LARGE_INTEGER ticks)
{
    s_liTestTicks.fetch_add(ticks);
}

void SetPerformanceCounterFailsForTesting(bool fail)
{
    s_bCounterFails.store(fail);
}

void ResetPerformanceCounterForTesting()
{
    s_bTestClock.store(false);
    s_bCounterFails.store(false);
    s_liTestTicks.store(0);
    s_liTestFrequency.store(0);
}
