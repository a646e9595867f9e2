// One-time copies of the vault file, and the conversion of a version-1 vault
// file to version 2 at start-up.
#pragma once

#include <expected>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "orv_core/jsonio.hpp"
#include "orv_vault/error.hpp"

namespace orv_vault::migration {

// Copies `source` byte for byte to a new file `backup` (mode 0600, like the
// vault file) and flushes it. Does nothing when the source does not exist or
// the backup already does: a backup is never replaced. A failed copy leaves no
// partial backup behind.
std::expected<void, orv_core::jsonio::IoError> backup_once(const std::filesystem::path& source,
                                                           const std::filesystem::path& backup);

// When `vault_path` holds a version-1 vault file, copies it once to
// "vault.v1.bak.json" beside it and rewrites it as version 2: the
// "credentials" array becomes "accounts", and each credential gets a new
// random id and keeps its former id as `aad`, so that its sealed fields still
// open. The number of accounts converted, or none when there was nothing to
// convert; any other content is left alone for the vault's own load to judge.
// On failure the vault file is unchanged.
std::expected<std::optional<std::size_t>, error::VaultError> migrate_v1(
    const std::filesystem::path& vault_path);

}  // namespace orv_vault::migration
