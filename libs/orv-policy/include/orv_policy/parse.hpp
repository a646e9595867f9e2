// Where the policy file lies, reading it safely, and the lenient parser that
// turns the document into the typed policy and its PolicyInfo. Only an
// unreadable or unsafe file, bad JSON, a top level that is not an object and
// a version other than 1 reject a document; every other bad member costs one
// warning naming its path and is ignored.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv_policy/model.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_policy::parse {

using model::AdminPolicy;
using model::PolicyInfo;

// A file of exactly this size is still read.
inline constexpr std::size_t kMaxPolicyBytes = 262'144;

struct ReadResult {
  std::optional<AdminPolicy> policy;
  PolicyInfo info;
  // The file or its folder could be changed by someone other than the
  // administrator: the manager then fails closed as with the marker.
  bool unsafe = false;
};

struct PolicyPaths {
  std::filesystem::path primary;
  std::filesystem::path legacy;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `platform` is "win32", "darwin" or anything else (the Linux rule).
std::filesystem::path policy_path(const EnvLookup& env, std::string_view platform, std::string_view name,
                                  std::string_view lower_name);
PolicyPaths policy_paths_for(const EnvLookup& env, std::string_view platform);
// The machine's pair: /etc/varnhelm/policy.json, then /etc/ornivale/. No
// variable moves them.
PolicyPaths policy_paths();

// Who may own the policy file and its folder.
struct FileRules {
  uid_t owner = 0;
};

// Opens the path (links followed) without blocking, checks the descriptor
// (a regular file of the owner, not writable by group or others, within the
// size limit, in a folder of the same kind) and reads at most one byte past
// the limit, so a file that grows or is swapped meanwhile is never read past it.
ReadResult load_policy_file(const std::filesystem::path& path, const FileRules& rules = {});

ReadResult parse_policy(std::string_view text, const std::string& display_path);
ReadResult parse_policy_value(const orv_core::Json& value, const std::string& display_path);

// At most 500 UTF-16 code units, never splitting a character.
std::string truncate_utf16(std::string_view text);

// The policy's presets and retention minimum laid over the settings; no
// policy gives them back unchanged.
orv_store::settings::AppSettings apply_policy(orv_store::settings::AppSettings settings,
                                              const AdminPolicy* policy);

}  // namespace orv_policy::parse
