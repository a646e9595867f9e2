// FileZilla's site manager file: SFTP sites into SSH servers in their
// folders, with key accounts and, only when asked for, password accounts.
#pragma once

#include <string_view>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::filezilla {

// Never fails: a file that can't be read gives its warning and no servers.
// Saved passwords reach the vault section only with `include_passwords`.
ParsedSource parse(std::string_view text, bool include_passwords);

}  // namespace orv_store::portability::sources::filezilla
