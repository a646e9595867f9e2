// The work a server asks for right after an SSH login: environment variables
// for the shell, a folder to change into and commands typed as if by the user,
// read from the server's "terminal" object and cleaned again on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_store::terminal {

struct StartupPlan {
  std::vector<std::pair<std::string, std::string>> env;  // at most 32, names unique
  std::vector<std::string> commands;                     // at most 20, trimmed, one line each
  std::optional<std::string> start_dir;
  std::uint64_t delay_ms = 300;  // between the shell's first output and the first line

  // The plan of a server's "terminal" object; nullptr gives the empty plan.
  static StartupPlan of(const orv_core::Json* overrides);

  // The lines to type, without line endings: the change of folder first.
  std::vector<std::string> lines() const;
};

// `cd -- '<folder>'`, each single quote inside written as '\'' so that the
// shell takes the folder literally.
std::string cd_start_command(std::string_view folder);

}  // namespace orv_store::terminal
