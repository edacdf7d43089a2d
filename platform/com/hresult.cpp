#include "platform/com/hresult.h"

#include <cstdio>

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

const HResultEntry* Find(HRESULT hr)
{
    for (const HResultEntry& e : kEntries)
        if (e.hr == hr) return &e;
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
