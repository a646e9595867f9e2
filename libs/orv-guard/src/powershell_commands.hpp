// PowerShell's command lines read as the system commands they amount to:
// pwsh's own arguments (-Command, which takes the rest of the line, -File,
// -EncodedCommand), and in the text the cmdlets and their aliases that
// remove items, restart or stop the computer, or stop processes, each
// written as the command that does the same (Remove-Item -Recurse -Force
// PATH as rm -r -f PATH, Restart-Computer as reboot), with the items a
// listing piped into them names. A program the text names runs as a
// shell's would. Cmdlets that only read or print change nothing; any other
// leaves the text not read whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "certain_texts.hpp"
#include "fed_texts.hpp"

namespace orv_guard::detail {

// The program texts pwsh's (or powershell's) arguments give it; a bare
// first operand is the script, as -File's.
OtherCode powershell_code(const std::vector<std::string>& args);

// The commands a PowerShell text runs, and whether it was read whole.
CodeCommands powershell_commands(std::string_view code);

}  // namespace orv_guard::detail
