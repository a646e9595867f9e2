// The words a program is handed as prose: a message, title, body, subject,
// label, annotation, form or request data, or a pattern it searches for.
// Whatever words such a text holds, the program stores, sends or searches
// for it and runs none of it.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "given_texts.hpp"

namespace orv_guard::detail {

// Drops from `texts` (each an argument's index and its text, as
// texts_it_may_run() gives them) those that `program` (a base name) takes as
// prose among `args`, its arguments after the name.
void drop_prose(std::string_view program, const std::vector<Arg>& args,
                std::vector<std::pair<std::size_t, std::string_view>>& texts);

}  // namespace orv_guard::detail
