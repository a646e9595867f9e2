// The `ai` section of the settings: provider profiles and the default
// profile, context and redaction choices, notices seen, the agent's switches
// and limits, cached probe results and the MCP switches. It holds no secret.
// Pure functions; nullptr is an absent member.
#pragma once

#include <optional>

#include "orv_core/json.hpp"

namespace orv_store::ai {

using orv_core::Json;

// The clean section, or nothing when the value is missing or no object.
std::optional<Json> sanitize_ai(const Json* value);

// The scope of a terminal tab's MCP client ({"servers", "serverIds",
// "showNameFor", "maxGrade", "tools", "allowSkip"}) built from any value.
Json sanitize_mcp_scope(const Json* value);

}  // namespace orv_store::ai
