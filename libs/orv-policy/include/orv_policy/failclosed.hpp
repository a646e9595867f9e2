// What the manager needs when the policy file cannot be trusted: the marker
// `policy.failclosed` that demands fail-closed handling, the last-good copy
// `policy-lastgood.json` in the data folder, the strict policy, and the merge
// of the last known policy with it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/error.hpp"
#include "orv_policy/model.hpp"

namespace orv_policy::failclosed {

using model::AdminPolicy;

// Beside the policy file; a Windows drive path keeps its backslashes.
std::filesystem::path policy_marker_path(const std::filesystem::path& policy_file);

// Links are not followed; a failure other than not-found counts as present.
bool marker_exists(const std::filesystem::path& policy_file);

// Owner-only, through the atomic writer.
std::expected<void, orv_core::error::Error> write_cache(const std::filesystem::path& path,
                                                        const AdminPolicy& policy);
void remove_cache(const std::filesystem::path& path);

// The stored "policy" member (object or array), or nothing. Only a regular
// file, not a link, of at most the policy size limit is read.
std::optional<orv_core::Json> read_cache_policy(const std::filesystem::path& path);

// Retention at least 90 days, and every risky area off.
AdminPolicy strict_policy(std::uint32_t days);

// The candidate with every risky area forced off, what it restricted further
// kept; without a candidate the strict policy.
AdminPolicy merge_with_strict(std::optional<AdminPolicy> candidate);

// Preset keys in order, then the guard's and the diagnostics level.
std::vector<std::string> locked_keys(const AdminPolicy& policy);

}  // namespace orv_policy::failclosed
