// The vocabulary of SSH user authentication: the kinds of step, the plan made
// from a server's configured step names, and where the local SSH agent is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_ssh::plan {

enum class AuthStep : std::uint8_t { PublicKey = 0, Agent = 1, Password = 2, KeyboardInteractive = 3 };

// "publickey", "agent", "password", "keyboard-interactive".
std::string_view wire_name(AuthStep step);

// The step whose wire name is exactly `name` (no trimming, case-sensitive).
std::optional<AuthStep> step_from_wire(std::string_view name);

struct Plan {
  std::vector<AuthStep> steps;  // never empty
  bool is_explicit = false;     // taken from the server's own step names

  bool operator==(const Plan&) const = default;
};

// The steps named by `names` in order (unknown names dropped, repeats kept);
// when none is left, default_steps(method) with is_explicit false.
Plan steps_of(const std::optional<std::vector<std::string>>& names,
              const std::optional<std::string>& method);

// "key" -> [publickey], "agent" -> [agent], anything else or none -> [password].
std::vector<AuthStep> default_steps(const std::optional<std::string>& method);

enum class AgentSourceName : std::uint8_t { Auto = 0, Pageant = 1, OpensshWin = 2, Env = 3 };

// "auto", "pageant", "openssh-win", "env".
std::string_view name_text(AgentSourceName name);

struct AgentPath {
  std::string path;

  bool operator==(const AgentPath&) const = default;
};

// A named agent location, or the path of an agent pipe or socket.
struct AgentSource {
  std::variant<AgentSourceName, AgentPath> value = AgentSourceName::Auto;

  bool is_path() const { return std::holds_alternative<AgentPath>(value); }
  bool operator==(const AgentSource&) const = default;
};

// Reads the name form ("auto", or {"auto": null}) and then the path form
// ({"path": "..."}, other keys ignored). Neither: the error text
// "data did not match any variant of untagged enum AgentSource".
std::expected<AgentSource, std::string> agent_source_from_json(const orv_core::Json& value);

}  // namespace orv_ssh::plan
