/*
 * Provides a decryptor that ignores its input and answers with a translated "unsupported" message,
 * handed out as one shared instance.
 */
#include "orv_vault/legacy.hpp"

#include "orv_vault/error.hpp"

namespace orv_vault::legacy {
namespace {

class Unsupported final : public LegacyDecryptor {
 public:
  std::expected<SecretBytes, std::string> decrypt_app_payload(
      std::span<const std::uint8_t>) const override {
    return std::unexpected(error::render("be.vault.os.legacyUnsupported"));
  }
};

}  // namespace

std::shared_ptr<const LegacyDecryptor> unsupported() {
  // Built on the first call, and only once even when threads race.
  static const auto instance = std::make_shared<const Unsupported>();
  return instance;
}

}  // namespace orv_vault::legacy
