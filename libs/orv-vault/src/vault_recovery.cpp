// Recovery keys: a second wrap of the data key, under a key derived from a
// random recovery secret that the user keeps as a code.
#include <algorithm>

#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/recovery.hpp"
#include "text.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

// Recovery slots use cheaper costs than the master password: the secret has
// 128 random bits, so the derivation need not make guessing slow.
constexpr std::uint32_t kRecoveryMaxN = 16384;

using Secret16 = std::span<const std::uint8_t, recovery::kSecretLen>;

}  // namespace

// Wraps the data key under a key derived from a fresh random secret. The slot goes into the file
// and the code to the user; nothing is stored here, so the caller must commit the slot before
// handing out the code.
Result<std::pair<types::RecoverySlot, SecretString>> Vault::Impl::new_recovery_slot(
    crypto::Key data_key) const {
  auto generated = recovery::generate();
  types::RecoverySlot slot;
  slot.salt = new_salt();
  // The cap only lowers the cost: a configured N of 65536 becomes 16384, while 1024 stays 1024.
  // The chosen costs are kept in the slot, and recover derives from slot.kdf(), not from the
  // current options.
  slot.N = std::min(opt.kdf.N, kRecoveryMaxN);
  slot.r = 8;
  slot.p = 1;
  auto recovery_key = crypto::derive_key_raw(generated.secret.span(), slot.kdf());
  if (!recovery_key) return std::unexpected(std::move(recovery_key.error()));
  slot.id = recovery::id_of(Secret16(generated.secret.data(), recovery::kSecretLen));
  slot.created_at = now_ms();
  // recover has to open this with the same label.
  slot.wrapped_key = crypto::seal(recovery_key->span(), data_key, kRecoveryLabel);
  return std::pair{std::move(slot), std::move(generated.code)};
}

// The file holds one slot, so a new key replaces the former one. The data key comes from
// check_master and not from the unlocked state. The code is returned only once its slot is
// committed.
Result<SecretString> Vault::create_recovery_key(std::string_view master) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) return std::unexpected(message("be.vault.noVault"));
  if (!s.inner.file->master) return std::unexpected(VaultError::master_required());
  auto opened = s.check_master(master);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto slot = s.new_recovery_slot(opened->data_key.span());
  if (!slot) return std::unexpected(std::move(slot.error()));
  VaultFileV2 copy = *s.inner.file;
  copy.recovery = std::move(slot->first);
  if (auto committed = s.commit(std::move(copy)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  // Runs after the commit, so a failed write does not cost the older copies.
  s.purge_stale_backups();
  return std::move(slot->second);
}

// The master password is checked even if there is no slot. In that case nothing is committed, but
// the backups are still purged and the call succeeds.
Result<VaultStatus> Vault::remove_recovery_key(std::string_view master) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) return std::unexpected(message("be.vault.noVault"));
  if (!s.inner.file->master) return std::unexpected(VaultError::master_required());
  if (auto opened = s.check_master(master); !opened) return std::unexpected(std::move(opened.error()));
  if (s.inner.file->recovery) {
    VaultFileV2 copy = *s.inner.file;
    copy.recovery.reset();
    if (auto committed = s.commit(std::move(copy)); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  s.purge_stale_backups();
  return s.status_of();
}

// Needs an unlocked vault instead of the master password. True means a slot was removed, false
// that there was none.
Result<bool> Vault::drop_recovery_slot() {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (!s.inner.file || !s.inner.file->recovery) return false;
  VaultFileV2 copy = *s.inner.file;
  copy.recovery.reset();
  if (auto committed = s.commit(std::move(copy)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  s.purge_stale_backups();
  return true;
}

// Opens the data key with the recovery code, sets a new master password, rotates the data key if
// it can, and issues a new code in place of the used one. A malformed code is rejected before the
// lockout logic and is not counted as a failure.
Result<RecoverOutcome> Vault::recover(std::string_view code, std::string_view new_master) {
  const auto secret = recovery::parse(code);
  if (!secret) return std::unexpected(VaultError::recovery_format());

  auto& s = *impl_;
  const std::lock_guard op(s.op);
  const auto now = s.opt.now();
  if (s.inner.recovery_locked_until) {
    if (now < *s.inner.recovery_locked_until) {
      return std::unexpected(VaultError::locked_out(seconds_left(*s.inner.recovery_locked_until, now)));
    }
    // An expired lockout also clears the counter; otherwise the next single mismatch would lock
    // again.
    const Impl::Write w(s.state);
    s.inner.recovery_locked_until.reset();
    s.inner.recovery_failures = 0;
  }
  if (!s.inner.file || !s.inner.file->recovery) return std::unexpected(VaultError::recovery_missing());
  // The length is in UTF-16 units, so a character outside the basic plane counts as two. Text
  // without a valid length is refused like a short one.
  const auto units = text::utf16_length(new_master);
  if (!units || *units < 8) return std::unexpected(message("be.vault.masterTooShort"));

  const types::RecoverySlot& slot = *s.inner.file->recovery;
  auto recovery_key = crypto::derive_key_raw(secret->span(), slot.kdf());
  if (!recovery_key) return std::unexpected(std::move(recovery_key.error()));
  auto unwrapped = crypto::open_bytes(recovery_key->span(), slot.wrapped_key, kRecoveryLabel);
  if (!unwrapped || unwrapped->size() != crypto::kKeyLen) {
    const Impl::Write w(s.state);
    // The first four mismatches only count; the fifth makes the counter 5 and starts the lockout.
    // That call still reports a mismatch, and the next one is refused. The clock is read again
    // because the derivation took time.
    if (++s.inner.recovery_failures > 4) {
      s.inner.recovery_locked_until = s.opt.now() + s.opt.lockout_duration;
    }
    return std::unexpected(VaultError::recovery_mismatch());
  }
  {
    const Impl::Write w(s.state);
    s.inner.recovery_failures = 0;
  }

  const types::KdfParams params{new_salt(), s.opt.kdf.N, s.opt.kdf.r, s.opt.kdf.p};
  auto master_key = crypto::derive_key(new_master, params);
  if (!master_key) return std::unexpected(std::move(master_key.error()));
  VaultFileV2 copy = *s.inner.file;
  copy.master = params;
  SecretBytes data_key;
  // rotate_file works on its own copy, so after a failure this copy still holds the accounts under
  // the old key and the fallback can start from it.
  if (auto rotated = rotate_file(copy, unwrapped->span(), master_key->span(), s.store())) {
    copy = std::move(rotated->first);
    data_key = std::move(rotated->second);
  } else {
    // A secret that does not open stops the rotation, not the recovery: the
    // vault keeps its data key under the new master password.
    if (auto wrapped = wrap_into(s.store(), copy, unwrapped->span(), master_key->span()); !wrapped) {
      return std::unexpected(std::move(wrapped.error()));
    }
    copy.recovery.reset();
    data_key = std::move(*unwrapped);
  }
  // The slot must wrap whichever data key the branch above settled on, the rotated or the kept
  // one.
  auto fresh = s.new_recovery_slot(data_key.span());
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  copy.recovery = std::move(fresh->first);
  if (auto committed = s.commit(std::move(copy)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  {
    // Memory follows the file: the key is swapped only after the commit, so a failed commit leaves
    // the old key with the old file. This also leaves the vault unlocked and ends a master
    // password lockout.
    const Impl::Write w(s.state);
    s.inner.data_key = std::move(data_key);
    s.inner.load_error.reset();
    s.inner.os_key_mismatch = false;
    s.inner.master_failures = 0;
    s.inner.master_locked_until.reset();
  }
  s.purge_and_note();
  s.purge_stale_backups();
  return RecoverOutcome{s.status_of(), std::move(fresh->second)};
}

}  // namespace orv_vault::vault
