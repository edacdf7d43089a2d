// The module services on Windows: the image's handle and its path. Resources are the image's
// own (compiled from an .rc file) and are read through the system's calls.
#include <string>

#include "platform/com/text.h"
#include "platform/win/module.h"

HINSTANCE g_hInst = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

std::string ModuleFilePath(HMODULE hModule)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(hModule, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8FromWide(path);
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}
