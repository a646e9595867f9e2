// PuTTY private-key files, versions 2 and 3, read into the one in-memory key
// form. Strict: every header line is checked, Argon2 costs are capped so a
// hostile file cannot tie up the machine, and the MAC is verified (also for
// unencrypted keys) before any private field is used.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/key_format.hpp"

namespace orv_ssh::ppk {

// The key of a PuTTY private-key file (versions 2 and 3) whose line ends are
// already LF; the error is a description of what failed. A wrong passphrase
// shows as a MAC mismatch; an "ssh-dss" key is refused with a description
// naming DSA.
std::expected<keys::KeyPair, std::string> read(std::string_view normalised_text,
                                               std::optional<std::string_view> passphrase);

}  // namespace orv_ssh::ppk
