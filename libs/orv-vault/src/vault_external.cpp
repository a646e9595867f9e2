// Accounts whose password lives in an external password manager: the vault
// keeps a sealed reference to the item.
#include "orv_i18n/message.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/migration.hpp"
#include "uuid.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {

// Links accounts to items of an external password manager by keeping a reference sealed under the
// data key, and unlinks or reads such links. The two changing operations hold op, let a stage
// method edit a Working copy and then commit the whole list, so a failed check or write leaves the
// loaded accounts as they were. The stage methods neither lock nor commit, so their caller decides
// when the changes reach the file. A reference must be a JSON object whose profileId and itemId
// are non-empty strings; one with an empty itemId is refused.
bool valid_reference(std::string_view reference) {
  const auto parsed = orv_core::json::parse(reference);
  if (!parsed || !parsed->is_object()) return false;
  const auto non_empty = [&](const char* key) {
    const auto it = parsed->find(key);
    return it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  return non_empty("profileId") && non_empty("itemId");
}

Result<VaultAccountInfo> Vault::link_external(const LinkTarget& target, std::string_view reference,
                                              bool clear_local_secrets) {
  if (!valid_reference(reference)) return std::unexpected(message("be.vault.externalRefInvalid"));
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) {
    // A link may be the first use of the vault: create() writes the file and also sets the data
    // key that stage_link needs for sealing.
    if (auto created = s.create(); !created) return std::unexpected(std::move(created.error()));
  }
  Working accounts(s.inner.file->accounts, false);
  auto at = s.stage_link(accounts, target, reference, clear_local_secrets);
  if (!at) return std::unexpected(std::move(at.error()));
  // The id is copied first, because the accounts are moved away by the commit and a new account's
  // id is known only from here.
  const std::string id = accounts.at(*at).id;
  if (auto committed = s.commit_accounts(std::move(accounts.accounts())); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

Result<std::size_t> Vault::Impl::stage_link(Working& accounts, const LinkTarget& target,
                                            std::string_view reference, bool clear_local_secrets) {
  if (!inner.data_key) return std::unexpected(VaultError::locked());
  const auto now = now_ms();

  // A new account is built aside and added only once every check passed.
  std::optional<StoredAccount> added;
  std::optional<std::size_t> position;
  StoredAccount* account = nullptr;
  if (const auto* existing = std::get_if<ExistingAccount>(&target)) {
    position = accounts.find(existing->id);
    if (!position) return std::unexpected(message("be.vault.accountNotFound"));
    account = &accounts.at(*position);
  } else {
    const auto& fresh = std::get<NewAccount>(target);
    const std::string username = js_trim(fresh.username);
    if (username.empty()) return std::unexpected(message("be.vault.userRequired"));
    std::optional<std::string> server_id;
    // An empty server id is stored as none, and the duplicate check is then skipped, so accounts
    // without a server may share a user name.
    if (!fresh.server_id.empty()) server_id = fresh.server_id;
    if (server_id && accounts.taken(server_id, username, std::nullopt)) {
      return std::unexpected(message("be.vault.duplicateAccount"));
    }
    added.emplace();
    added->id = detail::new_uuid_v4();
    added->server_id = std::move(server_id);
    added->username = username;
    added->kind = types::VaultKind::Password;
    added->created_at = now;
    added->updated_at = now;
    account = &*added;
  }
  // Only an existing account can fail here, since a new one was just given the Password kind.
  if (account->kind == types::VaultKind::Key) {
    return std::unexpected(message("be.vault.externalPasswordOnly"));
  }
  // This is the last step that can return an error, and it comes before the account is touched. An
  // existing account is edited in place inside `accounts`, so an error after this point would
  // leave it half changed.
  if (auto copied = migration::backup_once(opt.path, sibling("vault.pre-extpm.bak.json")); !copied) {
    return std::unexpected(VaultError::msg(orv_i18n::Msg("be.vault.backupFailed")
                                               .arg("error", VaultError::io(copied.error()).display())
                                               .render()));
  }
  account->source = "external";
  // The account must be filled in by now, because aad_for reads it. The External label ties the
  // text to this field, so it does not open as another one.
  account->external = crypto::seal(inner.data_key->span(), reference, aad_for(*account, Field::External));
  // Without the flag the local secrets stay beside the link. The certificate and the login
  // password are kept in both cases.
  if (clear_local_secrets) {
    account->secret.reset();
    account->private_key.reset();
  }
  account->updated_at = now;
  if (added) return accounts.put(std::nullopt, std::move(*added));
  return *position;
}

Result<VaultAccountInfo> Vault::unlink_external(std::string_view id) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  // The next line dereferences inner.file without a check of its own and relies on this look-up
  // having found an account.
  if (s.find(id) == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  Working accounts(s.inner.file->accounts, false);
  if (auto at = s.stage_unlink(accounts, id); !at) return std::unexpected(std::move(at.error()));
  if (auto committed = s.commit_accounts(std::move(accounts.accounts())); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

// Nothing is opened or sealed, so this needs no data key and works on a locked vault. Secrets
// cleared when the link was made do not come back.
Result<std::size_t> Vault::Impl::stage_unlink(Working& accounts, std::string_view id) {
  const auto position = accounts.find(id);
  if (!position) return std::unexpected(message("be.vault.accountNotFound"));
  auto& a = accounts.at(*position);
  a.source.reset();
  a.external.reset();
  a.updated_at = now_ms();
  return *position;
}

Result<std::optional<SecretString>> Vault::get_external(std::string_view id) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  const auto* a = s.find(id);
  if (a == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  // An account without a link is a success with an empty value, which callers can tell from the
  // errors for a locked vault, an unknown id or a text that does not open.
  if (!a->is_external() || !a->external) return std::optional<SecretString>();
  auto text = crypto::open(s.inner.data_key->span(), *a->external, aad_for(*a, Field::External));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<SecretString>(std::move(*text));
}

}  // namespace orv_vault::vault
