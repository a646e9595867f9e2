// Xshell session files (.xsh, INI-style, one per session, in session folders
// or an .xts export) into SSH and serial servers, with jump hosts named by
// session path or label wired once every file is read.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/input.hpp"

namespace orv_store::portability::sources::xshell {

// Section (upper case) to key (as written) to value, keys and values trimmed.
using IniFile = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

IniFile read_ini(std::string_view text);

// The value, or "" when the section or the key is missing.
std::string get(const IniFile& file, std::string_view section, std::string_view key);

// Never fails: every problem is a warning.
ParsedSource parse(const SourceFiles& files);

}  // namespace orv_store::portability::sources::xshell
