// What one paired client may reach: its scope read from the stored JSON,
// the verdict on one open server, and the short aliases (s1, s2, ...) by
// which a connection names its servers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_api::mcp::scope {

using Json = orv_core::Json;

struct Scope {
  std::vector<std::string> server_ids;
  std::vector<std::string> show_name_for;
  std::string max_grade = "stage";
  bool open_tabs = false;
  bool read = true;
  bool run = false;
  bool screen = false;
  bool allow_skip = false;

  // Never fails: anything missing or of the wrong type takes its default.
  static Scope from_json(const Json& value);
};

// One open terminal session as the scope check sees it.
struct ServerInfo {
  std::string session_id;
  std::optional<std::string> server_id;
  std::string grade;  // "test", "dev", "stage", "prod" or "unset"
  bool connected = false;
  bool blocked = false;  // the server's No AI setting
  bool paused = false;
  std::string name;          // the server entry's "name"
  std::string os = "unknown";  // the entry's "lastOs"."name"
};

enum class Verdict : std::uint8_t { Allowed, OutOfScope, ServerBlocked, ServerDisabled, ServerPaused };
// "outOfScope", "serverBlocked", "serverDisabled", "serverPaused"; empty for Allowed.
std::string_view word(Verdict v);

// "test" 0, "dev" 1, "stage" 2, anything else 3.
int grade_rank(std::string_view grade);

// The string items of the array under `key`; empty when it is absent or no array.
std::vector<std::string> strings_at(const Json& obj, const char* key);

// `blocked_environments`: the grades the administrator keeps from MCP.
Verdict server_allowed(const Scope& scope, std::span<const std::string> blocked_environments,
                       const ServerInfo& server);

// The session ids of one connection in alias order; only ever grows.
class Aliases {
 public:
  // Appends the sessions not listed yet, by server id and then session id.
  void assign(std::span<const ServerInfo> servers);
  std::optional<std::string> alias_of(std::string_view session_id) const;
  std::optional<std::string> session_of(std::string_view alias) const;

 private:
  std::vector<std::string> sessions_;
};

}  // namespace orv_api::mcp::scope
