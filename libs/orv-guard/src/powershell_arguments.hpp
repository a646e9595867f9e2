// pwsh's own arguments: -Command, which takes the rest of the line (or "-"
// for its input), -File, -EncodedCommand (base64 of UTF-16 text), and the
// options that take a value.
#pragma once

#include <string>
#include <vector>

#include "fed_texts.hpp"

namespace orv_guard::detail {

// The program texts pwsh's (or powershell's) arguments give it; a bare
// first operand is the script, as -File's.
OtherCode powershell_code(const std::vector<std::string>& args);

}  // namespace orv_guard::detail
