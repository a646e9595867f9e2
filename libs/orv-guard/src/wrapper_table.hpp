// Programs that run a command given as their own words, after options, a
// subcommand or words of their own: sandboxes, environment and version
// managers, secret injectors, supervisors' helpers, profilers, detached
// terminals. Each is read as its manual gives its options, so that the
// command is found where the program will start it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "given_texts.hpp"

namespace orv_guard::detail {

// Where among `args` (the words after the program's name) the command it
// runs begins; nothing when it is none of the table's, or this use of it runs
// none (another subcommand, an option that joins a running process, no words
// left).
std::optional<std::size_t> wrapped_at(std::string_view program, const std::vector<Arg>& args);

// The command lines a program other than a shell hands the shell: an
// option's value (nix-shell --run, vagrant ssh -c), its last operand (scl
// enable), its own commands' (lldb's shell).
std::vector<std::string_view> shell_texts(std::string_view program, const std::vector<Arg>& args);

// The command start-stop-daemon --start runs: the program its --startas or
// --exec names, with the words after "--".
std::optional<std::string> daemon_started(std::string_view program, const std::vector<Arg>& args);

// The shell lines a cloud's command runs on its machines (aws ssm
// send-command's commands parameter).
std::vector<std::string> remote_commands(std::string_view program, const std::vector<Arg>& args);

// The command lines a benchmark runner is given: its operands and the
// commands it runs before, between and after them.
std::vector<std::string_view> benchmarked(const std::vector<Arg>& args);

}  // namespace orv_guard::detail
