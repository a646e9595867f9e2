// Arguments of the "mcp:" channels as the front end sends them.
#pragma once

#include <optional>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_api::mcp::ipc {

// {"ok": true}.
orv_core::Json ok();
// {"ok": false, "error": {"code", "message"}}.
orv_core::Json fail(std::string_view code, std::string_view message);

// The scope object in its one stored form ("servers", "serverIds",
// "showNameFor", "maxGrade", "tools", "allowSkip", in that order), or nothing
// when the value cannot be one.
std::optional<orv_core::Json> clean_scope(const orv_core::Json& value);

}  // namespace orv_api::mcp::ipc
