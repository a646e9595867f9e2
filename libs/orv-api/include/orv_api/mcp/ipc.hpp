// Arguments of the "mcp:" channels as the front end sends them.
#pragma once

#include <optional>

#include "orv_core/json.hpp"

namespace orv_api::mcp::ipc {

// The scope object in its one stored form ("servers", "serverIds",
// "showNameFor", "maxGrade", "tools", "allowSkip", in that order), or nothing
// when the value cannot be one.
std::optional<orv_core::Json> clean_scope(const orv_core::Json& value);

}  // namespace orv_api::mcp::ipc
