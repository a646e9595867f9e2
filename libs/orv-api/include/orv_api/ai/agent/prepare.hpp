// What stands between a model's tool call and anything that runs on a
// server: the call is checked against the offered tool list and the tool's
// schema, then turned into the shell command to run (with the facts an
// approval card needs) or refused with a sentence for the model. Pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ai/lang.hpp"
#include "orv_ai/types.hpp"
#include "orv_core/json.hpp"

namespace orv_api::ai::agent::prepare {

using orv_core::Json;

struct Rejection {
  std::string text;                   // an English sentence for the model
  std::optional<std::string> detail;  // the refused command, for "sudo" only
  std::string code;                   // "unknownTool", "schema", "sensitivePath", or validate's codes
};

struct Prepared {
  std::string command;                // shown on the card and hashed
  std::optional<std::string> script;  // runs instead of `command`, through "sh -c"
  std::optional<std::string> path;    // the path argument of list_dir, read_file and search_text
  bool sensitive = false;             // the call touches a sensitive path
  bool sensitive_allowable = false;   // a read tool names one and the policy lets the user allow it
};

struct PrepareContext {
  orv_ai::Lang lang = orv_ai::Lang::ko();
  std::vector<std::string> extra_patterns;  // the policy's sensitive path patterns
  bool deny_sensitive = false;              // the policy forbids reading sensitive paths
};

// The first tool of `tools` named exactly `name`, once `args` pass its schema.
std::expected<const orv_ai::ToolSpec*, Rejection> check_call(const std::vector<orv_ai::ToolSpec>& tools,
                                                             std::string_view name, const Json& args);

// For a call that check_call accepted.
std::expected<Prepared, Rejection> prepare_command(std::string_view name, const Json& args, const PrepareContext& context);

}  // namespace orv_api::ai::agent::prepare
