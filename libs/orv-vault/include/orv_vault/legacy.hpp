// Secrets stored by the oldest program generation were sealed with the Windows
// data protection API, which has no counterpart here: the stand-in reports
// every such blob as unsupported.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "orv_vault/secret.hpp"

namespace orv_vault::legacy {

class LegacyDecryptor {
 public:
  virtual ~LegacyDecryptor() = default;

  // The payload's bytes, or an error text.
  virtual std::expected<SecretBytes, std::string> decrypt_app_payload(
      std::span<const std::uint8_t> blob) const = 0;
};

// The decryptor of this platform: every blob fails with
// "be.vault.os.legacyUnsupported".
std::shared_ptr<const LegacyDecryptor> unsupported();

}  // namespace orv_vault::legacy
