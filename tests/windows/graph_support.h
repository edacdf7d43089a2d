// Helpers of the Windows integration programs: paths as the system names them, regsvr32 on the
// module, and pins of filters in the system's graph. Header-only; each program has one copy.
#pragma once
#include <string>

#include "platform/com/comptr.h"
#include "platform/media/interfaces.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace orvalen_windows_test {

// A path of the build tree as the system names it: Wine shows the Unix root as drive Z.
inline std::wstring SystemPath(const char* path)
{
    std::wstring out;
    if (path[0] == '/') out = L"Z:";
    for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return out;
}

inline const std::wstring& ModulePath()
{
    static const std::wstring path = SystemPath(ORVALEN_MODULE_FILE);
    return path;
}

// regsvr32 /s [/u] on the module: its exit code.
inline DWORD RunRegsvr32(bool bUnregister)
{
    std::wstring command = L"regsvr32.exe /s ";
    if (bUnregister) command += L"/u ";
    command += L"\"" + ModulePath() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return GetLastError() | 0x80000000u;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// The first pin of a filter in a direction that is not connected.
inline ComPtr<IPin> FreePin(IBaseFilter* pFilter, PIN_DIRECTION dir)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(pFilter->EnumPins(pins.ReleaseAndGetAddressOf()))) return {};
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) != S_OK) return {};
        PIN_DIRECTION d{};
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir &&
            pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) == VFW_E_NOT_CONNECTED)
            return pin;
    }
}

inline int CountPins(IBaseFilter* pFilter, PIN_DIRECTION dir)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(pFilter->EnumPins(pins.ReleaseAndGetAddressOf()))) return -1;
    int n = 0;
    for (ComPtr<IPin> pin; pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK;) {
        PIN_DIRECTION d{};
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) ++n;
    }
    return n;
}

// An in-process object of the system's COM, or null.
template <typename T>
ComPtr<T> Create(REFCLSID clsid, REFIID iid)
{
    ComPtr<T> object;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                                reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()))))
        return {};
    return object;
}

}  // namespace orvalen_windows_test
