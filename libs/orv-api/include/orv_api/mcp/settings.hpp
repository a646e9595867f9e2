// What the MCP service reads from the AI settings that others read too.
#pragma once

#include "orv_core/json.hpp"

namespace orv_api::mcp {

// Whether the user has acknowledged the MCP notice: the AI settings'
// "notices"."mcp" is a whole number of at least 1.
bool notice_seen(const orv_core::Json& ai);

}  // namespace orv_api::mcp
