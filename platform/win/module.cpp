#include "platform/win/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <mutex>
#include <span>
#include <unordered_map>

#include "platform/com/text.h"

HINSTANCE g_hInst = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

std::mutex s_csResources;
// Registered tables by module handle; guarded by s_csResources.
std::unordered_map<HMODULE, std::span<const RESOURCE_ENTRY>> s_resources;

bool IsNumber(LPCWSTR p, WORD n)
{
    return IS_INTRESOURCE(p) && p == MAKEINTRESOURCEW(n);
}

}  // namespace

BOOL RegisterModuleResources(HMODULE hModule, const RESOURCE_ENTRY* pEntries, UINT nEntries)
{
    if (pEntries == nullptr && nEntries != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(s_csResources);
    s_resources.insert_or_assign(hModule, std::span<const RESOURCE_ENTRY>(pEntries, nEntries));
    return TRUE;
}

void UnregisterModuleResources(HMODULE hModule)
{
    std::lock_guard lock(s_csResources);
    s_resources.erase(hModule);
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    std::span<const RESOURCE_ENTRY> table;
    {
        std::lock_guard lock(s_csResources);
        const auto it = s_resources.find(hModule);
        if (it == s_resources.end()) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        table = it->second;
    }
    bool bTypeSeen = false;
    for (const RESOURCE_ENTRY& entry : table) {
        if (!IsNumber(lpType, entry.wType)) continue;
        bTypeSeen = true;
        if (IsNumber(lpName, entry.wId)) return reinterpret_cast<HRSRC>(const_cast<RESOURCE_ENTRY*>(&entry));
    }
    SetLastError(bTypeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE /*hModule*/, HRSRC hResInfo)
{
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return const_cast<void*>(reinterpret_cast<const RESOURCE_ENTRY*>(hResInfo)->pData);
}

LPVOID LockResource(HGLOBAL hResData)
{
    return hResData;
}

DWORD SizeofResource(HMODULE /*hModule*/, HRSRC hResInfo)
{
    return hResInfo ? reinterpret_cast<const RESOURCE_ENTRY*>(hResInfo)->cbData : 0;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (lpBuffer == nullptr || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (uID > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    HRSRC hRes = FindResourceW(hInstance, MAKEINTRESOURCEW(static_cast<WORD>(uID)), RT_STRING);
    if (hRes == nullptr) return 0;
    const auto* pText = static_cast<const wchar_t*>(LockResource(LoadResource(hInstance, hRes)));
    const int nLength = static_cast<int>(SizeofResource(hInstance, hRes) / sizeof(wchar_t));
    if (cchBufferMax == 0) {
        *reinterpret_cast<LPCWSTR*>(lpBuffer) = pText;
        return nLength;
    }
    const int nCopied = std::min(nLength, cchBufferMax - 1);
    std::wmemcpy(lpBuffer, pText, static_cast<std::size_t>(nCopied));
    lpBuffer[nCopied] = L'\0';
    return nCopied;
}

std::string ModuleFilePath(HMODULE hModule)
{
    if (hModule == nullptr) {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return {};
        }
        return std::string(path, static_cast<std::size_t>(n));
    }
    link_map* pMap = nullptr;
    if (dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr || pMap->l_name == nullptr ||
        pMap->l_name[0] == '\0') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    char resolved[PATH_MAX];
    return realpath(pMap->l_name, resolved) ? std::string(resolved) : std::string(pMap->l_name);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string path = ModuleFilePath(hModule);
    if (path.empty()) return 0;
    const std::wstring wide = WideFromUtf8(path);
    if (wide.size() >= nSize) {
        std::wmemcpy(lpFilename, wide.data(), nSize - 1);
        lpFilename[nSize - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::wmemcpy(lpFilename, wide.data(), wide.size());
    lpFilename[wide.size()] = L'\0';
    return static_cast<DWORD>(wide.size());
}

BOOL DisableThreadLibraryCalls(HMODULE hModule)
{
    if (hModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
