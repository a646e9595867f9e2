// The shared core as the passphrase host of key loading, and the key
// operations of the core built on it.
#include "orv_api/core.hpp"
#include "orv_api/keys.hpp"
#include "orv_api/no_questions.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/key_format.hpp"
#include "orv_ssh/key_meta.hpp"
#include "orv_ssh/keys.hpp"

namespace orv_api {

using orv_core::Json;
using orv_vault::SecretString;
using orv_vault::types::CredentialSecret;
using orv_vault::types::VaultKind;

namespace {

namespace format = orv_ssh::keys::format;

// The credential's key text: its private-key text (even an empty one), else
// the file of a non-empty key path; none when neither gives text.
std::optional<SecretString> key_text_of(const CredentialSecret& credential) {
  if (credential.private_key) return SecretString(credential.private_key->view());
  if (!credential.key_path || credential.key_path->empty()) return std::nullopt;
  auto read = keys::read_file(keys::expand(*credential.key_path));
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The description of the key whose public half is readable without its
// passphrase: an OpenSSH container's (also encrypted), or any plain key's.
std::optional<orv_ssh::keys::meta::KeyMeta> readable_meta(std::string_view text) {
  auto detected = format::detect(text);
  if (!detected) return std::nullopt;
  if (detected->format == format::KeyFormat::OpenSsh) {
    // The container reader takes surrounding white space itself.
    auto half = format::openssh_public(text);
    if (!half) return std::nullopt;
    return orv_ssh::keys::meta::from_public(half->public_blob, half->comment, detected->encrypted);
  }
  if (detected->encrypted) return std::nullopt;
  auto parsed = format::parse(text, std::nullopt);
  if (!parsed) return std::nullopt;
  return orv_ssh::keys::meta::from_public(parsed->key.public_blob, parsed->key.comment, false);
}

}  // namespace

bool Core::extpm_require_external() const { return policy->external_pm().require_external; }

bool Core::can_store() { return vault->status().master_password_enabled && !extpm_require_external(); }

std::expected<void, std::string> Core::store(std::string_view account_id, const SecretString& passphrase) {
  auto stored = vault->set_secret(account_id, passphrase.view());
  if (!stored) return std::unexpected(stored.error().display());
  return {};
}

bool Core::key_needs_passphrase(const CredentialSecret& credential) {
  if (credential.kind != VaultKind::Key) return false;
  if (credential.passphrase && !credential.passphrase->empty()) return false;
  auto text = key_text_of(credential);
  if (!text) return false;
  auto detected = format::detect(text->view());
  if (!detected || !detected->encrypted) return false;
  return !passphrases_.get(orv_ssh::keys::load::cache_id(text->view())).has_value();
}

bool Core::remember_passphrase_default() const {
  auto loaded = settings.load();
  if (!loaded) return false;
  const Json json = loaded->serialize();
  const auto auth = json.find("auth");
  if (auth == json.end() || !auth->is_object()) return false;
  const auto remember = auth->find("rememberPassphrase");
  return remember != auth->end() && remember->is_boolean() && remember->get<bool>();
}

void Core::backfill_key_meta() {
  const bool unlocked = vault->status().unlocked;
  for (const auto& account : vault->list()) {
    if (account.kind != VaultKind::Key || account.key) continue;
    // A key file path is described without the vault open.
    auto credential = vault->paths_only(account.id);
    if (!credential && unlocked) {
      if (auto opened = vault->get_secret(account.id)) credential = std::move(*opened);
    }
    if (!credential) continue;
    auto text = key_text_of(*credential);
    if (!text) continue;
    auto described = readable_meta(text->view());
    if (!described) continue;
    described->passphrase_stored = false;
    (void)vault->set_key_meta(account.id, orv_ssh::keys::meta::to_json(*described));
  }
}

namespace keys {

orv_ssh::keys::passphrase::PassphraseCache& NoQuestions::cache() { return core_->cache(); }

std::expected<void, std::string> NoQuestions::store(std::string_view, const SecretString&) {
  return std::unexpected(orv_i18n::Msg("be.api.keys.noSaveInBatch").render());
}

}  // namespace keys

}  // namespace orv_api
