// A copy of the few bytes most words and names are, made in place: a library
// call for each would cost more than the copy.
#pragma once

#include <cstddef>
#include <cstring>

namespace orv_guard::detail {

// `n` bytes from `from` to `to`, which do not overlap. Up to sixteen go as
// two blocks of a fixed size that overlap as needed; more go to the library.
inline void copy_few(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0 && n < 4) {
    // The first, middle and last byte cover one, two or three.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else if (n > 0) {
    std::memcpy(to, from, n);
  }
}

}  // namespace orv_guard::detail
