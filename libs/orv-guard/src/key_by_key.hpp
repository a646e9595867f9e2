// A key store emptied one key at a time: every key it lists handed to a
// command that deletes them ("redis-cli --scan | xargs redis-cli del"), as
// FLUSHDB does at once.
#pragma once

#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// `show` of a redis-cli (or valkey-cli) run by xargs whose command is DEL
// or UNLINK, fed by one listing every key: --scan with no --pattern, or
// KEYS with the pattern "*".
std::optional<std::string> empties_key_by_key(const In& input);

}  // namespace orv_guard::builtin::detail
