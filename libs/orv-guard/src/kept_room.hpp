// Emptying a buffer kept for the next line, with a bound on the room it
// keeps: an assignment of an empty one would keep all of it.
#pragma once

#include <cstddef>

namespace orv_guard::detail {

// Emptied, its room kept unless grown past `most`: then it is given back,
// so that one long line does not hold its room for the thread's life.
template <class List>
[[gnu::always_inline]] inline void empty_keeping(List& list, std::size_t most) {
  list.clear();
  if (list.capacity() > most) [[unlikely]] list.shrink_to_fit();
}

}  // namespace orv_guard::detail
