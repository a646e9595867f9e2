// The secret-free description of a private key, kept in the vault account
// that holds the key ("keyMeta") and sent to the front end. Two descriptions
// with one fingerprint describe one key pair.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_ssh/cert_meta.hpp"

namespace orv_ssh::keys::meta {

struct KeyMeta {
  std::string type;                  // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::optional<std::uint32_t> bits;  // RSA modulus size; 256, 384 or 521 for ECDSA
  std::string fingerprint;           // "SHA256:..."
  std::optional<std::string> comment;
  bool encrypted = false;
  bool passphrase_stored = false;
  std::optional<CertMeta> cert;

  bool operator==(const KeyMeta&) const = default;
};

// From a public key's wire form and its comment (cut to valid UTF-8 and
// trimmed; empty means none); never stored passphrase, never a certificate.
KeyMeta from_public(std::string_view public_blob, std::string_view comment, bool encrypted);

// {"type", "bits"?, "fingerprint", "comment"?, "encrypted", "passphraseStored"
// (only when true), "cert"?} in that order.
orv_core::Json to_json(const KeyMeta& meta);

// From that object (unknown members ignored, a member twice fails, optional
// members may be null) or from an array by position. The error names the
// member and the problem.
std::expected<KeyMeta, std::string> key_meta_from_json(const orv_core::Json& value);

}  // namespace orv_ssh::keys::meta
