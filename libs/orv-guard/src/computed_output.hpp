// What a command substitution prints when its command holds all it needs:
// printf or echo of literal words, a literal decoded (base64, hex, tr's
// sets, rev), cut (tr -d, cut -c) or unpacked (gzip, bzip2, uuencode),
// piped or given as a here-string, a program's place (command -v NAME,
// which NAME), read as NAME, and root's id (id -u root), 0. The shell puts
// that text in place of the substitution, so it is read as the line runs
// it, not left unknown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_guard::detail {

// The text `body` prints, its trailing newlines removed as the shell
// removes them; nothing when it cannot be known here (a variable, a file,
// a program that is not one of those named, output that is not text).
std::optional<std::string> computed_output(std::string_view body);

}  // namespace orv_guard::detail
