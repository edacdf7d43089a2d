#include "platform/win/resource.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>

namespace {

std::mutex s_csResources;
std::unordered_map<HMODULE, std::span<const RESOURCE_ENTRY>> s_modules;  // guarded by s_csResources

WORD IdOf(LPCWSTR p)
{
    return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

BOOL RegisterModuleResources(HMODULE hModule, const RESOURCE_ENTRY* pEntries, UINT nEntries)
{
    if (!pEntries && nEntries) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(s_csResources);
    s_modules[hModule] = std::span<const RESOURCE_ENTRY>(pEntries, nEntries);
    return TRUE;
}

void UnregisterModuleResources(HMODULE hModule)
{
    std::lock_guard lock(s_csResources);
    s_modules.erase(hModule);
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    if (!IS_INTRESOURCE(lpName) || !IS_INTRESOURCE(lpType)) return nullptr;
    std::lock_guard lock(s_csResources);
    const auto it = s_modules.find(hModule);
    if (it == s_modules.end()) return nullptr;
    for (const RESOURCE_ENTRY& r : it->second)
        if (r.wType == IdOf(lpType) && r.wId == IdOf(lpName))
            return reinterpret_cast<HRSRC>(const_cast<RESOURCE_ENTRY*>(&r));
    return nullptr;
}

HGLOBAL LoadResource(HMODULE /*hModule*/, HRSRC hResInfo)
{
    return hResInfo ? const_cast<void*>(reinterpret_cast<const RESOURCE_ENTRY*>(hResInfo)->pData) : nullptr;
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
    if (!lpBuffer || cchBufferMax <= 0) return 0;
    lpBuffer[0] = 0;
    const HRSRC hRes = FindResourceW(hInstance, MAKEINTRESOURCEW(static_cast<WORD>(uID)), RT_STRING);
    if (!hRes) return 0;
    const auto* entry = reinterpret_cast<const RESOURCE_ENTRY*>(hRes);
    const int n = std::min(static_cast<int>(entry->cbData / sizeof(WCHAR)), cchBufferMax - 1);
    std::memcpy(lpBuffer, entry->pData, static_cast<std::size_t>(n) * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return n;
}
