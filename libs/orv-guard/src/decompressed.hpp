// What gunzip, bunzip2 and uudecode print from an input the line holds
// (a payload decoded a step before them in a pipe or a substitution), so
// that a command hidden in one is read as the shell will run it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

// The command writes what it unpacks from its input to its output: gunzip,
// zcat, gzip -d, bunzip2, bzcat, bzip2 -d with no file named, uudecode to
// standard output.
bool unpacks(std::string_view program, const std::vector<std::string>& args);

// What it prints, fed `input`; nothing when the input is not of its kind or
// what it unpacks is past the bound a line's expansions have.
std::optional<std::string> unpacked(std::string_view program, std::string_view input);

}  // namespace orv_guard::detail
