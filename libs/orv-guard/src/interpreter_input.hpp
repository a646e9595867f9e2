// An interpreter that reads its program from its input: given no program
// text nor script, or "-" or /dev/stdin for the script. What a pipe feeds it
// is what it runs, as a shell runs what it is fed.
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// perl, ruby, php, python or node (any version) reading its program from its input.
bool runs_program_from_input(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
