// A function or script that starts itself twice at once: each copy starts
// two more (through a pipe between them, or one sent to the background),
// and the processes multiply without end, whatever the function is named.
#pragma once

#include <string_view>

namespace orv_guard::detail {

// Whether `text`, the body of the function `self` or the text of the
// script at `self` (its $0), starts itself two times or more with at least
// one of them in a pipe or the background. A script starts itself run by
// its name or given to a shell.
bool starts_itself_twice(std::string_view text, std::string_view self, bool script);

}  // namespace orv_guard::detail
