// Text a program certainly runs, read where it stands: an option's value
// that is a shell line (sbatch --wrap), a shell alias it is given (gh), the
// shell calls and tree deletes of an editor's batch code (emacs --eval),
// the command after a program's own words (ctr task exec, autossh's host),
// and the commands a Tcl or Julia program spawns or execs. Each is a command line of the line's
// own, judged at its rule's level; text that only may run is not here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "given_texts.hpp"

namespace orv_guard::detail {

struct Certain {
  std::vector<std::string> lines;      // command lines it runs
  std::optional<std::size_t> command;  // index of the argument from which the words are a command
};

// What a program kRunners lists as Runner::Certain runs of its arguments.
Certain certain_texts(std::string_view program, const std::vector<Arg>& args);

// The commands a Tcl program (tclsh, wish, expect, jimsh) or a Julia one
// starts, and whether it was read whole: nothing for another language.
struct CodeCommands {
  std::vector<std::string> lines;
  bool whole = true;
};
std::optional<CodeCommands> code_commands(std::string_view interpreter, std::string_view code);

}  // namespace orv_guard::detail
