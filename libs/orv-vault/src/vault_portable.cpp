// Accounts in and out of the application's backups.
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/portable.hpp"
#include "vault_impl.hpp"

namespace orv_vault {
namespace {

// Three outcomes reach the caller: a field that is not stored succeeds with none, a field that
// opens succeeds with its text, and one that fails to open returns the error. The associated data
// comes from the account and the field, so a value has to be opened with the same pair it was
// sealed with.
std::expected<std::optional<SecretString>, error::VaultError> open_field(
    crypto::Key key, const types::StoredAccount& a, vault::Field field) {
  const auto& sealed = field_of(a, field);
  if (!sealed) return std::optional<SecretString>();
  auto text = crypto::open(key, *sealed, aad_for(a, field));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<SecretString>(std::move(*text));
}

}  // namespace

// Opens the secret first and the private key second, and the pair keeps that order. A failure in
// either returns the error alone, so a caller never gets half a pair. Shared by export_accounts
// and secret_matches.
std::expected<std::pair<std::optional<SecretString>, std::optional<SecretString>>, error::VaultError>
portable::open_secrets(crypto::Key data_key, const types::StoredAccount& account) {
  auto secret = open_field(data_key, account, vault::Field::Secret);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto private_key = open_field(data_key, account, vault::Field::PrivateKey);
  if (!private_key) return std::unexpected(std::move(private_key.error()));
  return std::pair{std::move(*secret), std::move(*private_key)};
}

}  // namespace orv_vault

namespace orv_vault::vault {

// Tests a password by deriving the master key and trying to open the wrapped data key with it. The
// opened key is dropped and no state changes, so a wrong password is not counted here. Without a
// vault file or a master password there is nothing to check and the result is success.
Result<void> Vault::verify_master(std::optional<std::string_view> password) const {
  const auto& s = *impl_;
  std::optional<types::KdfParams> master;
  std::string wrapped;
  bool os_wrapped = false;
  {
    // Only the copies are made under the guard; decoding, the OS store and the key derivation run
    // after it is released.
    const Impl::Read r(s.state);
    if (!s.inner.file || !s.inner.file->master) return {};
    master = s.inner.file->master;
    wrapped = s.inner.file->wrapped_key;
    os_wrapped = s.inner.file->os_wrapped;
  }
  auto decoded = orv_core::base64::decode(wrapped);
  if (!decoded) return std::unexpected(message("be.vault.fileCorrupt"));
  SecretBytes opened;
  // With os_wrapped set, the OS store's layer lies outside the master password's layer and must
  // come off first. Otherwise the decoded bytes are already the master-wrapped key.
  if (os_wrapped) {
    auto plain = s.store().decrypt(decoded->span());
    if (!plain) return std::unexpected(VaultError::msg(plain.error().text));
    opened = std::move(*plain);
  } else {
    opened = std::move(*decoded);
  }
  // A missing or empty password counts as a wrong one, and is turned away before the derivation. A
  // corrupt file is reported ahead of it, because decoding comes first.
  if (!password || password->empty()) return std::unexpected(VaultError::wrong_password());
  auto master_key = crypto::derive_key(*password, *master);
  if (!master_key) return std::unexpected(std::move(master_key.error()));
  if (!crypto::decrypt(master_key->span(), opened.span(), kWrapLabel)) {
    return std::unexpected(VaultError::wrong_password());
  }
  return {};
}

// Without ids the whole vault is exported; an empty list exports nothing. The result follows the
// file's order, not that of ids, and one field that does not open fails the whole export.
Result<std::vector<portable::PlainAccount>> Vault::export_accounts(
    const std::optional<std::vector<std::string>>& ids) const {
  const auto& s = *impl_;
  // Held until the return, because key is a view into the data key and the loop walks the live
  // account list.
  const Impl::Read r(s.state);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (s.master_missing()) return std::unexpected(VaultError::master_required());
  std::vector<portable::PlainAccount> out;
  if (!s.inner.file) return out;
  const auto key = s.inner.data_key->span();
  for (const auto& a : s.inner.file->accounts) {
    // An id that matches no account is passed over without an error: ids "b" and "x" over accounts
    // "a" and "b" give just "b".
    if (ids && std::find(ids->begin(), ids->end(), a.id) == ids->end()) continue;
    portable::PlainAccount p;
    p.id = a.id;
    p.username = a.username;
    p.server_id = a.server_id;
    p.kind = a.kind;
    auto secrets = portable::open_secrets(key, a);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    p.secret = std::move(secrets->first);
    p.private_key = std::move(secrets->second);
    p.key_path = a.key_path;
    p.note = a.note;
    // source and external are set together, as stage_import needs both to restore the link.
    if (a.is_external() && a.external) {
      auto link = open_field(key, a, Field::External);
      if (!link) return std::unexpected(std::move(link.error()));
      p.source = "external";
      p.external = std::move(*link);
    }
    auto certificate = open_field(key, a, Field::Certificate);
    if (!certificate) return std::unexpected(std::move(certificate.error()));
    p.certificate = std::move(*certificate);
    p.cert_path = a.cert_path;
    auto login = open_field(key, a, Field::LoginPassword);
    if (!login) return std::unexpected(std::move(login.error()));
    p.login_password = std::move(*login);
    p.created_at = a.created_at;
    p.updated_at = a.updated_at;
    out.push_back(std::move(p));
  }
  return out;
}

// Runs a batch of one. import_accounts adds one result per item, so front() exists, and an item's
// own error leaves here in the same form as a failure of the batch.
Result<VaultAccountInfo> Vault::import_account(const portable::PlainAccount& p,
                                               std::optional<std::string_view> target_id) {
  ImportItem item{p, target_id ? std::optional<std::string>(*target_id) : std::nullopt};
  auto outcome = import_accounts(std::span(&item, 1));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->front());
}

// Errors come at two levels: the outer one means the vault could not be created or committed, the
// inner ones belong to single items. Results keep the order of the items. An empty batch returns
// before a vault would be created.
Result<std::vector<Result<VaultAccountInfo>>> Vault::import_accounts(std::span<const ImportItem> items) {
  auto& s = *impl_;
  std::vector<Result<VaultAccountInfo>> out;
  if (items.empty()) return out;
  const std::lock_guard op(s.op);
  if (!s.inner.file) {
    if (auto created = s.create(); !created) return std::unexpected(std::move(created.error()));
  }
  Working accounts(s.inner.file->accounts, true);
  bool changed = false;
  for (const auto& item : items) {
    std::optional<std::string_view> target;
    if (item.target_id) target = *item.target_id;
    // Items share one working list, so each is staged on top of the ones before it and can collide
    // with them, not just with stored accounts.
    auto at = s.stage_import(accounts, item.account, target, changed);
    if (at) out.emplace_back(s.info_in(accounts.at(*at)));
    else out.emplace_back(std::unexpected(std::move(at.error())));
  }
  // One commit covers the batch, and it is skipped if nothing was staged. The results were built
  // from the working list, so a failed commit has to replace them all with its error.
  if (changed) {
    if (auto committed = s.commit_accounts(std::move(accounts.accounts())); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  return out;
}

// Turns a backup record into a stage_save call, then applies the certificate and the link, which
// that call does not take. Returns the position in the working list; the caller commits. A target
// id that is not found leads to a new account.
Result<std::size_t> Vault::Impl::stage_import(Working& accounts,
                                              const portable::PlainAccount& p,
                                              std::optional<std::string_view> target_id, bool& changed) {
  if (target_id && inner.data_key) {
    // An account linked now loses its link before an unlinked record goes in.
    const auto position = accounts.find(*target_id);
    const StoredAccount* target = position ? &accounts.at(*position) : nullptr;
    if (target != nullptr && target->is_external() && target->external &&
        crypto::open(inner.data_key->span(), *target->external, aad_for(*target, Field::External))) {
      if (auto unlinked = stage_unlink(accounts, *target_id); !unlinked) {
        return std::unexpected(std::move(unlinked.error()));
      }
      changed = true;
    }
  }
  const bool is_key = p.kind == types::VaultKind::Key;
  // Absent values become present but empty ones. stage_save keeps a stored value when a field is
  // absent and removes it when it is empty, so this makes an import replace the target's values
  // instead of merging with them.
  const auto or_empty = [](const auto& v) { return v ? *v : std::decay_t<decltype(*v)>(); };
  VaultAccountInput input;
  if (target_id) input.id = std::string(*target_id);
  input.server_id = p.server_id;
  input.username = p.username;
  input.kind = p.kind;
  input.secret = or_empty(p.secret);
  if (is_key) input.private_key = or_empty(p.private_key);
  input.key_path = p.key_path;
  input.note = or_empty(p.note);
  if (is_key) {
    input.cert_path = or_empty(p.cert_path);
    input.login_password = or_empty(p.login_password);
  }
  input.allow_empty_username = true;
  auto saved = stage_save(accounts, std::move(input));
  if (!saved) return saved;
  changed = true;
  // A new account gets its id inside stage_save, so the id is read back instead of taken from
  // target_id.
  const std::string id = accounts.at(*saved).id;
  if (is_key) {
    std::optional<std::string_view> certificate;
    if (p.certificate) certificate = p.certificate->view();
    if (auto set = stage_certificate(accounts, id, certificate, std::nullopt); !set) return set;
  }
  if (p.source && *p.source == "external" && p.external && !is_key) {
    if (!valid_reference(p.external->view())) return std::unexpected(message("be.vault.externalRefInvalid"));
    return stage_link(accounts, ExistingAccount{id}, p.external->view(), true);
  }
  // Reached when the record brings no link. A target whose link did not open was not unlinked
  // above, and stage_save carries its link over, so it is removed here.
  if (accounts.at(*saved).is_external()) return stage_unlink(accounts, id);
  return saved;
}

// An unknown id is a plain false, while a locked vault or a field that does not open is an error.
Result<bool> Vault::secret_matches(std::string_view id, std::optional<std::string_view> secret,
                                   std::optional<std::string_view> private_key) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (s.master_missing()) return std::unexpected(VaultError::master_required());
  const auto* a = s.find(id);
  if (a == nullptr) return false;
  auto stored = portable::open_secrets(s.inner.data_key->span(), *a);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const auto same = [](const std::optional<SecretString>& have, std::optional<std::string_view> given) {
    const bool have_some = have && !have->empty();
    const bool given_some = given && !given->empty();
    // Absent and empty count as the same: nothing stored against "" matches, a stored text against
    // none does not.
    if (!have_some || !given_some) return have_some == given_some;
    const auto g = std::span(reinterpret_cast<const std::uint8_t*>(given->data()), given->size());
    return equal(have->span(), g);
  };
  if (!same(stored->first, secret)) return false;
  // For other kinds the given private key is ignored.
  if (a->kind == types::VaultKind::Key && !same(stored->second, private_key)) return false;
  return true;
}

}  // namespace orv_vault::vault
