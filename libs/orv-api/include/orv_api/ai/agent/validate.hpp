// The checks on a model-written run_command text before any card is shown.
// The command runs without a terminal and nobody can type into it, so what
// would wait for a password or need a screen is refused: elevation other than
// `sudo -n`, sudo options that read a password or start a shell, programs
// that always ask for a password, and full-screen programs. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_api::ai::agent::validate {

struct Refusal {
  std::string sentence;   // English, for the model and the user
  std::string_view code;  // "sudo", "sudoStdin" or "interactive"
};

// A word carries the option when it is `long_name`, begins with `long_name`
// and "=", or is a bundle of short options ("-x...", not "--") holding
// `short_letter` after its dash; an attached value's letters count too.
bool flag_has(const std::vector<std::string>& words, std::string_view long_name, char short_letter);

// Nothing when the command passes; the first refusal otherwise.
std::optional<Refusal> check_run_command(std::string_view command);

}  // namespace orv_api::ai::agent::validate
