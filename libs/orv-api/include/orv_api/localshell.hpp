// The shells a local terminal tab can run, and the environment a local shell
// receives. On this platform the shells are those of /etc/shells that are
// executable files, the user's login shell first, one entry per program
// (duplicates by canonical path dropped); each has the id "path:" + its path
// and its file name as label. The Windows shell table and the WSL
// distribution list stay here as pure functions, so that ids stored on
// Windows keep their meaning; such shells are never listed here.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_api::localshell {

struct ShellEntry {
  std::string id;
  std::string label;
  std::string program;  // absolute
  std::vector<std::string> args;

  bool operator==(const ShellEntry&) const = default;
};

// ---- This machine -----------------------------------------------------------

// What detection needs to know of the machine.
struct UnixFacts {
  std::string shells_file;     // the text of /etc/shells
  std::string login_shell;     // the user's shell from the password database
  std::function<bool(const std::string&)> is_executable_file;  // links followed
  std::function<std::string(const std::string&)> canonical;    // the path itself when unresolvable
};

std::vector<ShellEntry> unix_shells(const UnixFacts& facts);
// unix_shells over the real machine.
std::vector<ShellEntry> detect();

// ---- Windows (pure) ---------------------------------------------------------

struct WindowsFacts {
  std::string windows_dir;                  // W
  std::vector<std::string> program_files;   // P, in order
  std::optional<std::string> local_app_data;  // L
  std::vector<std::string> wsl_names;
  std::function<bool(const std::string&)> is_file;
};

// The Windows folder from "SystemRoot", else "windir", else "C:\Windows".
std::string windows_dir(const std::function<std::optional<std::string>(const std::string&)>& env);
std::vector<ShellEntry> windows_shells(const WindowsFacts& facts);
// Names from the WSL launcher's "-l -q" output (UTF-16LE or UTF-8).
std::vector<std::string> decode_wsl_list(std::string_view bytes);
bool usable_wsl_name(std::string_view name);

// ---- Environment ------------------------------------------------------------

// The program's own environment without its "VARNHELM_" variables (any case),
// TERM=xterm-256color, COLORTERM=truecolor, then the extra pairs, each later
// one winning.
std::map<std::string, std::string> shell_env(
    const std::vector<std::pair<std::string, std::string>>& own,
    const std::vector<std::pair<std::string, std::string>>& extra);
// The process environment as pairs.
std::vector<std::pair<std::string, std::string>> process_env();

}  // namespace orv_api::localshell
