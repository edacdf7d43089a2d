#include "platform/com/guid.h"

#include <cstdio>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false if any is not a hex digit.
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t* out)
{
    std::uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int h = HexValue(text[pos + static_cast<std::size_t>(i)]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<std::uint64_t>(h);
    }
    *out = v;
    return true;
}

}  // namespace

std::string GuidToString(REFGUID g)
{
    char buf[40];
    (void)std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                        static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                        g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::wstring GuidToWString(REFGUID guid)
{
    const std::string s = GuidToString(guid);
    return {s.begin(), s.end()};
}

std::optional<GUID> GuidFromString(std::string_view t)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return std::nullopt;
    GUID g{};
    std::uint64_t v = 0;
    if (!ReadHex(t, 1, 8, &v)) return std::nullopt;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(t, 10, 4, &v)) return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(t, 15, 4, &v)) return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(t, kBytePos[i], 2, &v)) return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

#ifndef _WIN32
int StringFromGUID2(REFGUID guid, wchar_t* buffer, int cchMax)
{
    if (buffer == nullptr || cchMax < 39) return 0;
    const std::string s = GuidToString(guid);
    for (std::size_t i = 0; i < s.size(); ++i) buffer[i] = static_cast<wchar_t>(s[i]);
    buffer[s.size()] = L'\0';
    return static_cast<int>(s.size() + 1);
}

HRESULT CLSIDFromString(const wchar_t* psz, CLSID* pclsid)
{
    if (psz == nullptr || pclsid == nullptr) return E_POINTER;
    // The braced form is plain ASCII: narrow it, refusing anything wider, and parse that. One
    // character past the form is enough to tell a longer text from an exact one.
    std::string narrow;
    for (const wchar_t* p = psz; *p != L'\0' && narrow.size() <= 38; ++p) {
        if (*p < 0x20 || *p > 0x7E) return CO_E_CLASSSTRING;
        narrow.push_back(static_cast<char>(*p));
    }
    const std::optional<GUID> guid = GuidFromString(narrow);
    if (!guid) return CO_E_CLASSSTRING;
    *pclsid = *guid;
    return S_OK;
}
#endif

std::size_t GuidHash::operator()(const GUID& g) const noexcept
{
    // FNV-1a over the 16 bytes in field order.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t octet) {
        h ^= octet;
        h *= 1099511628211ull;
    };
    for (int i = 0; i < 4; ++i) mix((g.Data1 >> (8 * i)) & 0xFF);
    for (int i = 0; i < 2; ++i) mix((g.Data2 >> (8 * i)) & 0xFF);
    for (int i = 0; i < 2; ++i) mix((g.Data3 >> (8 * i)) & 0xFF);
    for (std::uint8_t b : g.Data4) mix(b);
    return static_cast<std::size_t>(h);
}
