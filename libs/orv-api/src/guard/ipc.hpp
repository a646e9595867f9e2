// The "guard:" channels' argument readers and reply envelopes.
#pragma once

#include <expected>

#include "orv_api/args.hpp"
#include "orv_api/guard/decision.hpp"

namespace orv_api::guard::ipc {

// "guard:check"'s first argument, an object already.
std::expected<GuardRequest, ApiError> parse_check(const Args& args, const Json& object);

// {"ok": true}.
Json ok();
// {"ok": false, "error": {"code", "message"}}.
Json fail(const GuardError& error);

}  // namespace orv_api::guard::ipc
