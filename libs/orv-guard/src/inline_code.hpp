// The shell commands a one-line program for an interpreter runs: perl -e,
// ruby -e, php -r, python -c, node -e, lua -e and awk programs that call the shell
// with a string written into the program, which is then a command line of
// its own; a call with anything else leaves what runs unknown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

enum class Language { Perl, Ruby, Php, Python, Node, Awk, Lua };

// "perl", "python3.11", "gawk", "lua5.4", ...
std::optional<Language> language_of(std::string_view program);

// Where the program text stands among the interpreter's arguments: the
// word, and where in it the text begins (after "-e" written into it).
struct CodeAt {
  std::size_t word = 0;
  std::size_t offset = 0;
};
std::optional<CodeAt> code_at(Language language, const std::vector<std::string>& args);

struct ShellCalls {
  std::vector<std::string> lines;  // each a command line the program hands to a shell
  bool unknown = false;            // a call whose command is not written out
};
ShellCalls shell_calls(Language language, std::string_view code);

}  // namespace orv_guard::detail
