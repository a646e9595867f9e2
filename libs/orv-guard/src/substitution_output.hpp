// What a command substitution's command prints, where its kind is known
// without running it: a number (nproc, wc -l, date +%s, a kernel counter),
// which arithmetic cannot run anything from; or the shell set-up code a
// tool prints for the shell to run (ssh-agent -s, pyenv init -, kubectl
// completion bash), which the user means to run as the tool's own.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv_guard::detail {

// Digits: a number with at most "-", ":" and "_" in it (nproc, date +%F),
// one word that names nothing but itself. Number: digits among blanks and
// punctuation, or a kernel counter.
enum class Output : std::uint8_t { Other, Digits, Number, ShellSetup };

// The kind of what the command text `body` prints; Other when not known.
Output substitution_output(std::string_view body);

}  // namespace orv_guard::detail
