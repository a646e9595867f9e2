// Accounts whose password lives in an external password manager: the vault
// keeps a sealed reference to the item.
#include "orv_i18n/message.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/migration.hpp"
#include "uuid.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

bool valid_reference(std::string_view reference) {
  const auto parsed = orv_core::json::parse(reference);
  if (!parsed || !parsed->is_object()) return false;
  const auto non_empty = [&](const char* key) {
    const auto it = parsed->find(key);
    return it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  return non_empty("profileId") && non_empty("itemId");
}

}  // namespace

Result<VaultAccountInfo> Vault::link_external(const LinkTarget& target, std::string_view reference,
                                              bool clear_local_secrets) {
  if (!valid_reference(reference)) return std::unexpected(message("be.vault.externalRefInvalid"));
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) {
    if (auto created = s.create(); !created) return std::unexpected(std::move(created.error()));
  }
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  auto accounts = s.inner.file->accounts;
  const auto now = now_ms();

  StoredAccount* account = nullptr;
  if (const auto* existing = std::get_if<ExistingAccount>(&target)) {
    for (auto& a : accounts) {
      if (a.id == existing->id) {
        account = &a;
        break;
      }
    }
    if (account == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  } else {
    const auto& fresh = std::get<NewAccount>(target);
    const std::string username = js_trim(fresh.username);
    if (username.empty()) return std::unexpected(message("be.vault.userRequired"));
    std::optional<std::string> server_id;
    if (!fresh.server_id.empty()) server_id = fresh.server_id;
    if (server_id) {
      for (const auto& a : accounts) {
        if (a.server_id == server_id && a.username == username) {
          return std::unexpected(message("be.vault.duplicateAccount"));
        }
      }
    }
    StoredAccount added;
    added.id = detail::new_uuid_v4();
    added.server_id = std::move(server_id);
    added.username = username;
    added.kind = types::VaultKind::Password;
    added.created_at = now;
    added.updated_at = now;
    accounts.push_back(std::move(added));
    account = &accounts.back();
  }
  if (account->kind == types::VaultKind::Key) {
    return std::unexpected(message("be.vault.externalPasswordOnly"));
  }
  account->source = "external";
  account->external = crypto::seal(s.inner.data_key->span(), reference, aad_for(*account, Field::External));
  if (clear_local_secrets) {
    account->secret.reset();
    account->private_key.reset();
  }
  account->updated_at = now;
  const std::string id = account->id;

  if (auto copied = migration::backup_once(s.opt.path, s.sibling("vault.pre-extpm.bak.json")); !copied) {
    return std::unexpected(VaultError::msg(orv_i18n::Msg("be.vault.backupFailed")
                                               .arg("error", VaultError::io(copied.error()).display())
                                               .render()));
  }
  if (auto committed = s.commit_accounts(std::move(accounts)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

Result<VaultAccountInfo> Vault::unlink_external(std::string_view id) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (s.find(id) == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  auto accounts = s.inner.file->accounts;
  for (auto& a : accounts) {
    if (a.id != id) continue;
    a.source.reset();
    a.external.reset();
    a.updated_at = now_ms();
    break;
  }
  if (auto committed = s.commit_accounts(std::move(accounts)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

Result<std::optional<SecretString>> Vault::get_external(std::string_view id) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  const auto* a = s.find(id);
  if (a == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  if (!a->is_external() || !a->external) return std::optional<SecretString>();
  auto text = crypto::open(s.inner.data_key->span(), *a->external, aad_for(*a, Field::External));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<SecretString>(std::move(*text));
}

}  // namespace orv_vault::vault
