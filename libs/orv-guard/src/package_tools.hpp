// dpkg's own removal: its -r and -P are apt's remove and purge.
#pragma once

#include <string_view>

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// dpkg removing or purging (-r, --remove, -P, --purge) a package that `core`
// holds to be one the system needs.
bool dpkg_removes(const normalize::Cmd& cmd, bool (*core)(std::string_view package));

}  // namespace orv_guard::builtin::detail
