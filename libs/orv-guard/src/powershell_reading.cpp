#include "powershell_reading.hpp"

#include <array>

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

constexpr std::array kAliases = {"ri"sv, "rm"sv, "del"sv, "erase"sv, "rd"sv, "rmdir"sv, "remove-item"sv};

bool separator(char c) { return c == ';' || c == '|' || c == '&' || c == '(' || c == '{' || c == '\n'; }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool quote(char c) { return c == '"' || c == '\''; }

// The long form of a parameter of Remove-Item's, given as a prefix: -r is
// -Recurse alone, and -fo the shortest that -Filter does not share.
std::string_view parameter(std::string_view word) {
  const std::string_view name = word.substr(0, word.find(':'));
  if (name.size() >= 2 && "-recurse"sv.starts_with(name)) return "-recurse"sv;
  if (name.size() >= 3 && "-force"sv.starts_with(name)) return "-force"sv;
  return {};
}

}  // namespace

std::string powershell_reading(std::string_view t) {
  std::string out;
  bool changed = false;
  bool command_next = true;  // the next word stands where a command does
  bool removing = false;     // the words are a Remove-Item's
  std::size_t k = 0;
  while (k < t.size()) {
    const char c = t[k];
    if (separator(c)) {
      command_next = true;
      removing = false;
      out += c;
      ++k;
      continue;
    }
    if (blank(c) || quote(c)) {
      // A quoted text may be a command (-Command's, a script block's).
      if (quote(c)) command_next = true;
      out += c;
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < t.size() && !blank(t[end]) && !separator(t[end]) && !quote(t[end])) ++end;
    const std::string_view word = t.substr(k, end - k);
    std::string_view written = word;
    if (command_next) {
      removing = false;
      for (const std::string_view alias : kAliases) {
        if (word == alias) {
          removing = true;
          written = "remove-item"sv;
        }
      }
    } else if (removing && word.starts_with('-')) {
      if (const std::string_view long_form = parameter(word); !long_form.empty()) written = long_form;
    }
    changed = changed || written != word;
    out.append(written);
    command_next = false;
    k = end;
  }
  return changed ? out : std::string(t);
}

}  // namespace orv_guard::builtin::detail
