// The reply objects of the agent channels.
#pragma once

#include <string_view>

#include "orv_core/json.hpp"

namespace orv_api::ai::agent::api {

// {"ok": true}.
orv_core::Json ok();
// {"ok": false, "error": {"code", "message"}}.
orv_core::Json err(std::string_view code, std::string_view message);

}  // namespace orv_api::ai::agent::api

namespace orv_api::ai::agent {

// The refusal "unknown" for a run id that names no listed run.
orv_core::Json unknown_run();

}  // namespace orv_api::ai::agent
