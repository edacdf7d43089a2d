// Where a tool finds the Orvalen module when its classes are not registered: the path in
// ORVALEN_MODULE when that is set (and nowhere else), else beside the tool's own executable:
//   <tool folder>/../module/Orvalen.so       the build tree (build/tools/orvalen-mix)
//   <tool folder>/../lib/orvalen/Orvalen.so  an install (PREFIX/bin/orvalen-mix)
// in that order. The paths are candidates: the caller checks which exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen_tools {

std::vector<std::filesystem::path> ModuleCandidates();

// The first candidate that is a file; none when no candidate is, and then *pLookedFor names them
// all, joined by " or ", for the tool's message.
std::optional<std::filesystem::path> FirstModuleCandidate(std::string* pLookedFor);

}  // namespace orvalen_tools
