// The checks made on a request and its targets before a batch run starts:
// the policy's batch rules and the production confirmation, what goes to the
// guard, the full-screen programs a command would start, and logins that
// would need a second factor. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/ssh/secrets.hpp"
#include "orv_policy/model.hpp"
#include "orv_store/servers.hpp"

namespace orv_api::batch {

struct Target;

// The rendered refusal, or nothing when the run may go ahead.
std::optional<std::string> check_run_rules(const orv_policy::model::BatchPolicy& rules, std::size_t targets,
                                           std::size_t prod, std::optional<std::int64_t> confirm_count);

// Targets whose environment is exactly "prod", skipped ones included.
std::size_t prod_count(const std::vector<Target>& targets);

struct GuardItems {
  std::vector<std::size_t> rows;                              // row index of each item
  std::vector<std::pair<std::string, std::string>> items;     // (server id, command)
};
// The targets that will connect.
GuardItems guard_items(const std::vector<Target>& targets);

// The full-screen or interactive programs that the text starts, each once.
std::vector<std::string> screen_commands(std::string_view text);

// Whether the login would need input beyond what is stored.
bool needs_second_factor(const orv_store::servers::ServerEntry& entry, const ssh::SecretPlan& plan);

}  // namespace orv_api::batch
