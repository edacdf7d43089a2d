#include "platform/com/hresult.h"

#include <cstdio>

#include "platform/com/win32_errors.h"

namespace {

struct HResultEntry {
    HRESULT hr;
    const char* name;
    const char* meaning;
};

#define ORVALEN_HRESULT_ENTRY(name, value, meaning) \
    {static_cast<HRESULT>(static_cast<std::uint32_t>(value)), #name, meaning},
constexpr HResultEntry kEntries[] = {ORVALEN_HRESULT_TABLE(ORVALEN_HRESULT_ENTRY)};
#undef ORVALEN_HRESULT_ENTRY

// Win32 codes as HResultFromWin32 wraps them, named after the wrapping.
#define ORVALEN_WIN32_ENTRY(name, value, meaning) \
    {HResultFromWin32(value), "HRESULT_FROM_WIN32(" #name ")", meaning},
constexpr HResultEntry kWin32Entries[] = {ORVALEN_WIN32_ERROR_TABLE(ORVALEN_WIN32_ENTRY)};
#undef ORVALEN_WIN32_ENTRY

const HResultEntry* Find(HRESULT hr)
{
    for (const HResultEntry& e : kEntries)
        if (e.hr == hr) return &e;
    // A code of the main table (E_ACCESSDENIED is the wrapped ERROR_ACCESS_DENIED) keeps its name.
    for (const HResultEntry& e : kWin32Entries)
        if (e.hr == hr && hr != S_OK) return &e;
    return nullptr;
}

}  // namespace

std::string HResultName(HRESULT hr)
{
    char hex[16];
    (void)std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    const HResultEntry* e = Find(hr);
    if (e == nullptr) return hex;
    return std::string(e->name) + " (" + hex + ")";
}

const char* HResultMeaning(HRESULT hr)
{
    const HResultEntry* e = Find(hr);
    return e != nullptr ? e->meaning : "unknown result code";
}
