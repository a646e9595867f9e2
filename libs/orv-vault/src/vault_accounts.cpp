// Listing, lookup, secrets, use, reveal and removal of accounts.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "orv_vault/crypto.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

// The summary's view of an external link: who and what, never the item id.
types::Json link_view(const types::Json& link) {
  // Gives null when `link` is no object or lacks the key, so a malformed link leads to a view with
  // fallbacks instead of an error.
  const auto member = [&link](const char* key) -> const types::Json* {
    if (!link.is_object()) return nullptr;
    const auto it = link.find(key);
    return it == link.end() ? nullptr : &*it;
  };
  const types::Json* display = member("display");
  // The same lookup inside `display`, with the added rule that the value must be a string: a
  // number under `itemName` counts as absent.
  const auto shown = [display](const char* key) -> const types::Json* {
    if (display == nullptr || !display->is_object()) return nullptr;
    const auto it = display->find(key);
    return it != display->end() && it->is_string() ? &*it : nullptr;
  };
  // Built from chosen members rather than copied and trimmed, so a member added to the link stays
  // out of the summary until it is named here.
  types::Json view = types::Json::object();
  const types::Json* profile = member("profileId");
  view["profileId"] = profile != nullptr ? *profile : types::Json(nullptr);
  const types::Json* item = shown("itemName");
  view["itemName"] = item != nullptr ? *item : types::Json("");
  if (const auto* vault_name = shown("vaultName")) view["vaultName"] = *vault_name;
  if (const auto* user = shown("username")) view["username"] = *user;
  return view;
}

// What an account holds in the clear: names and file paths.
CredentialSecret plain_parts(const StoredAccount& a) {
  // Opens no sealed field, which is why `paths_only` can use it on a locked vault.
  CredentialSecret out;
  // Note "Backup" with username "root" gives the label "Backup"; a missing or empty note gives
  // "root".
  out.label = a.note && !a.note->empty() ? *a.note : a.username;
  out.username = a.username;
  out.account_id = a.id;
  out.kind = a.kind;
  out.key_path = a.key_path;
  out.cert_path = a.cert_path;
  return out;
}

}  // namespace

VaultAccountInfo Vault::Impl::info_in(const StoredAccount& account) const {
  // Takes no lock itself: the callers here hold `state` for reading or `op`.
  auto info = VaultAccountInfo::from_account(account);
  if (!account.is_external()) return info;
  // This placeholder stays when a later step fails: no data key, no link, a seal that does not
  // open, or text that does not parse. A broken link therefore does not fail a whole listing.
  info.external = types::Json{{"locked", true}};
  if (!inner.data_key || !account.external) return info;
  auto text = crypto::open(inner.data_key->span(), *account.external, aad_for(account, Field::External));
  if (!text) return info;
  auto link = orv_core::json::parse(text->view());
  if (link) info.external = link_view(*link);
  return info;
}

// The pointer leads into `inner.file->accounts`, so use it under a lock and not after the list has
// been replaced. Null stands for an unknown id as well as for no file; `clear_secret` and
// `touch_used` rely on that when they read `inner.file` after a successful find.
const StoredAccount* Vault::Impl::find(std::string_view id) const {
  if (!inner.file) return nullptr;
  for (const auto& a : inner.file->accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::optional<VaultAccountInfo> Vault::Impl::info_of_id(std::string_view id) const {
  const auto* account = find(id);
  if (account == nullptr) return std::nullopt;
  return info_in(*account);
}

std::vector<VaultAccountInfo> Vault::list() const {
  const auto& s = *impl_;
  // The guard covers the whole walk, including the opening of external links in `info_in`. A
  // missing data key does not prevent listing; external accounts are then shown as locked.
  const Impl::Read r(s.state);
  std::vector<VaultAccountInfo> out;
  if (!s.inner.file) return out;
  for (const auto& a : s.inner.file->accounts) out.push_back(s.info_in(a));
  return out;
}

std::vector<VaultAccountInfo> Vault::for_server(std::string_view server_id) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  std::vector<VaultAccountInfo> out;
  if (!s.inner.file) return out;
  for (const auto& a : s.inner.file->accounts) {
    // An account without a server matches no `server_id`, not even an empty one.
    if (a.server_id && *a.server_id == server_id) out.push_back(s.info_in(a));
  }
  return out;
}

std::optional<VaultAccountInfo> Vault::find_for(std::string_view server_id,
                                                std::string_view username) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  if (!s.inner.file) return std::nullopt;
  for (const auto& a : s.inner.file->accounts) {
    // If several accounts share server and username, the first in file order is returned.
    if (a.server_id && *a.server_id == server_id && a.username == username) return s.info_in(a);
  }
  return std::nullopt;
}

Result<CredentialSecret> Vault::get_secret(std::string_view id) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  // The lock state is checked ahead of the id, so a locked vault answers `locked` for unknown ids
  // too.
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (s.master_missing()) return std::unexpected(VaultError::master_required());
  const auto* a = s.find(id);
  if (a == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  const auto key = s.inner.data_key->span();
  // An absent field is a success with an empty optional; a sealed field that does not open ends
  // the call. The caller gets the complete credential or an error, not a part of it.
  const auto open = [&](const std::optional<std::string>& sealed,
                        Field field) -> Result<std::optional<SecretString>> {
    if (!sealed) return std::optional<SecretString>();
    auto text = crypto::open(key, *sealed, aad_for(*a, field));
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<SecretString>(std::move(*text));
  };
  auto secret = open(a->secret, Field::Secret);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto private_key = open(a->private_key, Field::PrivateKey);
  if (!private_key) return std::unexpected(std::move(private_key.error()));
  auto certificate = open(a->certificate, Field::Certificate);
  if (!certificate) return std::unexpected(std::move(certificate.error()));
  auto login_password = open(a->login_password, Field::LoginPassword);
  if (!login_password) return std::unexpected(std::move(login_password.error()));

  CredentialSecret out = plain_parts(*a);
  // One stored field has two meanings: `secret` is the passphrase for a Key account and the
  // password otherwise.
  if (a->kind == types::VaultKind::Key) out.passphrase = std::move(*secret);
  else out.password = std::move(*secret);
  out.private_key = std::move(*private_key);
  out.certificate = std::move(*certificate);
  out.login_password = std::move(*login_password);
  return out;
}

std::optional<CredentialSecret> Vault::paths_only(std::string_view id) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  const auto* a = s.find(id);
  if (a == nullptr || a->is_external()) return std::nullopt;
  // A single sealed field is enough to return nothing. Otherwise the caller would receive the
  // paths alone as if they were the whole credential.
  if (a->secret || a->private_key || a->certificate || a->login_password) return std::nullopt;
  if (!a->key_path && !a->cert_path) return std::nullopt;
  return plain_parts(*a);
}

// Asks the same two questions that `get_secret` and `set_secret` check first. The guard ends on
// return, so the answer can be outdated by the next call and those methods check again.
bool Vault::takes_secrets() const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  return s.inner.data_key.has_value() && !s.master_missing();
}

Result<VaultAccountInfo> Vault::set_secret(std::string_view id, std::string_view secret) {
  auto& s = *impl_;
  // Held from the first check through the commit. The other changing methods here take `op` too,
  // so none of them can replace the list between copying and committing it.
  const std::lock_guard op(s.op);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (s.master_missing()) return std::unexpected(VaultError::master_required());
  if (s.find(id) == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  // Changes go to a copy that `commit_accounts` takes over. An early return, such as the refusal
  // for external accounts, leaves the vault as it was.
  auto accounts = s.inner.file->accounts;
  for (auto& a : accounts) {
    if (a.id != id) continue;
    if (a.is_external()) return std::unexpected(message("be.vault.externalNoSave"));
    // An empty secret removes the stored one instead of sealing empty text, so `has_secret` turns
    // false.
    if (secret.empty()) a.secret.reset();
    else a.secret = crypto::seal(s.inner.data_key->span(), secret, aad_for(a, Field::Secret));
    a.updated_at = now_ms();
    break;
  }
  if (auto committed = s.commit_accounts(std::move(accounts)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  // Dereferenced without a check: `id` was found above and the copy still contains it.
  return *s.info_of_id(id);
}

// Drops the sealed login fields and the key's metadata; username, note, file paths and an external
// link stay. The data key is not asked for, since nothing is opened or sealed in these steps.
Result<VaultAccountInfo> Vault::clear_secret(std::string_view id) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (s.find(id) == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  auto accounts = s.inner.file->accounts;
  for (auto& a : accounts) {
    if (a.id != id) continue;
    a.secret.reset();
    a.private_key.reset();
    a.certificate.reset();
    a.login_password.reset();
    a.key_meta.reset();
    a.updated_at = now_ms();
    break;
  }
  if (auto committed = s.commit_accounts(std::move(accounts)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

void Vault::touch_used(std::string_view id) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (s.find(id) == nullptr) return;
  auto accounts = s.inner.file->accounts;
  for (auto& a : accounts) {
    if (a.id == id) {
      // `updated_at` is left alone: use does not count as an edit.
      a.last_used_at = now_ms();
      break;
    }
  }
  // The caller learns nothing: a connection does not fail over a time stamp.
  (void)s.commit_accounts(std::move(accounts));
}

void Vault::touch_used_all(std::span<const std::string> ids) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file || ids.empty()) return;
  auto accounts = s.inner.file->accounts;
  // The batch shares one time stamp and one commit, where repeated `touch_used` calls would commit
  // once per id. If no id matches, nothing is committed.
  const auto now = now_ms();
  bool any = false;
  for (auto& a : accounts) {
    if (std::find(ids.begin(), ids.end(), a.id) == ids.end()) continue;
    a.last_used_at = now;
    any = true;
  }
  if (any) (void)s.commit_accounts(std::move(accounts));
}

// Asks for the master password even when the vault is unlocked, and decrypts with the key that
// `check_master` returns, not with `inner.data_key`. A vault without a master password refuses.
Result<SecretString> Vault::reveal_field(std::string_view id, std::string_view master,
                                         bool private_key) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) return std::unexpected(message("be.vault.accountNotFound"));
  if (!s.inner.file->master) return std::unexpected(VaultError::master_required());
  // Checked ahead of the lookup, so an unknown id is reported just to a caller with the right
  // password.
  auto opened = s.check_master(master);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto* a = s.find(id);
  if (a == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  if (a->is_external()) return std::unexpected(message("be.vault.externalNotViewable"));
  // A view into `opened`, which has to stay alive until the decryption below is done.
  const auto key = opened->data_key.span();
  if (private_key) {
    if (!a->private_key) return std::unexpected(message("be.vault.noPrivateKey"));
    return crypto::open(key, *a->private_key, aad_for(*a, Field::PrivateKey));
  }
  if (!a->secret) {
    return std::unexpected(message(a->kind == types::VaultKind::Key ? "be.vault.noPassphrase"
                                                                    : "be.vault.noPassword"));
  }
  return crypto::open(key, *a->secret, aad_for(*a, Field::Secret));
}

Result<SecretString> Vault::reveal(std::string_view id, std::string_view master) {
  return reveal_field(id, master, false);
}

Result<SecretString> Vault::reveal_private_key(std::string_view id, std::string_view master) {
  return reveal_field(id, master, true);
}

namespace {

// Splits the accounts in one pass and commits the kept ones. The caller must already hold `op`. A
// failed commit returns the error instead of the list, so a returned summary means the removal was
// committed.
Result<std::vector<VaultAccountInfo>> remove_where(Vault::Impl& s,
                                                   const std::function<bool(const StoredAccount&)>& match) {
  std::vector<VaultAccountInfo> removed;
  if (!s.inner.file) return removed;
  std::vector<StoredAccount> kept;
  for (const auto& a : s.inner.file->accounts) {
    // The summary is made before the commit, while the account is still in the file.
    if (match(a)) removed.push_back(s.info_in(a));
    else kept.push_back(a);
  }
  // No match is a success with an empty list and skips the commit.
  if (removed.empty()) return removed;
  if (auto committed = s.commit_accounts(std::move(kept)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return removed;
}

}  // namespace

// Ids without an account are ignored: given "a" and "x" where just "a" exists, "a" is removed and
// returned.
Result<std::vector<VaultAccountInfo>> Vault::remove(const std::vector<std::string>& ids) {
  const std::lock_guard op(impl_->op);
  return remove_where(*impl_, [&ids](const StoredAccount& a) {
    return std::find(ids.begin(), ids.end(), a.id) != ids.end();
  });
}

Result<std::vector<VaultAccountInfo>> Vault::remove_for_server(std::string_view server_id) {
  const std::lock_guard op(impl_->op);
  return remove_where(*impl_, [server_id](const StoredAccount& a) {
    return a.server_id && *a.server_id == server_id;
  });
}

Result<std::vector<VaultAccountInfo>> Vault::remove_for_servers(std::span<const std::string> server_ids) {
  // The set spares a walk through `server_ids` per account. Its views point into the caller's
  // strings, which have to outlive this call. It is built before locking, so `op` is held for less
  // time.
  const std::unordered_set<std::string_view> ids(server_ids.begin(), server_ids.end());
  const std::lock_guard op(impl_->op);
  return remove_where(*impl_, [&ids](const StoredAccount& a) { return a.server_id && ids.contains(*a.server_id); });
}

}  // namespace orv_vault::vault
