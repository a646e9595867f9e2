// What a command substitution's command prints, where its kind is known
// without running it: a number (nproc, wc -l, date +%s, a kernel counter),
// which arithmetic cannot run anything from; or the shell set-up code a
// tool prints for the shell to run (ssh-agent -s, pyenv init -, kubectl
// completion bash), which the user means to run as the tool's own.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv_guard::detail {

// Digits: a number with at most "-", ":" and "_" in it (nproc, date +%F),
// one word that names nothing but itself. Number: digits among blanks and
// punctuation, or a kernel counter.
// FreshPath: the name of a file or folder made for the call (mktemp), which
// held nothing of anyone's before it.
enum class Output : std::uint8_t { Other, Digits, Number, ShellSetup, FreshPath };

// What a variable assigned a FreshPath holds: not known, as any computed
// value, but a path that only this line's commands have used.
inline constexpr std::string_view kFreshPath = "\x01\x03";

// A word that names the fresh path or a path under it: the stand-in, then
// nothing or a path with no unknown part and no way up.
constexpr bool under_fresh_path(std::string_view word) {
  if (!word.starts_with(kFreshPath)) return false;
  const std::string_view rest = word.substr(kFreshPath.size());
  if (rest.empty()) return true;
  return rest.front() == '/' && rest.find('\x01') == std::string_view::npos &&
         rest.find("..") == std::string_view::npos;
}

// The kind of what the command text `body` prints; Other when not known.
Output substitution_output(std::string_view body);

}  // namespace orv_guard::detail
