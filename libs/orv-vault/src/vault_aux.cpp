// Sealing for other services' files under the vault's data key.
#include "orv_vault/crypto.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {

Result<std::string> Vault::seal_aux(std::string_view aad, std::span<const std::uint8_t> plaintext) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (s.master_missing()) return std::unexpected(VaultError::master_required());
  return crypto::seal(s.inner.data_key->span(), plaintext, aad);
}

Result<SecretString> Vault::open_aux(std::string_view aad, std::string_view sealed) const {
  const auto& s = *impl_;
  const Impl::Read r(s.state);
  if (!s.inner.data_key) return std::unexpected(VaultError::locked());
  if (s.master_missing()) return std::unexpected(VaultError::master_required());
  auto opened = crypto::open(s.inner.data_key->span(), sealed, aad);
  if (opened) return opened;
  // Until a rotation is finished, texts sealed under the replaced keys open.
  for (const auto& key : s.previous_keys(*s.inner.file, s.inner.data_key->span())) {
    if (auto older = crypto::open(key.span(), sealed, aad)) return older;
  }
  return opened;
}

}  // namespace orv_vault::vault
