// Unicode lower-casing for the agent's text checks.
#pragma once

#include <string>
#include <string_view>

namespace orv_api::ai::agent {

// Full lower-casing with the root locale; invalid UTF-8 becomes U+FFFD first.
std::string lower(std::string_view text);

}  // namespace orv_api::ai::agent
