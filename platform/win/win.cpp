#include "platform/win/win.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/com/text.h"
#include "platform/win/performance_counter.h"
#include "platform/win/win_testing.h"

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

struct WindowRecord {
    DWORD dwStyle;
    DWORD dwExStyle;
    LONG nClientWidth;
    LONG nClientHeight;
    IWindowImpl* pImpl;  // another layer's window, or null for a hidden window of this table
};

// The window table. s_nNextHandle only grows, so a destroyed handle is never reused.
std::mutex s_csWindows;
std::unordered_map<std::uintptr_t, WindowRecord> s_windows;  // guarded by s_csWindows
std::uintptr_t s_nNextHandle = 0;                            // guarded by s_csWindows; 0: not started

// Each loaded image (the program, every module) carries its own copy of this table, and windows
// of one are handed to another (a property frame's window to a page from a module). So that a
// handle names one window in the whole process, each copy numbers its windows from a base of its
// own: the high 32 bits are made from where this copy's table lives, the low ones count.
std::uintptr_t NextHandle()
{
    if (s_nNextHandle == 0) {
        const auto at = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&s_nNextHandle));
        const std::uint64_t prefix = ((at * 0x9E3779B97F4A7C15ull) >> 32) | 1u;  // never 0
        s_nNextHandle = static_cast<std::uintptr_t>(prefix << 32) + 0x10;
    }
    const std::uintptr_t handle = s_nNextHandle;
    s_nNextHandle += 0x10;
    return handle;
}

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

// The performance counter: a set counter (performance_counter.h) replaces the steady clock.
constexpr LONGLONG kSteadyFrequency = 1'000'000'000;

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
    const std::uintptr_t handle = NextHandle();
    s_windows.emplace(handle,
                      WindowRecord{dwStyle, dwExStyle, SizeOrZero(nWidth), SizeOrZero(nHeight), nullptr});
    return reinterpret_cast<HWND>(handle);
}

BOOL DestroyWindow(HWND hWnd)
{
    if (IWindowImpl* pImpl = FindWindowImpl(hWnd)) {
        pImpl->Destroy();
        return TRUE;
    }
    std::lock_guard lock(s_csWindows);
    if (s_windows.erase(reinterpret_cast<std::uintptr_t>(hWnd)) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HWND RegisterWindowImpl(IWindowImpl* pImpl)
{
    std::lock_guard lock(s_csWindows);
    const std::uintptr_t handle = NextHandle();
    s_windows.emplace(handle, WindowRecord{0, 0, 0, 0, pImpl});
    return reinterpret_cast<HWND>(handle);
}

void UnregisterWindowImpl(HWND hWnd)
{
    std::lock_guard lock(s_csWindows);
    s_windows.erase(reinterpret_cast<std::uintptr_t>(hWnd));
}

IWindowImpl* FindWindowImpl(HWND hWnd)
{
    std::lock_guard lock(s_csWindows);
    const auto it = s_windows.find(reinterpret_cast<std::uintptr_t>(hWnd));
    return it == s_windows.end() ? nullptr : it->second.pImpl;
}

BOOL IsWindow(HWND hWnd)
{
    std::lock_guard lock(s_csWindows);
    return s_windows.count(reinterpret_cast<std::uintptr_t>(hWnd)) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hWnd, RECT* lpRect)
{
    if (IWindowImpl* pImpl = FindWindowImpl(hWnd)) {
        if (!lpRect) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        LONG nWidth = 0;
        LONG nHeight = 0;
        pImpl->GetClientSize(&nWidth, &nHeight);
        *lpRect = RECT{0, 0, nWidth, nHeight};
        return TRUE;
    }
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
    const orvalen::win::counter::Reading counter = orvalen::win::counter::Read();
    lpFrequency->QuadPart = counter.bSet ? counter.liFrequency : kSteadyFrequency;
    return lpFrequency->QuadPart > 0 ? TRUE : FALSE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const orvalen::win::counter::Reading counter = orvalen::win::counter::Read();
    if (counter.bFails) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (counter.bSet) {
        lpPerformanceCount->QuadPart = counter.liTicks;
    } else {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        lpPerformanceCount->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    }
    return TRUE;
}

void SetPerformanceCounterForTesting(LONGLONG ticks, LONGLONG frequency)
{
    orvalen::win::counter::Set(ticks, frequency);
}

void SetVirtualPerformanceCounter(LONGLONG ticks, LONGLONG frequency)
{
    orvalen::win::counter::Set(ticks, frequency);
}

void UseSteadyPerformanceCounter()
{
    orvalen::win::counter::UseSteady();
}

void AdvancePerformanceCounterForTesting(LONGLONG ticks)
{
    orvalen::win::counter::Advance(ticks);
}

void SetPerformanceCounterFailsForTesting(bool fail)
{
    orvalen::win::counter::SetFails(fail);
}

void ResetPerformanceCounterForTesting()
{
    orvalen::win::counter::UseSteady();
    orvalen::win::counter::SetFails(false);
}

namespace {

std::mutex s_csOpener;
std::string s_strOpenerForTesting;  // guarded by s_csOpener; empty: the desktop's xdg-open

bool IsWebAddress(std::wstring_view address)
{
    return address.starts_with(L"http://") || address.starts_with(L"https://");
}

HINSTANCE ShellResult(int code)
{
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
}

}  // namespace

HINSTANCE ShellExecuteW(HWND /*hwnd*/, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR /*lpParameters*/,
                        LPCWSTR /*lpDirectory*/, INT /*nShowCmd*/)
{
    if (lpOperation && std::wstring_view(lpOperation) != L"open") return ShellResult(SE_ERR_NOASSOC);
    if (!lpFile || !IsWebAddress(lpFile)) return ShellResult(SE_ERR_FNF);

    std::string program;
    {
        std::lock_guard lock(s_csOpener);
        program = s_strOpenerForTesting;
    }
    const bool bTesting = !program.empty();
    if (!bTesting) {
        // Without a desktop xdg-open falls back to a text browser in the terminal: refuse instead.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            return ShellResult(SE_ERR_ACCESSDENIED);
        program = "xdg-open";
    }
    const std::string address = Utf8FromWide(lpFile);

    // The opener's output goes nowhere; its exit status is collected by a thread of its own so
    // that no zombie is left, however long the opener takes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 1, 0);
    std::string arg0 = program;
    std::string arg1 = address;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int error = bTesting ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ)
                               : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return ShellResult(SE_ERR_FNF);
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ShellResult(42);
}

void SetShellOpenerForTesting(const char* pszProgram)
{
    std::lock_guard lock(s_csOpener);
    s_strOpenerForTesting = pszProgram ? pszProgram : "";
}
