// What a command's input answers its prompt with, where the line holds it:
// a here-string, or what the command before its pipe prints (yes, echo,
// printf). A tool that asks before it acts and is fed its approval acts
// unasked, as with its option for that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// The first line command k of the line reads, where the line holds it.
std::optional<std::string> first_answer(const In& input, std::size_t k);

// terraform, tofu or terragrunt applying or destroying with "yes" fed to
// its prompt, the only answer it takes: `show` of it. yes alone prints "y",
// which it refuses.
std::optional<std::string> applies_answered_yes(const In& input);

}  // namespace orv_guard::builtin::detail
