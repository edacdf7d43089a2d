// Version resources, read from a module's file without loading the module.
//
// A module carries its version resource as text in an ELF section of its own, named by
// ORVALEN_VERSION_SECTION, so that a tool can read it from the file with nothing of the module's
// code run and no symbol exported for it. The text is UTF-8, one item per line, "path=value",
// where the path is what VerQueryValueW is asked for:
//
//   ORVALEN-VERSIONINFO 1                               first line, always
//   FILEVERSION=1.3.0.0                                 the fixed part ("\"), four numbers each
//   PRODUCTVERSION=1.3.0.0
//   FILEOS=VOS__WINDOWS32                               or VOS_UNKNOWN
//   FILETYPE=VFT_DLL                                    or VFT_APP, VFT_UNKNOWN
//   \VarFileInfo\Translation=040904b0                   language and code page, hex
//   \StringFileInfo\040904b0\FileDescription=Orvalen Filter
//   ...                                                 one line per string of the table
//
// The section's text may end with null bytes. GetFileVersionInfoW turns it into a block in the
// platform's shape: the fixed part as VS_FIXEDFILEINFO, the translation as two WORDs, and each
// string as a null-terminated wide string that VerQueryValueW points into.
//
// Threads: any; nothing is shared.
#pragma once

#include <string>

#include "platform/win/module.h"

#define ORVALEN_VERSION_SECTION ".orvalen_version"

#ifdef _WIN32
// The system's version resources (version.dll); a module's version is its VERSIONINFO resource.
#include <windows.h>
#else

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_UNKNOWN = 0x00000000;
inline constexpr DWORD VOS__WINDOWS32 = 0x00000004;
inline constexpr DWORD VFT_UNKNOWN = 0x00000000;
inline constexpr DWORD VFT_APP = 0x00000001;
inline constexpr DWORD VFT_DLL = 0x00000002;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The version text of the module file at path (UTF-8). False, with the reason in *pError, when the
// file cannot be read, is not an ELF file, or has no well-formed version section.
bool ReadVersionText(const std::string& path, std::string* pText, std::string* pError);

// The size of the block GetFileVersionInfoW makes for the file, or 0 (last error:
// ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT for a file that is no module or whose version text is
// malformed, ERROR_RESOURCE_TYPE_NOT_FOUND for a module without one). lpdwHandle, when given, is
// set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, DWORD* lpdwHandle);
// Fills lpData (dwLen bytes, at least the size above) with the block. FALSE with the errors of
// GetFileVersionInfoSizeW, or ERROR_INSUFFICIENT_BUFFER when dwLen is too small.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Looks a path up in a block: "\" gives the VS_FIXEDFILEINFO (size in bytes),
// "\VarFileInfo\Translation" the two WORDs language and code page (4 bytes), "\StringFileInfo\040904b0\Name"
// the string (size in characters with the null). Paths compare without regard to case. FALSE when the path is
// not in the block.
BOOL VerQueryValueW(const void* pBlock, LPCWSTR lpSubBlock, void** lplpBuffer, UINT* puLen);
#endif
