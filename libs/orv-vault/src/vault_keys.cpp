// Key descriptions and certificates of key accounts.
#include "orv_core/utf8.hpp"
#include "orv_vault/crypto.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {

// Replaces the key_meta of an account and, for key accounts, the sealed certificate. Both
// operations hold op, edit a copy of the accounts and pass it to commit_accounts, so memory
// changes only once the file is written. set_key_meta needs no data key and works on a locked
// vault, while stage_certificate asks for the key only when there is a certificate to seal.
Result<VaultAccountInfo> Vault::set_key_meta(std::string_view id, std::optional<types::Json> meta) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  if (s.find(id) == nullptr) return std::unexpected(message("be.vault.accountNotFound"));
  auto accounts = s.inner.file->accounts;
  for (auto& a : accounts) {
    if (a.id != id) continue;
    a.key_meta = std::move(meta);
    a.updated_at = now_ms();
    break;
  }
  if (auto committed = s.commit_accounts(std::move(accounts)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

Result<VaultAccountInfo> Vault::set_certificate(std::string_view id,
                                                std::optional<std::string_view> certificate,
                                                std::optional<types::Json> meta) {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  // Without a loaded file the copy is an empty list, so stage_certificate returns an error instead
  // of a missing file being dereferenced.
  Working accounts(s.inner.file ? s.inner.file->accounts : std::vector<StoredAccount>(), false);
  auto at = s.stage_certificate(accounts, id, certificate, std::move(meta));
  if (!at) return std::unexpected(std::move(at.error()));
  if (auto committed = s.commit_accounts(std::move(accounts.accounts())); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return *s.info_of_id(id);
}

Result<std::size_t> Vault::Impl::stage_certificate(Working& accounts, std::string_view id,
                                                   std::optional<std::string_view> certificate,
                                                   std::optional<types::Json> meta) {
  // A missing, empty or all-white-space certificate means removal, which needs no data key.
  const std::string_view text = certificate ? orv_core::utf8::trim_white_space(*certificate) : std::string_view();
  if (!text.empty()) {
    if (!inner.data_key) return std::unexpected(VaultError::locked());
    if (master_missing()) return std::unexpected(VaultError::master_required());
  }
  const auto position = accounts.find(id);
  if (!position) return std::unexpected(message("be.vault.accountNotFound"));
  StoredAccount* a = &accounts.at(*position);
  if (a->kind != types::VaultKind::Key) return std::unexpected(message("be.vault.certKeyOnly"));
  if (text.empty()) a->certificate.reset();
  else a->certificate = crypto::seal(inner.data_key->span(), text, aad_for(*a, Field::Certificate));
  // The description is replaced along with the certificate, also on removal; passing none clears
  // the old one.
  a->key_meta = std::move(meta);
  a->updated_at = now_ms();
  return *position;
}

}  // namespace orv_vault::vault
