// The seven MCP tools: their definitions as "tools/list" shows them and the
// check of a call's argument names before it reaches the back end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_mcp::tools {

using Json = orv_core::Json;

bool is_known(std::string_view name);
std::optional<Json> input_schema(std::string_view name);
std::optional<Json> tool_json(std::string_view name);
// Nothing when the argument names fit the schema, else the refusal text.
std::optional<std::string> check_shape(std::string_view name, const Json& arguments);
// "[rejected: <reason>] <detail>".
std::string rejected(std::string_view reason, std::string_view detail);

}  // namespace orv_mcp::tools
