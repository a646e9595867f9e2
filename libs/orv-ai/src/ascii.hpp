// ASCII letter case for the wire's case-insensitive words.
#pragma once

#include <string>
#include <string_view>

namespace orv_ai {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orv_ai
