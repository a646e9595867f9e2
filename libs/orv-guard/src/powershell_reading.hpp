// PowerShell text as its long forms: Remove-Item's aliases (ri, rm, del,
// erase, rd, rmdir) named by the cmdlet, and its -Recurse and -Force given
// by the prefixes PowerShell takes for them ("-r", "-fo").
#pragma once

#include <string>
#include <string_view>

namespace orv_guard::builtin::detail {

// The lowered text with those words written out; the text itself where it
// holds none.
std::string powershell_reading(std::string_view lowered);

}  // namespace orv_guard::builtin::detail
