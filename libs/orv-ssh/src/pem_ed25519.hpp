// Ed25519 keys in PEM PKCS#8 (as `openssl genpkey` writes them), which
// libssh 0.10 reads without their public half and then cannot sign with.
// OpenSSL decodes them here and they are handed on as the equivalent
// unencrypted OpenSSH private-key text.
#pragma once

#include <optional>
#include <string_view>

#include "orv_vault/secret.hpp"

namespace orv_ssh {

// True when the text begins with a PKCS#8 begin line, plain or encrypted.
bool is_pkcs8_text(std::string_view text);

// The OpenSSH private-key text of a PKCS#8 Ed25519 key; nothing when the text
// holds no such key or the passphrase does not open it.
std::optional<orv_vault::SecretBytes> pkcs8_ed25519_as_openssh(std::string_view text,
                                                               const orv_vault::SecretString* passphrase);

}  // namespace orv_ssh
