// What a program that is not a shell or a wrapper does with the texts its
// words hand it: the command lines it is known to run (an archiver's
// --to-command, rsync's -e, git's pager, alias or exec, an editor's "!"
// command, sed's e, a makefile's recipes, keys sent to a terminal pane, a
// configuration module's effect, a batch of ip or nft commands), the
// word from which its words are a command of their own (docker exec,
// kubectl exec --), and, for any program not known only to print, search
// or store its words, the texts it may run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_guard::detail {

struct Arg {
  std::string_view text;
  bool quoted = false;
};

struct Given {
  std::vector<std::string> lines;      // command lines the program runs
  std::optional<std::size_t> command;  // index of the argument from which the words are a command
  std::vector<std::string> writes;     // files its own commands write (sed's w)
  bool reads_input = false;            // what it runs is read from its standard input
  bool runs_unread = false;            // it runs text the line does not hold
};

// What a program (a base name) is known to do with the texts its words hand
// it: only print, search or store them; run some, as given_texts() tells;
// or nothing known, so it may run any.
enum class Handling : std::uint8_t { MayRun, Keeps, Runs };
Handling handling(std::string_view program);

// The bytes that make a quoted word read as a command line: a blank or an
// operator.
inline constexpr std::array<bool, 256> kCommandBytes = [] {
  std::array<bool, 256> bytes{};
  for (const char c : std::string_view(" \t\n;|&")) bytes[static_cast<unsigned char>(c)] = true;
  return bytes;
}();

// A word is a text a program may run: quoted, with a blank or an operator.
// Asked of every word of nearly every program, so inline.
inline bool may_run(std::string_view text, bool quoted) {
  if (!quoted) return false;
  for (const char c : text) {
    if (kCommandBytes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// What `program` is known to run of `args` (its arguments, after the name).
// `input` is what the line feeds its standard input, where the line holds
// it: here-documents, here-strings, the text a pipe carries.
Given given_texts(std::string_view program, const std::vector<Arg>& args, const std::vector<std::string>& input);

// The texts of the arguments a program not known to keep its words may run:
// each quoted word that holds a blank or an operator, or the value of one
// written "name=value".
// Into `out`, emptied first, each with the index of its argument.
void texts_it_may_run(const std::vector<Arg>& args, std::vector<std::pair<std::size_t, std::string_view>>& out);

// The value of NAME=VALUE as the command the variable stands for, when the
// variable names one that programs or the shell run (an editor, a pager, an
// ssh command, a prompt hook, a program's options); nothing for any other.
// NAME+=VALUE stands for what it adds.
std::optional<std::string> command_of_variable(std::string_view assignment);

// The command a git configuration key's value runs, if the key names one.
std::optional<std::string> config_command(std::string_view key, std::string_view value);

}  // namespace orv_guard::detail
