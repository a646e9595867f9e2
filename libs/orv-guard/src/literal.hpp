// A word compared with a literal as most of the check's word tests are: the
// length first, then a compare of a size known when compiled, which the
// compiler makes in place rather than through a library call.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orv_guard::detail {

template <std::size_t N>
[[gnu::always_inline]] inline bool is_literal(std::string_view text, const char (&literal)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// Whether the word is one of the literals, each compared as above: its size
// rules out nearly every one with a compare of a constant, where a list
// walked in a loop would load each name's size and bytes first.
template <std::size_t... N>
[[gnu::always_inline]] inline bool is_one_of(std::string_view text, const char (&... literals)[N]) {
  return (is_literal(text, literals) || ...);
}

}  // namespace orv_guard::detail
