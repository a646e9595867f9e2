// A program word written as a pattern ("/???/[r]m", "/sbin/reb??t"): the
// shell runs the one file it matches. Read against the programs of the
// system's own folders that the guard knows: a pattern naming exactly one of
// them, or only programs the rules watch, names that program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_guard::detail {

// The program's path the pattern stands for, or nothing where it may
// name a program this does not know or several harmless ones.
std::optional<std::string> globbed_program(std::string_view pattern);

}  // namespace orv_guard::detail
