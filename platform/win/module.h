// Modules and their resources: the handle an image is known by, its file path, and the resources
// it carries, addressed by type and number.
//
// A module handle (HMODULE, the same as HINSTANCE) is the handle our loader got when it loaded the
// module (the dlopen handle); null stands for the program itself. A loaded module learns its
// handle from its entry routine, which keeps it in g_hInst.
//
// Resources. On Windows the loader maps a module's resource section; here a module hands its
// resource table to RegisterModuleResources when its entry routine runs with process attach, and
// takes it back with UnregisterModuleResources at process detach. A table is data the module
// owns: an array of RESOURCE_ENTRY, each naming a type (kRtDialog, kRtString, kRtBitmap,
// kRtVersion ...), a number and the bytes; the entries are constants, built before any code runs. The table
// and the bytes must outlive the registration; nothing is copied. A string resource is one entry of type
// RT_STRING whose bytes are the characters of one wide string (without the terminating null) and whose number
// is the string's identifier. Resources are addressed by number only (MAKEINTRESOURCE); a name given as text
// is never found.
//
// Threads: every function may be called from any thread; one lock inside guards the table of
// registered modules. The resource bytes are read-only and read without the lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/win.h"

// The module handle this image was loaded with, kept by the entry routine on process attach
// (null in a program that is not a loaded module, or before the entry routine ran).
extern HINSTANCE g_hInst;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

#ifndef _WIN32  // the system's (winnt.h, winuser.h)
// Reasons the loader calls a module's entry routine with (the published values).
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// A resource's type or number in a pointer-sized slot, as the platform's MAKEINTRESOURCE makes it.
inline LPCWSTR MAKEINTRESOURCEW(WORD id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR p)
{
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

#endif

// Resource types (the published numbers), as numbers for tables and as the RT_ values the calls take.
inline constexpr WORD kRtBitmap = 2;
inline constexpr WORD kRtDialog = 5;
inline constexpr WORD kRtString = 6;
inline constexpr WORD kRtVersion = 16;
#ifndef _WIN32
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(16);
#endif

// One resource of a module's table.
struct RESOURCE_ENTRY {
    WORD wType;         // the type's number: kRtDialog, kRtString ... (the numbers RT_ values stand for)
    WORD wId;           // the resource's number
    const void* pData;  // its bytes, owned by the module
    DWORD cbData;       // their count
};

#ifndef _WIN32  // on Windows the resources are the image's own, compiled from an .rc file
struct HRSRC__;
using HRSRC = HRSRC__*;  // names one RESOURCE_ENTRY of a registered table
using HGLOBAL = void*;

// Makes the table the resources of hModule (null: the program), replacing any table registered
// for that handle before. FALSE with ERROR_INVALID_PARAMETER for a null table with a non-zero count.
BOOL RegisterModuleResources(HMODULE hModule, const RESOURCE_ENTRY* pEntries, UINT nEntries);
// Forgets the table of hModule; handles found in it before must not be used any more.
void UnregisterModuleResources(HMODULE hModule);

// The resource of the given number and type in hModule's table. Null, with
// ERROR_RESOURCE_DATA_NOT_FOUND when the module has no table, ERROR_RESOURCE_TYPE_NOT_FOUND when it
// has no resource of that type, ERROR_RESOURCE_NAME_NOT_FOUND when none of that number (or the name
// is text, not a number).
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The resource's bytes as a handle (null for a null hResInfo); LockResource gives their address.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
// The number of bytes of the resource, 0 for a null handle.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Copies string resource uID of hInstance into lpBuffer: at most cchBufferMax - 1 characters and a
// null; returns the number of characters copied (the string is cut short when it is longer).
// With cchBufferMax 0, stores the address of the read-only string (null-terminated here) in
// *(LPCWSTR*)lpBuffer and returns its length. Returns 0 when there is no such string (last error
// as FindResourceW sets it) or lpBuffer is null (ERROR_INVALID_PARAMETER).
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

#endif

// The file path of a loaded module (null: the program) as UTF-8; empty, with
// ERROR_MOD_NOT_FOUND, when the handle is not a loaded module.
std::string ModuleFilePath(HMODULE hModule);

#ifndef _WIN32
// Writes the module's full path into lpFilename: at most nSize - 1 characters and a null. Returns
// the number of characters written without the null; nSize when the path was cut short
// (ERROR_INSUFFICIENT_BUFFER); 0 on failure (ERROR_MOD_NOT_FOUND).
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Turns off thread attach and detach calls of the module's entry routine. Our loader never makes
// those calls, so this only records the request; TRUE for a non-null handle, FALSE with
// ERROR_INVALID_PARAMETER otherwise.
BOOL DisableThreadLibraryCalls(HMODULE hModule);
#endif
