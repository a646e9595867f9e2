// What echo and printf print, as the shell's own builtins print it: escapes
// decoded, and printf's format filled from its arguments and used again for
// the ones left. A line that pipes their output into a shell or a database
// client runs that output, not the words as typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

// What printf prints for its arguments (the format first); nothing when that
// cannot be known here: -v, a conversion this does not render (%q, %(...)T),
// a number that is not one, or output that is not text (a NUL, bytes that
// are not UTF-8).
std::optional<std::string> printf_output(const std::vector<std::string_view>& args);

// What echo prints, its options first, without the final newline. Nothing
// when a word holds a backslash and -e is not given: shells differ there
// (dash's echo decodes it, bash's does not), so what runs is not known.
std::optional<std::string> echo_output(const std::vector<std::string_view>& args);

// A database client, which runs the statements it reads from its input.
bool reads_statements(std::string_view program);

}  // namespace orv_guard::detail
