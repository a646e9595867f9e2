// The operating-system secret store: seals small secrets (the vault's wrapped
// data key, the audit log's key files) under a 32-byte wrapping key kept in
// the desktop's Secret Service, so that a sealed file opens only for the same
// user on the same machine.
//
// ORS1 blob: "ORS1" | nonce (12) | tag (16) | ciphertext, AES-256-GCM under the
// wrapping key with a fixed 19-byte label as associated data.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_vault/legacy.hpp"
#include "orv_vault/secret.hpp"

namespace orv_vault::os {

using Bytes = std::vector<std::uint8_t>;

// A failure, rendered in the interface language when it happened.
struct OsStoreError {
  std::string text;
  const std::string& display() const { return text; }
};

class OsSecretStore {
 public:
  virtual ~OsSecretStore() = default;

  virtual bool is_available() const = 0;
  // The name of the storage in use ("secret_service"), or "unavailable".
  virtual std::string backend() const = 0;
  virtual std::expected<Bytes, OsStoreError> encrypt(std::span<const std::uint8_t> plaintext) const = 0;
  virtual std::expected<SecretBytes, OsStoreError> decrypt(std::span<const std::uint8_t> blob) const = 0;
  // Whether an opened blob should be sealed again in the current form.
  virtual bool needs_rewrite(std::span<const std::uint8_t> blob) const;
  // Why the store is unavailable (the keyring's own failure text), when known.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

// Where the wrapping key is kept.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  virtual std::string label() const = 0;
  // Nothing when no such secret exists; an error text for other failures.
  virtual std::expected<std::optional<SecretBytes>, std::string> get() const = 0;
  virtual std::expected<void, std::string> set(std::span<const std::uint8_t> secret) const = 0;
};

// One item of the Secret Service (libsecret), found by its service and user
// names. Failures read "keyring: " followed by the service's own text. It
// never unlocks or creates a keyring (that would prompt the user): a locked
// item, or no item and no unlocked default keyring to store one in, fails.
class SystemKeyring final : public SecretBackend {
 public:
  static std::unique_ptr<SystemKeyring> with_names(std::string service, std::string user);

  std::string label() const override;  // "secret_service"
  std::expected<std::optional<SecretBytes>, std::string> get() const override;
  std::expected<void, std::string> set(std::span<const std::uint8_t> secret) const override;

 private:
  SystemKeyring(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  std::string service_;
  std::string user_;
};

// Reads the primary, and when it has nothing, the fallback (the former
// product's item), copying a 32-byte fallback value forward. Writes go to the
// primary only.
class FallbackBackend final : public SecretBackend {
 public:
  FallbackBackend(std::unique_ptr<SecretBackend> primary, std::unique_ptr<SecretBackend> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  std::string label() const override { return primary_->label(); }
  std::expected<std::optional<SecretBytes>, std::string> get() const override;
  std::expected<void, std::string> set(std::span<const std::uint8_t> secret) const override {
    return primary_->set(secret);
  }

 private:
  std::unique_ptr<SecretBackend> primary_;
  std::unique_ptr<SecretBackend> fallback_;
};

// Seals ORS1 blobs under a wrapping key kept by its backend; creates the key
// on the first seal. Availability is probed once per store.
class KeyringOsStore final : public OsSecretStore {
 public:
  explicit KeyringOsStore(std::unique_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}

  // The program's store: "Varnhelm" / "vault-wrap-key", falling back to the
  // former "Ornivale" item. Touches nothing until used.
  static std::shared_ptr<KeyringOsStore> system();

  bool is_available() const override;
  std::string backend() const override;
  std::expected<Bytes, OsStoreError> encrypt(std::span<const std::uint8_t> plaintext) const override;
  std::expected<SecretBytes, OsStoreError> decrypt(std::span<const std::uint8_t> blob) const override;
  std::optional<std::string> unavailable_reason() const override;

  // The wrapping key, read once and then cached; with `create`, a missing key
  // is made and stored.
  std::expected<SecretBytes, OsStoreError> wrap_key(bool create) const;

 private:
  std::unique_ptr<SecretBackend> backend_;
  mutable std::once_flag probe_once_;
  mutable bool available_ = false;
  mutable std::optional<std::string> probe_error_;
  mutable std::mutex key_mutex_;
  mutable std::optional<SecretBytes> key_;
};

// Opens ORS1 blobs through the inner store and any other blob through the
// reader of the oldest program generation, and asks for those to be rewritten.
class MigratingOsStore final : public OsSecretStore {
 public:
  MigratingOsStore(std::shared_ptr<const OsSecretStore> inner,
                   std::shared_ptr<const legacy::LegacyDecryptor> legacy)
      : inner_(std::move(inner)), legacy_(std::move(legacy)) {}

  bool is_available() const override { return inner_->is_available(); }
  std::string backend() const override { return inner_->backend(); }
  std::expected<Bytes, OsStoreError> encrypt(std::span<const std::uint8_t> plaintext) const override {
    return inner_->encrypt(plaintext);
  }
  std::expected<SecretBytes, OsStoreError> decrypt(std::span<const std::uint8_t> blob) const override;
  bool needs_rewrite(std::span<const std::uint8_t> blob) const override;
  std::optional<std::string> unavailable_reason() const override { return inner_->unavailable_reason(); }

 private:
  std::shared_ptr<const OsSecretStore> inner_;
  std::shared_ptr<const legacy::LegacyDecryptor> legacy_;
};

// Whether the blob begins with the ORS1 magic.
bool is_ors1(std::span<const std::uint8_t> blob);

}  // namespace orv_vault::os
