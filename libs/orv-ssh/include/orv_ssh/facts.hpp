// Remote shell facts: the scripts that list the login shells of a connection
// with their folders and the processes in the foreground of its terminals, and
// the parsers of their output. Running them is the connection's business.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_ssh::facts {

// One login shell of the connection (an "SH|" line).
struct ShellProc {
  std::uint32_t pid = 0;
  std::string tty;  // relative to /dev/, never empty
  std::optional<std::uint64_t> idle_secs;

  bool operator==(const ShellProc&) const = default;
};

enum class ShellKind : std::uint8_t { Shell = 0, Tmux = 1, Tmuxc = 2, Screen = 3, Ssh = 4, Sudo = 5 };

// "shell", "tmux", "tmuxc", "screen", "ssh", "sudo".
std::string_view kind_name(ShellKind kind);

// The folder of one terminal (a "CWD|" line).
struct ShellCwd {
  std::string path;  // absolute
  std::string tty;
  bool climbed = false;  // the folder came from an ancestor of the foreground process
  ShellKind kind = ShellKind::Shell;

  bool operator==(const ShellCwd&) const = default;
};

// One process in the foreground of a terminal, columns as ps prints them.
struct Foreground {
  std::string tty;
  std::string stat;
  std::string elapsed;
  std::string command;

  bool operator==(const Foreground&) const = default;
};

// The folder script as one "sh -c '...'" command line.
std::string cwd_command();

// The foreground-process script as one "sh -c '...'" command line.
std::string foreground_command();

// The "SH|" lines, in output order; unusable lines are skipped.
std::vector<ShellProc> parse_shells(std::string_view output);

// The folder of the terminal `tty`, or of the only terminal when none is
// given; errors "no shell folder" and "more than one terminal on this connection".
std::expected<ShellCwd, std::string> parse_cwd(std::string_view output,
                                               const std::optional<std::string>& tty);

// The shell whose idle time is clearly closest to `idle` (within 3 seconds,
// the runner-up at least 2 seconds further away), or nothing.
const ShellProc* pick_by_idle(const std::vector<ShellProc>& shells, std::uint64_t idle);

// The foreground processes (with `all`, every process on the terminals),
// shells and the script's own commands left out; error "unexpected ps output".
std::expected<std::vector<Foreground>, std::string> parse_foreground(std::string_view output,
                                                                     bool all);

}  // namespace orv_ssh::facts
