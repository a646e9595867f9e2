// Replacing the data key: every sealed field is sealed again under a new key,
// and the replaced keys are kept (sealed) until the holders of other sealed
// files have moved to the new one.
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

VaultError cancelled() { return message("be.vault.rekeyCancelled"); }

// The keys in a decoded previous-keys list; a short trailing piece is ignored.
std::vector<SecretBytes> split_keys(const SecretBytes& list) {
  std::vector<SecretBytes> keys;
  // Only whole keys are taken: a list of three and a half keys yields three.
  for (std::size_t at = 0; at + crypto::kKeyLen <= list.size(); at += crypto::kKeyLen) {
    keys.emplace_back(list.span().subspan(at, crypto::kKeyLen));
  }
  return keys;
}

// The opened previous-keys list, empty when it is absent or does not open.
SecretBytes open_prev_list(const VaultFileV2& file, crypto::Key key) {
  if (!file.prev_key) return {};
  auto list = crypto::open_bytes(key, *file.prev_key, kPrevKeysLabel);
  // A list that does not open costs the older keys but does not stop rotate_file.
  return list ? std::move(*list) : SecretBytes();
}

}  // namespace

// The associated data stays the same under both keys, as a rotation changes neither account nor
// field. An absent value stays absent; a value that does not open gives the cancelled error in
// place of its cause.
Result<std::optional<std::string>> reseal_field(crypto::Key old_key, crypto::Key new_key,
                                                const std::optional<std::string>& value,
                                                std::string_view aad) {
  if (!value) return std::optional<std::string>();
  auto plain = crypto::open_bytes(old_key, *value, aad);
  if (!plain) return std::unexpected(cancelled());
  return std::optional<std::string>(crypto::seal(new_key, plain->span(), aad));
}

Result<types::StoredAccount> reencrypt_account(const types::StoredAccount& account,
                                               crypto::Key old_key, crypto::Key new_key) {
  types::StoredAccount copy = account;
  // A sealed field left out of kSealedFields would stay under the old key and no longer open after
  // the rotation.
  for (const Field field : kSealedFields) {
    auto& value = field_of(copy, field);
    auto resealed = reseal_field(old_key, new_key, value, aad_for(account, field));
    if (!resealed) return std::unexpected(std::move(resealed.error()));
    value = std::move(*resealed);
  }
  return copy;
}

// Builds the rotated file and its key without touching the vault's state; the caller commits the
// file first and then takes over the key. One account that fails ends the rotation, and the input
// file is unchanged.
Result<std::pair<VaultFileV2, SecretBytes>> rotate_file(const VaultFileV2& file, crypto::Key old_key,
                                                        crypto::Key master_key,
                                                        const os::OsSecretStore& store) {
  SecretBytes new_key = crypto::random_key();
  VaultFileV2 copy = file;
  for (auto& account : copy.accounts) {
    auto resealed = reencrypt_account(account, old_key, new_key.span());
    if (!resealed) return std::unexpected(std::move(resealed.error()));
    account = std::move(*resealed);
  }
  if (auto wrapped = wrap_into(store, copy, new_key.span(), master_key); !wrapped) {
    return std::unexpected(std::move(wrapped.error()));
  }
  // Newest first: if the old key is C and the list held B and A, the result is C, B, A. The cut at
  // kMaxPrevKeys drops from the end, so the oldest keys go first. The former list opens with the
  // old key and is sealed again under the new one.
  SecretBytes list(old_key);
  list.append(open_prev_list(file, old_key).span());
  list.truncate(kMaxPrevKeys * crypto::kKeyLen);
  copy.prev_key = crypto::seal(new_key.span(), list.span(), kPrevKeysLabel);
  copy.key_rotated_at = now_ms();
  // The slot wraps the old data key, so it cannot serve the rotated file.
  copy.recovery.reset();
  return std::pair{std::move(copy), std::move(new_key)};
}

std::vector<SecretBytes> Vault::Impl::previous_keys(const VaultFileV2& file, crypto::Key current) const {
  return split_keys(open_prev_list(file, current));
}

// The master password stays the same; only the data key under it changes.
Result<RotateOutcome> Vault::rotate_data_key(std::string_view master) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) return std::unexpected(message("be.vault.noVault"));
  if (!s.inner.file->master) return std::unexpected(VaultError::master_required());
  auto opened = s.check_master(master);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Noted before the rotation, which clears the slot, so the caller can learn that a recovery code
  // has stopped working.
  const bool had_slot = s.inner.file->recovery.has_value();
  auto rotated = rotate_file(*s.inner.file, opened->data_key.span(), opened->master_key.span(), s.store());
  if (!rotated) return std::unexpected(std::move(rotated.error()));
  if (auto committed = s.commit(std::move(rotated->first)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  // Only after the commit, so that the key in memory always fits the committed file.
  s.adopt_key(std::move(rotated->second));
  s.purge_and_note();
  s.purge_stale_backups();
  return RotateOutcome{s.status_of(), had_slot};
}

// Ends the time in which previous_keys can hand out replaced keys. Without a list it succeeds and
// writes nothing.
Result<void> Vault::finish_rotation() {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file || !s.inner.file->prev_key) return {};
  VaultFileV2 copy = *s.inner.file;
  copy.prev_key.reset();
  return s.commit(std::move(copy));
}

}  // namespace orv_vault::vault
