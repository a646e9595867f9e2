// Removes secrets from an event's detail before it is written.
#pragma once

#include "orv_core/json.hpp"

namespace orv_log::scrub {

// Members whose names name a secret get "[omitted]"; texts have embedded
// secrets (passwords in URLs, tokens, key blocks) replaced.
void detail(orv_core::Json& value);

}  // namespace orv_log::scrub
