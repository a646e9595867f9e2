/*
 * Seals secrets with one wrapping key held in the system keyring and opens them again. A sealed
 * blob is kMagic followed by the output of crypto::encrypt, and that prefix decides the way back:
 * MigratingOsStore hands a blob with it to the inner store and any other to the legacy decryptor.
 * The key is fetched on first use and cached in key_; encrypt() may create it, decrypt() may not.
 */
#include <algorithm>

#include "orv_vault/crypto.hpp"
#include "orv_vault/error.hpp"
#include "orv_vault/os.hpp"

namespace orv_vault::os {
namespace {

constexpr std::string_view kMagic = "ORS1";
constexpr std::string_view kLabel = "varnhelm-os-seal-v1";
static_assert(kLabel.size() == 19);

OsStoreError rendered(const char* key) { return OsStoreError{error::render(key)}; }

}  // namespace

bool OsSecretStore::needs_rewrite(std::span<const std::uint8_t>) const { return false; }

bool is_ors1(std::span<const std::uint8_t> blob) {
  // The size is tested first because std::equal reads four bytes of the blob without knowing where
  // it ends.
  return blob.size() >= kMagic.size() &&
         std::equal(kMagic.begin(), kMagic.end(), blob.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::expected<std::optional<SecretBytes>, std::string> FallbackBackend::get() const {
  auto primary = primary_->get();
  // The fallback is asked only when the primary answers that it has no key. An error from the
  // primary is returned at once.
  if (!primary || primary->has_value()) return primary;
  auto fallback = fallback_->get();
  if (!fallback || !fallback->has_value()) return fallback;
  // A key of another length is not copied but still returned, and wrap_key() then reports it as
  // corrupt.
  if ((*fallback)->size() == crypto::kKeyLen) {
    // Carried forward once; a failed copy is tried again on the next read.
    (void)primary_->set((*fallback)->span());
  }
  return fallback;
}

std::shared_ptr<KeyringOsStore> KeyringOsStore::system() {
  return std::make_shared<KeyringOsStore>(std::make_unique<FallbackBackend>(
      SystemKeyring::with_names("Varnhelm", "vault-wrap-key"),
      SystemKeyring::with_names("Ornivale", "vault-wrap-key")));
}

bool KeyringOsStore::is_available() const {
  // The probe runs once per object, so a keyring that becomes reachable later still counts as
  // unavailable here. A keyring that answers without a key is available.
  std::call_once(probe_once_, [this] {
    auto probed = backend_->get();
    available_ = probed.has_value();
    // Kept so that the status and the diagnostics can say why the keyring was not reached.
    if (!probed) probe_error_ = std::move(probed.error());
  });
  return available_;
}

std::optional<std::string> KeyringOsStore::unavailable_reason() const {
  // This call must come first, since the probe is what fills probe_error_.
  if (is_available()) return std::nullopt;
  return probe_error_;
}

std::string KeyringOsStore::backend() const {
  return is_available() ? backend_->label() : "unavailable";
}

std::expected<SecretBytes, OsStoreError> KeyringOsStore::wrap_key(bool create) const {
  // Held through lookup, creation and caching; otherwise two threads that both find no key could
  // each make a different one.
  const std::lock_guard lock(key_mutex_);
  if (key_) return *key_;
  auto stored = backend_->get();
  if (!stored) return std::unexpected(OsStoreError{std::move(stored.error())});
  if (stored->has_value()) {
    if ((*stored)->size() != crypto::kKeyLen) return std::unexpected(rendered("be.vault.os.keyCorrupt"));
    key_ = std::move(**stored);
    return *key_;
  }
  // Only decrypt() passes false: a new key could not open a blob sealed earlier.
  if (!create) return std::unexpected(rendered("be.vault.os.keyMissing"));
  SecretBytes fresh = crypto::random_key();
  // Stored before it is cached, so nothing is sealed with a key that exists only in this process.
  if (auto written = backend_->set(fresh.span()); !written) {
    return std::unexpected(OsStoreError{std::move(written.error())});
  }
  key_ = std::move(fresh);
  return *key_;
}

std::expected<Bytes, OsStoreError> KeyringOsStore::encrypt(std::span<const std::uint8_t> plaintext) const {
  auto key = wrap_key(true);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto sealed = crypto::encrypt(key->span(), plaintext, kLabel);
  Bytes blob(kMagic.begin(), kMagic.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

std::expected<SecretBytes, OsStoreError> KeyringOsStore::decrypt(std::span<const std::uint8_t> blob) const {
  if (!is_ors1(blob)) return std::unexpected(rendered("be.vault.os.formatUnknown"));
  auto key = wrap_key(false);
  if (!key) return std::unexpected(std::move(key.error()));
  auto plain = crypto::decrypt(key->span(), blob.subspan(kMagic.size()), kLabel);
  if (!plain) return std::unexpected(rendered("be.vault.os.decryptFailed"));
  return std::move(*plain);
}

std::expected<SecretBytes, OsStoreError> MigratingOsStore::decrypt(std::span<const std::uint8_t> blob) const {
  if (is_ors1(blob)) return inner_->decrypt(blob);
  auto plain = legacy_->decrypt_app_payload(blob);
  if (!plain) return std::unexpected(OsStoreError{std::move(plain.error())});
  return std::move(*plain);
}

bool MigratingOsStore::needs_rewrite(std::span<const std::uint8_t> blob) const { return !is_ors1(blob); }

}  // namespace orv_vault::os
