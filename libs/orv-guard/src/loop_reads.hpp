// A "while read NAME" loop fed by find: its body works on each path find
// prints, as xargs would be handed them ("find ... | while read f; do rm
// "$f"; done" deletes what the find finds).
#pragma once

#include <cstddef>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// The find whose paths command k works on: k stands after a read that a
// pipe from find feeds, and one of its operands is wholly the line read (a
// word known only when it runs). Null otherwise.
const Cmd* find_feeding_loop(const In& input, std::size_t k);

}  // namespace orv_guard::builtin::detail
