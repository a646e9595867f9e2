// The wildcard engine behind glob_match and the AI policy's pattern_match.
#pragma once

#include <string_view>

namespace orv_policy {

// Both sides lower-cased in full; `full` adds `?` and classes to `*`.
bool wildcard(std::string_view pattern, std::string_view text, bool full);

}  // namespace orv_policy
