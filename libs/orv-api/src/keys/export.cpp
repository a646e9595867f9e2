// Writing a stored private key to a file the user chose. The preparation
// checks the account and the master password before the shell opens its save
// dialog; the writing step fetches the key again, since the account may
// change while the dialog is open.
#include <unicode/uchar.h>

#include "orv_api/core.hpp"
#include "orv_api/keys.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::keys {
namespace {

using orv_vault::types::VaultAccountInfo;
using orv_vault::types::VaultKind;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

std::optional<VaultAccountInfo> account_by_id(const orv_vault::vault::Vault& vault, std::string_view id) {
  for (auto& account : vault.list()) {
    if (account.id == id) return std::move(account);
  }
  return std::nullopt;
}

// Letters and digits of any script are kept, along with three marks. Path separators and spaces
// are not among them, so a name built from these characters stays a single component.
bool kept_in_file_name(char32_t c) {
  if (c == '-' || c == '.' || c == '_') return true;
  const auto u = static_cast<UChar32>(c);
  return u_isalpha(u) || u_isdigit(u);
}

// {"type", "fingerprint", "encrypted"} of the stored description, each null
// when the account has no readable one.
Json export_fields(const VaultAccountInfo& account) {
  // Starting from an error lets an account without a description take the same route as one whose
  // description cannot be read: each field becomes null.
  std::expected<orv_ssh::keys::meta::KeyMeta, std::string> meta = std::unexpected(std::string());
  if (account.key) meta = orv_ssh::keys::meta::key_meta_from_json(*account.key);
  Json fields = Json::object();
  fields["type"] = meta ? Json(meta->type) : Json(nullptr);
  fields["fingerprint"] = meta ? Json(meta->fingerprint) : Json(nullptr);
  fields["encrypted"] = meta ? Json(meta->encrypted) : Json(nullptr);
  return fields;
}

}  // namespace

// Prefers a note that is not blank to the user name and replaces each refused character by one
// underscore. The note "Prod key/1" gives id_Prod_key_1. White space around the note is ignored
// only in the blank test, so it turns into underscores too.
std::string KeysService::export_file_name(const VaultAccountInfo& account) {
  const bool has_note = account.note && !orv_store::jsx::js_trim(*account.note).empty();
  const std::string_view base = has_note ? std::string_view(*account.note) : std::string_view(account.username);
  std::string name = "id_";
  for (std::size_t i = 0; i < base.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(base, i, len);
    if (kept_in_file_name(c)) {
      name.append(base.substr(i, len));
    } else {
      name.push_back('_');
    }
    i += len;
  }
  return name;
}

// Returns the proposed file name, or the finished reply to send instead. That reply is either an
// ok:false object or, as for bad arguments, an ApiError.
std::expected<std::string, Reply> KeysService::export_prepare(const Args& args) {
  auto account_id = args.string(0);
  if (!account_id) return std::unexpected(Reply(std::unexpected(std::move(account_id.error()))));
  auto master = args.string(1);
  if (!master) return std::unexpected(Reply(std::unexpected(std::move(master.error()))));

  // Comes ahead of the account lookup, so a denied request is logged and refused in the same way
  // whether or not the id exists.
  if (core_->policy->auth_rules().allow_private_key_export == false) {
    Json detail = Json::object();
    detail["reason"] = "policy";
    detail["accountId"] = *account_id;
    core_->audit->warn("key.export.denied", orv_core::audit::detail(std::move(detail)));
    return std::unexpected(Reply(fail("policy", tr("be.api.keys.exportDenied"))));
  }

  auto account = account_by_id(*core_->vault, *account_id);
  if (!account) return std::unexpected(Reply(fail("notFound", tr("be.api.keys.noAccount"))));
  if (account->kind != VaultKind::Key) return std::unexpected(Reply(fail("invalid", tr("be.api.keys.notKeyAccount"))));
  if (!account->has_private_key) {
    return std::unexpected(Reply(fail("invalid", tr("be.api.keys.referencedKeyNotInVault"))));
  }
  // The revealed key only proves the password; it is wiped here.
  if (auto proof = core_->vault->reveal_field(*account_id, *master, true); !proof) {
    // Of the failures here only a wrong master password is audited; a locked vault, for instance,
    // just gets its reply.
    if (proof.error().kind() == orv_vault::error::Kind::WrongPassword) {
      Json detail = Json::object();
      detail["reason"] = "master-mismatch";
      detail["accountId"] = *account_id;
      core_->audit->warn("key.export.denied", orv_core::audit::detail(std::move(detail)));
    }
    return std::unexpected(vault_fail(proof.error()));
  }
  return export_file_name(*account);
}

// Expects export_prepare to have succeeded first, since the policy and the master password are
// checked there.
Reply KeysService::export_to(std::string_view account_id, const std::filesystem::path& path) {
  auto secret = core_->vault->get_secret(account_id);
  if (!secret) return vault_fail(secret.error());
  if (!secret->private_key || secret->private_key->empty()) {
    return fail("notFound", tr("be.api.keys.noStoredPrivateKey"));
  }
  // Owner-only: the file holds a private key, whatever the folder's default.
  auto written = orv_core::fsjson::write_bytes_atomic(path, secret->private_key->view(), orv_core::fsjson::kPrivate);
  if (!written) {
    return std::unexpected(ApiError::failed(
        orv_i18n::Msg("be.api.keys.saveFileFailed").arg("error", written.error().display()).render()));
  }
  // Runs after the write succeeded, so the log does not claim an export that failed. An account
  // without a server is logged with an empty server id.
  if (auto account = account_by_id(*core_->vault, account_id)) {
    audit("key.export", account->server_id.value_or(""), *account, export_fields(*account));
  }
  Json out = Json::object();
  out["path"] = path.string();
  return done(out);
}

}  // namespace orv_api::keys
