/*
 * Keeps one passphrase in a file as a sealed blob. Saving seals it and then replaces the file
 * atomically; loading reads the file and opens the blob. The sealer may be absent or unavailable,
 * and failures come back as rendered messages.
 */
#include "orv_syslog/passphrase.hpp"

#include "orv_core/fsjson.hpp"
#include "orv_i18n/message.hpp"

namespace orv_syslog::passphrase {
namespace {

std::string unavailable() {
  return orv_i18n::Msg("be.log.key.storeUnavailable").render();
}

}  // namespace

std::expected<void, std::string> PassphraseFile::save(std::string_view passphrase) const {
  // Saving an empty passphrase deletes the file and needs no sealer. Removing a file that is not
  // there leaves ec clear, so clearing twice succeeds.
  if (passphrase.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) return std::unexpected(orv_i18n::Msg("be.log.syslog.passphraseSave").arg("error", ec).render());
    return {};
  }
  if (!sealer_ || !sealer_->is_available()) {
    return std::unexpected(orv_i18n::Msg("be.log.syslog.passphraseSave").arg("error", unavailable()).render());
  }
  // Sealing comes before the write, so a failed seal leaves the file as it was.
  auto blob = sealer_->seal(std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()));
  if (!blob) return std::unexpected(orv_i18n::Msg("be.log.syslog.passphraseSave").arg("error", blob.error()).render());
  auto written = orv_core::fsjson::write_bytes_atomic(
      path_, std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()), orv_core::fsjson::kPrivate);
  if (!written) {
    return std::unexpected(
        orv_i18n::Msg("be.log.syslog.passphraseSave").arg("error", written.error().display()).render());
  }
  return {};
}

std::expected<std::optional<orv_log::secret::WipedBytes>, std::string> PassphraseFile::load() const {
  auto blob = orv_core::fsjson::read_bytes(path_);
  if (!blob) {
    // No file means no stored passphrase: success with an empty optional, decided before the
    // sealer is checked, so it holds without one too.
    if (blob.error().is_not_found()) return std::optional<orv_log::secret::WipedBytes>{};
    return std::unexpected(
        orv_i18n::Msg("be.log.syslog.passphraseRead").arg("error", blob.error().display()).render());
  }
  if (!sealer_ || !sealer_->is_available()) {
    return std::unexpected(orv_i18n::Msg("be.log.syslog.passphraseRead").arg("error", unavailable()).render());
  }
  auto plain = sealer_->open(std::span(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()));
  if (!plain) return std::unexpected(orv_i18n::Msg("be.log.syslog.passphraseRead").arg("error", plain.error()).render());
  return std::optional<orv_log::secret::WipedBytes>(std::move(*plain));
}

}  // namespace orv_syslog::passphrase
