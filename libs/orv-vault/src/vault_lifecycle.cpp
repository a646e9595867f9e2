// Creation, loading, unlocking, locking and the master password.
#include <cmath>
#include <utility>

#include "json_read.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/migration.hpp"
#include "text.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

// Takes the vault from its file to a usable data key and back, and sets the master password. The
// data key lies in wrapped_key, encrypted under the master key if there is one, then by the secret
// store if available, then in base64; unlock_locked and check_master undo these layers from the
// outside in. commit writes the file before it changes memory, so a failed write leaves the loaded
// vault as it was. Shared steps such as commit, adopt_key and push_event lock state themselves and
// must be called without it, or they would deadlock.
std::string unreadable(std::string_view reason) {
  return orv_i18n::Msg("be.vault.fileUnreadable").arg("reason", reason).render();
}

std::string io_text(const orv_core::jsonio::IoError& e) { return VaultError::io(e).display(); }

VaultError store_error(const os::OsStoreError& e) { return VaultError::msg(e.text); }

}  // namespace

// ---- Module functions and shared steps ------------------------------------------

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which is stored as 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string js_trim(std::string_view s) {
  // JavaScript's trim also strips U+FEFF, which is not white space in Unicode, hence the extra
  // test.
  const auto trimmed = [](char32_t c) { return text::is_white_space(c) || c == 0xFEFF; };
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = text::decode_at(s, begin);
    if (!d.code_point || !trimmed(*d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  // Scans forward and moves `end` past each character that is kept, so inner white space survives.
  // For " a b " begin is 1 and end goes to 2, stays there over the inner space, then goes to 4,
  // giving "a b". A position without a valid code point counts as text.
  for (std::size_t pos = begin; pos < s.size();) {
    const auto d = text::decode_at(s, pos);
    pos += d.length;
    if (!d.code_point || !trimmed(*d.code_point)) end = pos;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string aad_for(const StoredAccount& account, Field field) {
  // Indexed by the value of Field, so the order must match the enum. Texts already sealed open
  // only with the label they were sealed under.
  static constexpr std::string_view kLabels[] = {":secret", ":privateKey", ":certificate",
                                                 ":loginPassword", ":external"};
  return account.prefix() + std::string(kLabels[static_cast<int>(field)]);
}

std::optional<std::string>& field_of(StoredAccount& account, Field field) {
  switch (field) {
    case Field::Secret: return account.secret;
    case Field::PrivateKey: return account.private_key;
    case Field::Certificate: return account.certificate;
    case Field::LoginPassword: return account.login_password;
    case Field::External: break;
  }
  return account.external;
}

const std::optional<std::string>& field_of(const StoredAccount& account, Field field) {
  // The cast only lets both overloads share one switch; the account is not changed and the result
  // is const again.
  return field_of(const_cast<StoredAccount&>(account), field);
}

std::string new_salt() {
  std::uint8_t salt[16];
  crypto::random_bytes(salt);
  return orv_core::base64::encode(salt);
}

VaultError message(const char* key) { return VaultError::msg(error::render(key)); }

std::uint64_t seconds_left(Clock::time_point until, Clock::time_point now) {
  const std::chrono::duration<double> left = until - now;
  const double secs = std::ceil(left.count());
  // Rounds up and never reports 0: 29.1 seconds left gives 30, and 0.2 or a time already past
  // gives 1.
  if (secs < 1) return 1;
  // Tested before the cast, because converting a double too large for the integer type is
  // undefined behaviour.
  if (secs >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(secs);
}

Result<void> wrap_into(const os::OsSecretStore& store, VaultFileV2& file, crypto::Key data_key,
                       crypto::Key master_key) {
  // The master layer goes inside and the store's layer around it. Only `file` is changed, and only
  // after the store succeeded; writing it to disk is up to the caller.
  const auto wrapped = crypto::encrypt(master_key, data_key, kWrapLabel);
  const bool available = store.is_available();
  if (available) {
    auto sealed = store.encrypt(wrapped);
    if (!sealed) return std::unexpected(store_error(sealed.error()));
    file.wrapped_key = orv_core::base64::encode(*sealed);
  } else {
    file.wrapped_key = orv_core::base64::encode(wrapped);
  }
  // unlock_locked goes by this flag to decide whether the store has a layer to remove, so it must
  // always be set together with wrapped_key.
  file.os_wrapped = available;
  return {};
}

VaultStatus Vault::Impl::status_of() const {
  VaultStatus st;
  st.os_backend = store().is_available() ? store().backend() : "unavailable";
  st.os_storage_weak = st.os_backend == "basic_text" || st.os_backend == "unavailable";
  if (st.os_backend == "unavailable") st.os_unavailable_reason = store().unavailable_reason();
  const auto& file = inner.file;
  st.initialized = file.has_value();
  st.unlocked = inner.data_key.has_value();
  st.master_password_enabled = file && file->master;
  st.error = inner.load_error;
  st.os_key_mismatch = inner.os_key_mismatch;
  // Setup is asked for only once there is a local secret or private key to protect. A vault
  // holding nothing but external links does not ask for it.
  if (opt.require_master && file && !file->master) {
    for (const auto& a : file->accounts) {
      if (a.secret || a.private_key) {
        st.needs_master_setup = true;
        break;
      }
    }
  }
  if (file && file->recovery) st.recovery = types::RecoveryInfo{file->recovery->id, file->recovery->created_at};
  return st;
}

bool Vault::Impl::master_missing() const {
  // False while no file is loaded, so callers that need one must check for it separately.
  return opt.require_master && inner.file && !inner.file->master;
}

void Vault::Impl::adopt_key(SecretBytes key) {
  const Write w(state);
  inner.data_key = std::move(key);
}

void Vault::Impl::push_event(AutoEvent event) {
  const Write w(state);
  inner.events.push_back(std::move(event));
}

Result<void> Vault::Impl::commit(VaultFileV2 file) {
  // The file is written without holding state, so readers go on with the old contents until the
  // swap below.
  if (auto written = orv_core::jsonio::write_json(opt.path, file.to_json(), 0600); !written) {
    return std::unexpected(VaultError::io(std::move(written.error())));
  }
  const Write w(state);
  inner.file = std::move(file);
  return {};
}

Result<void> Vault::Impl::commit_accounts(std::vector<StoredAccount> accounts) {
  if (!inner.file) return std::unexpected(message("be.vault.accountNotFound"));
  // The rest of the file, such as the wrapped key and the master parameters, is carried over from
  // the loaded one.
  VaultFileV2 copy = *inner.file;
  copy.accounts = std::move(accounts);
  return commit(std::move(copy));
}

Result<void> Vault::Impl::create() {
  // A load error can mean that a file exists but could not be read. Creating a vault now would
  // overwrite it, so this is refused until the error is cleared, as reset() does.
  if (inner.load_error) return std::unexpected(VaultError::msg(*inner.load_error));
  SecretBytes key = crypto::random_key();
  VaultFileV2 file;
  if (store().is_available()) {
    auto sealed = store().encrypt(key.span());
    if (!sealed) return std::unexpected(store_error(sealed.error()));
    file.wrapped_key = orv_core::base64::encode(*sealed);
  } else {
    file.wrapped_key = orv_core::base64::encode(key.span());
  }
  file.os_wrapped = store().is_available();
  // Not done through commit, so that the file and its data key are adopted under one lock and no
  // reader sees a new file without its key.
  if (auto written = orv_core::jsonio::write_json(opt.path, file.to_json(), 0600); !written) {
    return std::unexpected(VaultError::io(std::move(written.error())));
  }
  const Write w(state);
  inner.file = std::move(file);
  inner.data_key = std::move(key);
  return {};
}

// On success the data key is adopted and the master key returned, which unlock() needs to wrap a
// replaced data key. The result is empty when the file has no master or the vault was just
// created; a password given in these cases is ignored.
Result<std::optional<SecretBytes>> Vault::Impl::unlock_locked(std::optional<std::string_view> password) {
  if (!inner.file) {
    if (auto created = create(); !created) return std::unexpected(std::move(created.error()));
    return std::optional<SecretBytes>();
  }
  const VaultFileV2& file = *inner.file;
  auto decoded = orv_core::base64::decode(file.wrapped_key);
  if (!decoded) {
    return std::unexpected(VaultError::msg(
        orv_i18n::Msg("be.vault.fileCorruptWith").arg("error", decoded.error()).render()));
  }
  bool rewrite = false;
  SecretBytes opened;  // B: the bytes inside the store's layer
  if (file.os_wrapped) {
    if (!store().is_available()) return std::unexpected(message("be.vault.osUnavailable"));
    rewrite = store().needs_rewrite(decoded->span());
    auto plain = store().decrypt(decoded->span());
    if (!plain) {
      // The flag lets status_of report a store that no longer opens the key. It stays set until a
      // later load, unlock or reset clears it.
      const Write w(state);
      inner.os_key_mismatch = true;
      return std::unexpected(store_error(plain.error()));
    }
    opened = std::move(*plain);
  } else {
    opened = std::move(*decoded);
  }

  std::optional<SecretBytes> master_key;
  SecretBytes data_key;
  if (file.master) {
    // A missing or empty password is refused before the costly key derivation.
    if (!password || password->empty()) return std::unexpected(VaultError::wrong_password());
    auto derived = crypto::derive_key(*password, *file.master);
    if (!derived) return std::unexpected(std::move(derived.error()));
    auto plain = crypto::decrypt(derived->span(), opened.span(), kWrapLabel);
    // Each failed decryption is reported as a wrong password, so damaged wrapped bytes look the
    // same here.
    if (!plain) return std::unexpected(VaultError::wrong_password());
    if (plain->size() != crypto::kKeyLen) return std::unexpected(message("be.vault.fileCorrupt"));
    data_key = std::move(*plain);
    master_key = std::move(*derived);
  } else {
    if (opened.size() != crypto::kKeyLen) return std::unexpected(message("be.vault.fileCorrupt"));
    // Copied and not moved, because the rewrite below still needs `opened`.
    data_key = opened;
  }
  {
    const Write w(state);
    inner.data_key = std::move(data_key);
    // load() stores the error of a failed automatic unlock here, and a successful unlock makes it
    // out of date.
    inner.load_error.reset();
    inner.os_key_mismatch = false;
  }

  // A blob in an older form is sealed again once, silently: any failure keeps
  // the file as it was and the vault unlocked.
  if (rewrite) {
    // The lambda lets a failing step give up the rewrite alone. Only the store's layer is renewed:
    // the bytes inside, with any master layer, stay the same, so the same password keeps working.
    [&] {
      auto blob = store().encrypt(opened.span());
      if (!blob) return;
      auto check = store().decrypt(*blob);
      if (!check || !equal(check->span(), opened.span())) return;  // must give back what it sealed
      // The copy of the old file must exist before commit replaces it.
      if (!migration::backup_once(opt.path, sibling("vault.pre-migration.bak.json"))) return;
      VaultFileV2 copy = *inner.file;
      copy.wrapped_key = orv_core::base64::encode(*blob);
      copy.os_wrapped = true;
      (void)commit(std::move(copy));
    }();
  }
  return master_key;
}

// Proves the password against the file and returns both keys without adopting them, so the vault
// stays locked or unlocked as it was. Only wrong or empty passwords count as failures; errors of
// the store, the file or the key derivation do not.
Result<MasterOpen> Vault::Impl::check_master(std::string_view password) {
  const auto now = opt.now();
  if (inner.master_locked_until) {
    if (now < *inner.master_locked_until) {
      return std::unexpected(VaultError::locked_out(seconds_left(*inner.master_locked_until, now)));
    }
    const Write w(state);
    // The count is cleared with the expired lockout. If it stayed at 5, the next single wrong
    // password would lock again at once.
    inner.master_locked_until.reset();
    inner.master_failures = 0;
  }
  const VaultFileV2& file = *inner.file;
  if (!file.master) return std::unexpected(VaultError::master_required());
  auto decoded = orv_core::base64::decode(file.wrapped_key);
  if (!decoded) return std::unexpected(message("be.vault.fileCorrupt"));
  SecretBytes opened;
  if (file.os_wrapped) {
    auto plain = store().decrypt(decoded->span());
    if (!plain) return std::unexpected(store_error(plain.error()));
    opened = std::move(*plain);
  } else {
    opened = std::move(*decoded);
  }

  const auto wrong = [this] {
    const Write w(state);
    // The fifth failure since the last success or expired lockout still answers "wrong password";
    // the call after it is the first to be told of the lockout.
    if (++inner.master_failures >= 5) inner.master_locked_until = opt.now() + opt.lockout_duration;
    return VaultError::wrong_password();
  };
  if (password.empty()) return std::unexpected(wrong());
  auto master_key = crypto::derive_key(password, *file.master);
  if (!master_key) return std::unexpected(std::move(master_key.error()));
  auto data_key = crypto::decrypt(master_key->span(), opened.span(), kWrapLabel);
  if (!data_key) return std::unexpected(wrong());
  if (data_key->size() != crypto::kKeyLen) return std::unexpected(message("be.vault.fileCorrupt"));
  {
    const Write w(state);
    inner.master_failures = 0;
  }
  return MasterOpen{std::move(*data_key), std::move(*master_key)};
}

// ---- Operations -------------------------------------------------------------------

Vault::Vault(VaultOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Vault::~Vault() = default;

std::unique_ptr<Vault> Vault::with_kdf(std::filesystem::path path,
                                       std::shared_ptr<const os::OsSecretStore> store, KdfCost kdf) {
  VaultOptions o;
  o.path = std::move(path);
  o.store = std::move(store);
  o.kdf = kdf;
  return std::make_unique<Vault>(std::move(o));
}

VaultStatus Vault::load() {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  std::optional<VaultFileV2> file;
  std::optional<std::string> error;
  auto read = orv_core::jsonio::read_json(s.opt.path);
  if (!read) {
    error = unreadable(io_text(read.error()));
  } else if (read->has_value() && !(*read)->is_null()) {
    const types::Json& doc = **read;
    const types::Json* version = nullptr;
    if (doc.is_object()) {
      if (const auto it = doc.find("version"); it != doc.end()) version = &*it;
    }
    // Only the integer 2 is accepted. A 2.0 or a "2" in quotes ends in the version message below,
    // as does a document that is not an object, with "undefined" as its version.
    if (version != nullptr && version->is_number_integer() && *version == 2) {
      auto parsed = VaultFileV2::from_json(doc);
      if (parsed) file = std::move(*parsed);
      else error = unreadable(parsed.error());
    } else {
      const std::string text = version == nullptr ? "undefined"
                               : version->is_string() ? version->get<std::string>()
                                                      : detail::value_text(*version);
      error = unreadable(orv_i18n::Msg("be.vault.fileVersion").arg("version", text).render());
    }
  }
  {
    // The lock ends with this block, because unlock_locked takes it again.
    const Impl::Write w(s.state);
    s.inner.os_key_mismatch = false;
    s.inner.file = std::move(file);
    s.inner.load_error = std::move(error);
  }
  // A file without a master password opens by itself; one with it waits for unlock(). If the
  // automatic unlock fails, the file stays loaded and the status carries the reason.
  if (s.inner.file && !s.inner.file->master) {
    if (auto opened = s.unlock_locked(std::nullopt); !opened) {
      const Impl::Write w(s.state);
      s.inner.load_error = opened.error().display();
    }
  }
  return s.status_of();
}

VaultStatus Vault::status() const {
  const Impl::Read r(impl_->state);
  return impl_->status_of();
}

Result<VaultStatus> Vault::unlock(std::optional<std::string_view> password) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  auto master_key = s.unlock_locked(password);
  if (!master_key) return std::unexpected(std::move(master_key.error()));
  bool rotated = false;
  if (*master_key) {
    // The data key was already replaced once, so only leftover copies that open without a password
    // are deleted.
    if (s.inner.file->key_rotated_at) {
      s.purge_and_note();
    } else if (!s.unprotected_backups().empty()) {
      // Copies of the file from before the master password hold the data key
      // without it: replace the key once so that those copies open nothing
      // current. Any failure leaves the vault unlocked with the old key.
      [&] {
        // unprotected_backups leaves the pre-rotation copy out, so the purge at the end of this
        // step does not delete it.
        if (!migration::backup_once(s.opt.path, s.sibling("vault.pre-rotate.bak.json"))) return;
        auto next = rotate_file(*s.inner.file, s.inner.data_key->span(), (*master_key)->span(), s.store());
        if (!next) return;
        // The order matters: the new file must be on disk before its key is adopted, and the old
        // copies go last, when nothing can fail any more.
        if (!s.commit(std::move(next->first))) return;
        s.adopt_key(std::move(next->second));
        s.push_event(KeyRotated{"v017-migration"});
        s.purge_and_note();
        rotated = true;
      }();
    }
  }
  auto st = s.status_of();
  // Set only on this reply; a later status() does not repeat it.
  st.rotated_on_unlock = rotated;
  return st;
}

VaultStatus Vault::lock() {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  // Without a master password the key stays and the status still says unlocked, since no password
  // would be asked for to open the vault again.
  if (s.inner.file && s.inner.file->master) {
    const Impl::Write w(s.state);
    s.inner.data_key.reset();
  }
  return s.status_of();
}

Result<VaultStatus> Vault::set_master_password(std::optional<std::string_view> current,
                                               std::optional<std::string_view> next) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  // No new password would mean switching protection off, which is refused: a master password can
  // be changed but not removed.
  if (!next) return std::unexpected(message("be.vault.masterNoDisable"));
  if (!s.inner.file) {
    if (auto created = s.create(); !created) return std::unexpected(std::move(created.error()));
  }
  if (s.inner.file->master) {
    // The current password is checked even when the vault is already unlocked. Success also adopts
    // the data key that is wrapped again below.
    if (auto opened = s.unlock_locked(current); !opened) return std::unexpected(std::move(opened.error()));
  }
  // Reached without a key when the file has no master password and its automatic unlock failed.
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  // Length is counted in UTF-16 units, so a character outside the basic plane counts as two and
  // four such emoji are long enough. Text whose length cannot be determined is refused as well.
  const auto units = text::utf16_length(*next);
  if (!units || *units < 8) return std::unexpected(message("be.vault.masterTooShort"));

  const bool first = !s.inner.file->master;
  // An empty vault has no accounts to lose, so it gets no copy. With accounts, a failed copy stops
  // the change.
  if (first && !s.inner.file->accounts.empty()) {
    if (auto copied = migration::backup_once(s.opt.path, s.sibling("vault.pre-vr30.bak.json")); !copied) {
      return std::unexpected(VaultError::msg(
          orv_i18n::Msg("be.vault.backupFailed").arg("error", io_text(copied.error())).render()));
    }
  }
  // Each change gets a fresh salt, so setting the same password again still gives a different
  // master key.
  const types::KdfParams params{new_salt(), s.opt.kdf.N, s.opt.kdf.r, s.opt.kdf.p};
  auto master_key = crypto::derive_key(*next, params);
  if (!master_key) return std::unexpected(std::move(master_key.error()));

  VaultFileV2 copy = *s.inner.file;
  copy.master = params;
  if (first) {
    // The first master password also replaces the data key, which until now
    // was protected by the store alone (or by nothing).
    if (auto rotated = rotate_file(copy, s.inner.data_key->span(), master_key->span(), s.store())) {
      if (auto committed = s.commit(std::move(rotated->first)); !committed) {
        return std::unexpected(std::move(committed.error()));
      }
      s.adopt_key(std::move(rotated->second));
      s.push_event(KeyRotated{"first-set"});
      s.purge_and_note();
      return s.status_of();
    }
  }
  // Also the normal path for changing a password: the data key stays the same, so no account has
  // to be sealed again.
  if (auto wrapped = wrap_into(s.store(), copy, s.inner.data_key->span(), master_key->span()); !wrapped) {
    return std::unexpected(std::move(wrapped.error()));
  }
  if (auto committed = s.commit(std::move(copy)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return s.status_of();
}

std::vector<AutoEvent> Vault::take_auto_events() {
  // Emptying the list is a change, so this takes the write lock. Each event is handed out once.
  const Impl::Write w(impl_->state);
  return std::exchange(impl_->inner.events, {});
}

Result<os::Bytes> Vault::wrap_os(std::span<const std::uint8_t> bytes) const {
  const auto& store = impl_->store();
  // Without a store the bytes come back unchanged, as a success and not an error.
  if (!store.is_available()) return os::Bytes(bytes.begin(), bytes.end());
  auto sealed = store.encrypt(bytes);
  if (!sealed) return std::unexpected(store_error(sealed.error()));
  return std::move(*sealed);
}

bool Vault::rotation_pending() const {
  const Impl::Read r(impl_->state);
  return impl_->inner.file && impl_->inner.file->prev_key;
}

std::string duplicate_account_message() { return error::render("be.vault.duplicateAccount"); }

std::string external_linked_message() { return error::render("be.vault.externalLinked"); }

}  // namespace orv_vault::vault
