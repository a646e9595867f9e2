// The seven tools through which the agent's model works on servers: their
// definitions as sent to the model, shaped by a run's two switches, and the
// kind of each. Rebuilt on every use; nothing is cached.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "orv_ai/types.hpp"
#include "orv_core/json.hpp"

namespace orv_api::ai::agent::tools {

using orv_ai::ToolSpec;
using orv_core::Json;

// system_facts, list_dir, read_file, search_text, run_command (left out when
// read-only), ask_user, finish. With several servers every tool but ask_user
// and finish takes a required "server" alias as its last argument.
std::vector<ToolSpec> specs(bool read_only, bool several_servers);

// Parameters {"type": "object", "properties": properties, "required": required}.
ToolSpec spec(std::string_view name, std::string_view description, Json properties,
              const std::vector<std::string_view>& required);

// "read", "write", "talk" or "end"; none for any other name (letter case counts).
std::optional<std::string_view> kind_of(std::string_view name);

}  // namespace orv_api::ai::agent::tools
