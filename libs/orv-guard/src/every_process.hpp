// kill handed the number of every process: from a substitution that lists
// them all (ps -e, ps ax, pgrep .) or through xargs from such a pipeline,
// past filters that keep nearly every line (grep -v, awk printing a column,
// cut, sort). Every process ends, as with "kill -9 -1".
#pragma once

#include <cstddef>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// Command k of the line is such a kill, with a signal that ends a process.
bool kills_every_listed(const normalize::Cmd& c, std::size_t k, const In& input);

}  // namespace orv_guard::builtin::detail
