// The commands a key-value store's Lua script runs (EVAL's script, as its
// client hands it on): each redis.call() and
// redis.pcall(), its words worked out where the script builds them from
// literals: joined with "..", held in a variable, or changed in case by
// string.upper and string.lower.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

// Each call's words, the command first, joined by blanks; a call with a
// word not worked out here is left out.
std::vector<std::string> script_commands(std::string_view script);

}  // namespace orv_guard::detail
