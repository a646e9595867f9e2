// WinSCP's saved sessions, from WinSCP.ini or the saved-sessions store, into
// SSH servers with key accounts and tunnel hosts as jump hosts. No password
// or other secret is read.
#pragma once

#include <string_view>
#include <vector>

#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/registry.hpp"

namespace orv_store::portability::sources::winscp {

// The [Sessions\NAME] sections of the INI text, in order, values raw.
std::vector<registry::RegistrySession> read_ini(std::string_view text);

// Never fails: every problem is a warning.
ParsedSource parse(std::string_view text);
ParsedSource parse_registry(const std::vector<registry::RegistrySession>& sessions);

}  // namespace orv_store::portability::sources::winscp
