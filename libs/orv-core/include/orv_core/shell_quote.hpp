// Quoting for POSIX shells: the text as one word that the shell passes on
// unchanged, whatever it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The text as one word, quoted only where the shell would read it otherwise.
inline std::string shell_word(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t\n'\"\\$`;&|<>(){}*?[]#~") == std::string_view::npos) {
    return std::string(text);
  }
  return shell_quote(text);
}

// A command line that gives exactly these words.
inline std::string shell_command(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += shell_word(w);
  }
  return out;
}

}  // namespace orv_core
