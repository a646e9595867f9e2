// Tests on one word of a command that the readers of lines share.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace orv_guard::detail {

// Whether `word` is one of `names`.
inline bool among(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// Whether `word` is written as an option: a dash and more.
inline bool option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace orv_guard::detail
