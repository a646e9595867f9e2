// A function or script that starts itself twice at once: each copy starts
// two more (through a pipe between them, or one sent to the background
// before the other starts), and the processes multiply without end,
// whatever the function is named.
#pragma once

#include <string_view>
#include <vector>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

// Whether `text`, the body of the function `self` or the text of the
// script at `self` (its $0), starts itself twice at once: two starts in
// one pipeline, or a start sent to the background with another after it.
// A script starts itself run by its name or given to a shell.
bool starts_itself_twice(std::string_view text, std::string_view self, bool script);

// Whether `tokens`, a text as lexed, call the function `name` outside its
// definition: a definition alone runs nothing.
bool called_outside_definition(const std::vector<tokenize::Tok>& tokens, std::string_view name);

}  // namespace orv_guard::detail
