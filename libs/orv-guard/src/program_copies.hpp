// A program put under another name by the line: copied (cp, install, dd,
// cat into a file), moved or linked. Run by that name later in the line,
// it is the program it copies, whatever the new name says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_guard/normalize.hpp"

namespace orv_guard::detail {

struct ProgramCopy {
  std::string to;         // the new name, as written (a folder's gets the source's own name)
  std::string_view from;  // what is copied, as written
};

// The one file the command copies, moves or links to one new name; nothing
// for any other command, several sources, or a name known only when the
// line runs.
std::optional<ProgramCopy> program_copy(const normalize::Cmd& cmd);

}  // namespace orv_guard::detail
