// PowerShell text read as the system commands it amounts to: the cmdlets
// and their aliases that remove items, restart or stop the computer, or
// stop processes, each written as the command that does the same
// (Remove-Item -Recurse -Force PATH as rm -r -f PATH, Restart-Computer as
// reboot), with the items a listing piped into them names. A program the
// text names runs as a shell's would. Cmdlets that only read or print
// change nothing; any other leaves the text not read whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "certain_texts.hpp"

namespace orv_guard::detail {

// The commands a PowerShell text runs, and whether it was read whole.
CodeCommands powershell_commands(std::string_view code);

}  // namespace orv_guard::detail
