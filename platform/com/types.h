// Fixed-width integer types and the Windows type names that the mixer and the platform speak in.
#pragma once

#include <cstdint>

#ifdef _WIN32
// The system's own types and constants.
#include <windows.h>
#else
// The calling convention of every COM method and entry point. The platform's is __stdcall on
// 32-bit x86; here it is the compiler's default. Declaring it on each method and override keeps
// the code above the platform the same text on every target.
#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
// A 64-bit count as the platform passes it: the whole value in QuadPart, its halves in u.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using BOOL = std::int32_t;           // 32-bit, any non-zero value is true and is stored as given
using FLOAT = float;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
using SIZE_T = std::size_t;

using LONG_PTR = std::intptr_t;  // pointer-sized integers (event parameters, cookies)
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;

using WCHAR = wchar_t;
using TCHAR = wchar_t;  // the project is built as if for Unicode: TEXT strings are wide
using LPCTSTR = const TCHAR*;
using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// A wait with no time limit.
#define INFINITE 0xFFFFFFFF

// A rectangle in pixels: left and top inside, right and bottom just outside.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
#endif
