// What a command run by xargs is given when the line does not hold its
// input: the operands the command before the pipe prints, known in kind
// where not in value. find prints paths under its start paths, kubectl get
// -o name prints KIND/NAME; anything else prints words not known at all.
// Each stand-in holds the indeterminate marker where the value is unknown,
// so a rule that reads its target sees where it lies, and no more.
#pragma once

#include <string>
#include <vector>

#include "orv_guard/normalize.hpp"

namespace orv_guard::detail {

// The operands `feeder` (the record of the command before the pipe) hands
// on, one stand-in for each kind of word it prints; a single unknown word
// when nothing is known of them.
std::vector<std::string> printed_operands(const normalize::Cmd& feeder);

// Whether the command hands on the lines it is fed, some of them, in
// another order (grep, sort, head): what it prints is of the kind the
// command before it printed.
bool passes_lines(const normalize::Cmd& cmd);

// The stand-in for words not known at all.
std::string unknown_operand();

}  // namespace orv_guard::detail
