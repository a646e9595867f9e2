// The handshake on a fresh connection: the greeting, then the proof of the
// client key held or a pairing confirmed by the user, until "ready".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "conn.hpp"
#include "keyfile.hpp"
#include "relay.hpp"
#include "varnhelm_version.hpp"
#include "wire.hpp"

namespace vmcp {

inline constexpr std::string_view kVersion = VARNHELM_VERSION;

struct EnvCreds {
  std::string client_id;
  SecretText secret;
};
using Creds = std::variant<std::monostate, EnvCreds, keyfile::Key>;

struct Failure {
  std::string message;
  int code = 1;
};

// An error the program answered with; a revoked or expired client is told
// how to pair again, in Korean when the terminal is.
std::string app_error_text(std::string_view code, std::string_view message, std::string_view label, bool korean);
// Why the program turned a pairing down, in Korean when the terminal is.
std::string pair_denied_text(std::string_view reason, bool korean);
std::string pair_refused_text(std::string_view reason, bool korean);

// Whether the user's locale (LC_ALL, else LC_MESSAGES, else LANG) is Korean;
// without one the bridge speaks English.
bool korean_locale(const EnvLookup& env);
// The pairing prompt in the user's language, ending with a newline.
std::string pair_code_text(std::string_view code, std::string_view seconds, bool korean);
// The line that says the pairing is done, in the user's language.
std::string paired_text(std::string_view client_id, bool korean);

// The connection id once the program sends "ready".
std::expected<std::string, Failure> handshake(conn::Transport& transport, relay::LineReader& reader,
                                              std::string_view label, const Creds& creds,
                                              const wire::Claimed& claimed,
                                              const std::optional<std::filesystem::path>& key_base);

}  // namespace vmcp
