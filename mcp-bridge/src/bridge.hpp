// The bridge's run: command line, credentials, the relay and pair-only
// runs, and the answer to the AI tool when no session can start.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "wire.hpp"

namespace vmcp {

struct Args {
  std::string label = "default";
  bool pair_only = false;
  bool repair = false;
  std::optional<std::string> endpoint;  // --socket
};

// What the words ask for, or the exit code after the version line (0) or
// the usage text or label error (64), written to `out` and `err`.
std::variant<Args, int> parse_args(std::span<const std::string> words, std::string& out, std::string& err);

// VARNHELM_USER_DATA when absolute; else, only when that is unset or
// relative, $XDG_CONFIG_HOME (or ~/.config) + "Varnhelm" when absolute.
std::optional<std::filesystem::path> log_data_dir(const EnvLookup& env);

// The whole run after the log has started; the exit code.
int real_main(std::span<const std::string> words, const EnvLookup& env);

}  // namespace vmcp
