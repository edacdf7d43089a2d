// The registry file parser against any text: a text is either refused with a sentence naming
// the line, or read into a document whose written form reads back to the same document (the
// written form of the second reading equals that of the first).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cb)
{
    const std::string_view text(reinterpret_cast<const char*>(pData), cb);
    CRegistryDocument doc;
    std::string error;
    if (!ParseRegistryText(text, &doc, &error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const std::string written = FormatRegistryText(doc);
    CRegistryDocument again;
    if (!ParseRegistryText(written, &again, &error)) std::abort();
    if (FormatRegistryText(again) != written) std::abort();
    return 0;
}
