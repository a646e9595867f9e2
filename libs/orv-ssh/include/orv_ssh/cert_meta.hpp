// The secret-free description of an SSH user certificate, kept in the vault
// account's key description and sent to the front end.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_ssh::keys::meta {

struct CertMeta {
  std::string type;     // "ssh-ed25519-cert-v01@openssh.com", ...
  std::string key_id;
  std::uint64_t serial = 0;
  std::vector<std::string> principals;
  std::int64_t valid_after = 0;
  std::optional<std::int64_t> valid_before;  // none: never expires
  std::string ca_fingerprint;                // "SHA256:..."

  bool operator==(const CertMeta&) const = default;
};

// {"type", "keyId", "serial" (decimal text), "principals", "validAfter",
// "validBefore" (null without an end), "caFingerprint"}, always all seven.
orv_core::Json to_json(const CertMeta& meta);

// From that object (unknown members ignored, "validBefore" may be missing or
// null) or from an array of the seven values in that order. The error names
// the member and the problem.
std::expected<CertMeta, std::string> cert_meta_from_json(const orv_core::Json& value);

}  // namespace orv_ssh::keys::meta
