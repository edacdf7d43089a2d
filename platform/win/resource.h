// Module resources: dialogs, strings and bitmaps addressed by type and number, found through the
// handle of the module that carries them.
//
// A module hands its resource table to RegisterModuleResources: an array of RESOURCE_ENTRY, each
// naming a type (kRtDialog, kRtString, kRtBitmap), a number and the bytes. The table and the bytes
// must outlive the registration; nothing is copied. A string resource is one entry of type
// RT_STRING whose bytes are the characters of one wide string (without the terminating null).
// Resources are addressed by number only (MAKEINTRESOURCEW).
//
// Threads: any thread; one lock inside guards the table of registered modules.
#pragma once

#include <cstdint>

#include "platform/com/types.h"
#include "platform/win/win.h"

inline LPCWSTR MAKEINTRESOURCEW(WORD id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR p)
{
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

inline constexpr WORD kRtBitmap = 2;
inline constexpr WORD kRtDialog = 5;
inline constexpr WORD kRtString = 6;
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);

struct RESOURCE_ENTRY {
    WORD wType;
    WORD wId;
    const void* pData;
    DWORD cbData;
};

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

BOOL RegisterModuleResources(HMODULE hModule, const RESOURCE_ENTRY* pEntries, UINT nEntries);
void UnregisterModuleResources(HMODULE hModule);

// Null when the module has no such resource.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Copies string uID into lpBuffer (at most cchBufferMax - 1 characters and a null) and returns the
// characters copied; 0 when there is no such string or the buffer is unusable.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
