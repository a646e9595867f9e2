#pragma once
// Keeps secrets (passwords, tokens, keys, credentials in URLs, private-key
// blocks) out of texts that are logged, stored for diagnostics or reported.

#include <string>
#include <string_view>

namespace orv_diag::redact {

// The text every redacted value becomes.
inline constexpr std::string_view kOmitted = "[omitted]";

// `text` with every secret the rules recognise replaced by "[omitted]".
// Never fails; if a rule cannot finish its search (match limits), each line
// that cannot be checked becomes "[omitted]" (the whole text when even the
// private-key blocks cannot be found).
std::string secrets(std::string_view text);

// True when the field name `name` names a secret (password, token, api key,
// ...), so its value must not be written.
bool is_secret_key(std::string_view name);

}  // namespace orv_diag::redact
