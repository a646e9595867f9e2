// The assistant's system text and the shell guessed from a prompt line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_ai/lang.hpp"

namespace orv_ai::prompt {

// What a request is for; it picks one sentence of the system text.
enum class Purpose { Chat, Generate, Explain, ErrorExplain, Summarize, BatchSummary };

// The assistant's role and rules, the purpose's sentence and the server
// environment, in the Korean or English form; for another language an
// "Answer in …" line ends it.
std::string system_in(Purpose purpose, std::optional<std::string_view> environment,
                      const Lang& lang);

// "PowerShell", "cmd", "zsh", "fish" or "bash" from the end of a terminal's
// prompt line; nothing when no rule fits.
std::optional<std::string_view> shell_from_prompt(std::string_view line);

}  // namespace orv_ai::prompt
