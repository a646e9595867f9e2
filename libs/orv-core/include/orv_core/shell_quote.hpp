// Quoting for POSIX shells: the text as one word that the shell passes on
// unchanged, whatever it holds.
#pragma once

#include <string>
#include <string_view>

namespace orv_core {

// 'text', each ' inside written as '\''.
inline std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace orv_core
