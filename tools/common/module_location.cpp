#include "tools/common/module_location.h"

#include <cstdlib>

namespace orvalen_tools {

std::vector<std::filesystem::path> ModuleCandidates()
{
    // ORVALEN_MODULE names the module to load instead (a build of one's own, or a program that
    // runs the mix in its own process, such as the tests, which do not live beside the module).
    if (const char* module = std::getenv("ORVALEN_MODULE"); module != nullptr && *module != '\0')
        return {std::filesystem::path(module)};
    std::error_code ec;
    const std::filesystem::path tool = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = tool.parent_path();
    return {(dir / ".." / "module" / "Orvalen.so").lexically_normal(),
            (dir / ".." / "lib" / "orvalen" / "Orvalen.so").lexically_normal()};
}

std::optional<std::filesystem::path> FirstModuleCandidate(std::string* pLookedFor)
{
    pLookedFor->clear();
    for (const std::filesystem::path& candidate : ModuleCandidates()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        *pLookedFor += (pLookedFor->empty() ? "" : " or ") + candidate.string();
    }
    return std::nullopt;
}

}  // namespace orvalen_tools
