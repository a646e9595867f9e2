// The request's server ids turned into targets without connecting: a copy of
// each catalogue server, what rows and the preview show of it, its command
// with the placeholders filled in, where its password comes from, and the
// reason it will be skipped when it could not run without asking somebody.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orv_api/batch/request.hpp"
#include "orv_api/batch/rows.hpp"
#include "orv_api/error.hpp"
#include "orv_api/ssh/secrets.hpp"
#include "orv_core/json.hpp"
#include "orv_store/servers.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::batch {

struct Facts {
  std::string name;
  std::string host;
  std::string user;  // trimmed
  std::string group;  // the group path
  std::optional<std::string> environment;
  std::uint16_t port = 22;
};

struct Target {
  std::string id;
  std::string command;
  std::optional<orv_store::servers::ServerEntry> entry;
  std::optional<Facts> facts;
  ssh::SecretPlan plan;
  std::optional<SkipReason> skip;

  // {"serverId", "name", "host", "port", "user", "group", "environment",
  // "command", "skip"?}; the caller adds "guard".
  orv_core::Json out() const;
};

// Only a locked vault is an error; every other problem is a skip reason.
std::expected<std::vector<Target>, ApiError> resolve_targets(Core& core, const Request& request, bool mark_used);

}  // namespace orv_api::batch
