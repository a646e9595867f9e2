// What a password manager's tool said about a failed run, made fit to show:
// its first line of substance on standard error, with every value we handed
// the child and anything shaped like a token taken out.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orv_extpm::tool_message {

inline constexpr std::size_t kMaxChars = 200;

// Invalid UTF-8 is replaced; escape sequences and control characters go;
// lines about the runtime or the tool's first start are skipped; each of `secrets` (three bytes or longer) and
// each run of 32 or more token characters holding a letter and a digit become
// "…"; white space is folded; more than kMaxChars characters are cut with "…".
// Empty when nothing of substance is left.
std::string cleaned(std::string_view stderr_bytes, std::span<const std::string_view> secrets);

}  // namespace orv_extpm::tool_message
