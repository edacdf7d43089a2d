// GUID: a 128-bit identifier of a class, an interface, a media type or a format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

#ifdef _WIN32
// GUID, IID, CLSID, their references, GUID_NULL and operator== are the system's.
#include <windows.h>
#else
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = GUID_NULL;

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
#endif

// The braced registry form "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", upper-case hex.
std::string GuidToString(REFGUID guid);
std::wstring GuidToWString(REFGUID guid);

// Parses exactly the braced form (either case of hex); anything else gives nullopt.
std::optional<GUID> GuidFromString(std::string_view text);

#ifndef _WIN32  // the system's come from ole32
// StringFromGUID2 / CLSIDFromString in the Windows shape, for code that speaks in OLECHAR buffers.
// StringFromGUID2 returns the number of characters written including the terminator, or 0 when
// the buffer holds fewer than 39.
int StringFromGUID2(REFGUID guid, wchar_t* buffer, int cchMax);
// Parses the braced form from a null-terminated wide string. S_OK and *pclsid set, or
// CO_E_CLASSSTRING for any other text (*pclsid untouched); E_POINTER for a null argument.
[[nodiscard]] HRESULT CLSIDFromString(const wchar_t* psz, CLSID* pclsid);
#endif

struct GuidHash {
    std::size_t operator()(const GUID& g) const noexcept;
};

template <>
struct std::hash<GUID> : GuidHash {
};
