// Saving an account from a form or a service.
#include "orv_vault/crypto.hpp"
#include "uuid.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

using types::VaultKind;

bool has_text(const std::optional<SecretString>& s) { return s && !s->empty(); }

// Used for private keys, where white space alone is no key. Secrets go through has_text instead,
// which accepts spaces as text.
bool blank(std::string_view s) { return js_trim(s).empty(); }

// A trimmed text, none when nothing is left.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = js_trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Creates the vault if there is none, stages one account and commits the list. A refused input
// returns before the commit.
Result<VaultAccountInfo> Vault::save(VaultAccountInput input) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (!s.inner.file) {
    if (auto created = s.create(); !created) return std::unexpected(std::move(created.error()));
  }
  Working accounts(s.inner.file->accounts, false);
  auto at = s.stage_save(accounts, std::move(input));
  if (!at) return std::unexpected(std::move(at.error()));
  // Taken before the commit, which moves the list away.
  auto info = s.info_in(accounts.at(*at));
  if (auto committed = s.commit_accounts(std::move(accounts.accounts())); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return info;
}

// Builds the record anew from the input and the existing account, so a stored field that is not
// copied here is lost. For most optional fields, absent keeps the stored value and empty removes
// it. Changes just the working list and returns the position; the caller commits.
Result<std::size_t> Vault::Impl::stage_save(Working& accounts, VaultAccountInput input) {
  auto& s = *this;
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  const std::string username = js_trim(input.username);
  const bool has_server = input.server_id && !input.server_id->empty();
  if (username.empty() && !(has_server && input.allow_empty_username)) {
    return std::unexpected(message("be.vault.userRequired"));
  }
  if (!input.kind) return std::unexpected(message("be.vault.unknownKind"));
  const VaultKind kind = *input.kind;
  const bool seals_something = has_text(input.secret) || has_text(input.login_password) ||
                               (input.private_key && !blank(input.private_key->view()));
  // Blocks only input that would seal new text; a change of name or note still goes through.
  if (s.master_missing() && seals_something) return std::unexpected(VaultError::master_required());
  const std::optional<std::string> server_id = has_server ? input.server_id : std::nullopt;

  // An id that is not found makes a new account with a fresh id, not the given one.
  const std::optional<std::size_t> position = input.id ? accounts.find(*input.id) : std::nullopt;
  const StoredAccount* existing = position ? &accounts.at(*position) : nullptr;
  // A linked account has to be unlinked before it can become a key or take its own secret. An
  // empty secret passes.
  if (existing != nullptr && existing->is_external() &&
      (kind == VaultKind::Key || has_text(input.secret))) {
    return std::unexpected(message("be.vault.externalLinked"));
  }
  // The account's own position goes along so that an edit need not collide with itself. Accounts
  // without a server are not checked.
  if (server_id && accounts.taken(server_id, username, position)) {
    return std::unexpected(message("be.vault.duplicateAccount"));
  }

  StoredAccount next;
  next.id = existing != nullptr ? existing->id : detail::new_uuid_v4();
  if (existing != nullptr) {
    // Must be set before the first seal, since aad_for reads next. Sealed values copied from the
    // existing account also rely on it being unchanged.
    next.aad = existing->aad;
    next.created_at = existing->created_at;
    next.last_used_at = existing->last_used_at;
    next.extra = existing->extra;
  }
  const auto now = now_ms();
  if (existing == nullptr) next.created_at = now;
  next.updated_at = now;
  next.server_id = server_id;
  next.username = username;
  next.kind = kind;
  next.note = input.note ? trimmed(input.note) : (existing != nullptr ? existing->note : std::nullopt);

  const auto key = s.inner.data_key->span();
  const auto seal = [&](const SecretString& text, Field field) {
    return crypto::seal(key, text.view(), aad_for(next, field));
  };
  // A given secret replaces (an empty one removes) the stored one; the stored
  // one stays only while the account keeps its kind.
  if (input.secret) {
    if (!input.secret->empty()) next.secret = seal(*input.secret, Field::Secret);
  } else if (existing != nullptr && existing->kind == kind) {
    next.secret = existing->secret;
  }

  // A password account takes over no key fields, so a change from key to password drops the path,
  // key, certificate and login password.
  if (kind == VaultKind::Password) {
    if (existing != nullptr && existing->is_external()) {
      next.source = existing->source;
      next.external = existing->external;
    }
  } else {
    // Unlike the private key, an absent path removes the stored one, so an edit has to send it
    // again.
    next.key_path = trimmed(input.key_path);
    if (input.private_key) {
      if (!blank(input.private_key->view())) next.private_key = seal(*input.private_key, Field::PrivateKey);
    } else if (existing != nullptr) {
      next.private_key = existing->private_key;
    }
    // The description belongs to the key: it survives only an edit that
    // keeps the same key.
    if (existing != nullptr && !input.private_key && next.key_path == existing->key_path) {
      next.key_meta = existing->key_meta;
    }
    // The input carries no certificate; stage_certificate changes it in a step of its own.
    if (existing != nullptr) next.certificate = existing->certificate;
    if (input.cert_path) next.cert_path = trimmed(input.cert_path);
    else if (existing != nullptr) next.cert_path = existing->cert_path;
    if (input.login_password) {
      if (!input.login_password->empty()) next.login_password = seal(*input.login_password, Field::LoginPassword);
    } else if (existing != nullptr) {
      next.login_password = existing->login_password;
    }
    // Checks the finished record, not the input: an edit that sends neither passes while a stored
    // private key remains.
    if (!next.private_key && !next.key_path) return std::unexpected(message("be.vault.keyRequired"));
  }

  // existing points into the working list, so next has to be complete before put changes that
  // list.
  return accounts.put(position, std::move(next));
}

}  // namespace orv_vault::vault
