// Certificates of vault key accounts and the local agent's identities. Every
// vault step takes the vault's own lock only for itself; the steps of one
// channel are not one transaction, and a refusal names the step that failed.
#include "orv_api/certs_agent.hpp"

#include <sys/stat.h>

#include <fstream>
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/agent.hpp"
#include "orv_ssh/cert.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/key_format.hpp"
#include "orv_ssh/key_meta.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::certs_agent {
namespace {

using orv_core::Json;
using orv_ssh::keys::cert::Certificate;
using orv_vault::error::Kind;
using orv_vault::error::VaultError;
using orv_vault::types::VaultAccountInfo;
using orv_vault::types::VaultKind;

// Carries either a value or the finished ok:false object. Callers return that object as an
// ordinary reply, while malformed arguments travel as an ApiError.
template <class T>
using Refusable = std::expected<T, Json>;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

Json refusal(std::string_view code, std::string message) {
  Json out = Json::object();
  out["ok"] = false;
  out["code"] = code;
  out["message"] = std::move(message);
  return out;
}

Json vault_refusal(const VaultError& error) {
  const std::string_view code = error.kind() == Kind::Locked           ? "locked"
                                : error.kind() == Kind::MasterRequired ? "masterRequired"
                                                                       : "invalid";
  return refusal(code, error.display());
}

Json agent_refusal(const orv_ssh::agent::AgentFailure& failure) {
  using AgentKind = orv_ssh::agent::AgentFailure::Kind;
  const std::string_view code = failure.kind == AgentKind::Refused       ? "refused"
                                : failure.kind == AgentKind::Unsupported ? "unsupportedOs"
                                                                         : "notFound";
  return refusal(code, failure.message);
}

// Returns a pointer into object, not a copy, so it is usable only while object lives and is not
// changed. Null covers both a missing name and a value that is not an object.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Json member_or_null(const std::optional<Json>& object, std::string_view name) {
  const Json* value = object ? member(*object, name) : nullptr;
  return value ? *value : Json(nullptr);
}

// Removes a member the way the stored descriptions always have: the last
// member takes the removed one's place.
void swap_remove(Json& object, std::string_view name) {
  // With members a, b, c, d and b to remove, i stops at 1, d moves into that slot and the tail is
  // dropped, leaving a, d, c.
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, value] : object.items()) members.emplace_back(key, value);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != name) continue;
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    Json out = Json::object();
    for (auto& [key, value] : members) out[key] = std::move(value);
    object = std::move(out);
    return;
  }
}

// Valid text is copied as it is; otherwise each decoded code point is encoded again, so the result
// is built from what the decoder yields and not from the raw bytes. The loop relies on decode_at
// setting a non-zero len, since nothing else moves i forward.
std::string lossy(std::string_view bytes) {
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 0;
    orv_core::utf8::append(out, orv_core::utf8::decode_at(bytes, i, len));
    i += len;
  }
  return out;
}

// Certificate text with its origin. An empty path means the text came in the request, and attach
// uses that to decide whether to store the text or the path.
struct CertText {
  std::string text;
  std::optional<std::string> path;  // trimmed, as typed
};

// Tries the text member first, then the path, and refuses when neither is usable. A text that is a
// string wins even when empty, and the parser then judges it; a path of white space alone counts
// as not given.
Refusable<CertText> read_source(const Json* source) {
  if (source && source->is_object()) {
    if (const Json* text = member(*source, "text"); text && text->is_string()) {
      return CertText{text->get<std::string>(), std::nullopt};
    }
    if (const Json* path = member(*source, "path"); path && path->is_string()) {
      const std::string typed(orv_store::jsx::js_trim(path->get_ref<const std::string&>()));
      if (!typed.empty()) {
        const std::string expanded = orv_ssh::failure::expand_key_path(typed);
        const auto unreadable = [&] {
          return refusal("invalid",
                         orv_i18n::Msg("be.api.certsAgent.fileUnreadable").arg("path", expanded).render());
        };
        // Checking the type before opening keeps out directories and also named pipes, whose
        // opening could block. stat follows links, so a link to a regular file passes.
        struct stat st {};
        if (::stat(expanded.c_str(), &st) != 0) return std::unexpected(unreadable());
        if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxCertFileBytes) {
          return std::unexpected(refusal("invalid", tr("be.api.certsAgent.notCertFile")));
        }
        std::ifstream in(expanded, std::ios::binary);
        if (!in) return std::unexpected(unreadable());
        // One byte more than the limit is asked for: a file of exactly kMaxCertFileBytes leaves
        // the last byte unfilled and passes, while a longer one fills the buffer and is refused
        // below.
        std::string bytes(kMaxCertFileBytes + 1, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) return std::unexpected(unreadable());
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        // A file that grew past the limit since its size was read.
        if (bytes.size() > kMaxCertFileBytes) {
          return std::unexpected(refusal("invalid", tr("be.api.certsAgent.notCertFile")));
        }
        return CertText{lossy(bytes), typed};
      }
    }
  }
  return std::unexpected(refusal("invalid", tr("be.api.certsAgent.certRequired")));
}

Refusable<Certificate> parse(const CertText& source) {
  auto cert = orv_ssh::keys::cert::parse(source.text);
  if (!cert) return std::unexpected(refusal("invalid", std::move(cert.error())));
  return std::move(*cert);
}

// Unknown without a recorded fingerprint.
std::optional<bool> matches(const VaultAccountInfo& account, const Certificate& cert) {
  // Three results are possible: true, false, and empty when there is no description or no string
  // fingerprint to compare. Callers test for == false, so an unknown answer neither warns nor
  // blocks.
  const Json* fp = account.key ? member(*account.key, "fingerprint") : nullptr;
  if (fp == nullptr || !fp->is_string()) return std::nullopt;
  return fp->get_ref<const std::string&>() == orv_ssh::keys::cert::fingerprint(cert.public_blob);
}

// The key file's text, or nothing when it is missing, unreadable or not UTF-8.
std::optional<orv_vault::SecretString> key_file_text(const std::string& path) {
  std::ifstream in(orv_ssh::failure::expand_key_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  orv_vault::SecretBytes bytes;
  char chunk[4096];
  // The last block sets fail but still has bytes, which is why gcount is tested too. A 5000-byte
  // file gives 4096, then 904 with fail set, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(std::string_view(chunk, static_cast<std::size_t>(in.gcount())));
  }
  std::fill(std::begin(chunk), std::end(chunk), '\0');
  if (in.bad() || !orv_core::utf8::is_valid(bytes.view())) return std::nullopt;
  return orv_vault::SecretString(std::move(bytes));
}

}  // namespace

CertsAgentService::CertsAgentService(std::shared_ptr<Core> core) : core_(std::move(core)) {}

namespace {

Refusable<VaultAccountInfo> account_of(const Core& core, std::string_view id) {
  for (auto& account : core.vault->list()) {
    if (account.id != id) continue;
    if (account.kind != VaultKind::Key) {
      return std::unexpected(refusal("invalid", tr("be.api.certsAgent.keyAccountOnly")));
    }
    return std::move(account);
  }
  return std::unexpected(refusal("notFound", tr("be.api.certsAgent.accountNotFound")));
}

// The description to store with the certificate (or without one): the
// account's own, else one derived from its key or the certificate's key.
Refusable<Json> key_meta_with(const Core& core, const VaultAccountInfo& account, const Certificate* cert) {
  Json desc;
  if (account.key && account.key->is_object()) {
    // A stored description is taken over as it is, so this route does not ask the vault for the
    // secret.
    desc = *account.key;
  } else {
    auto secret = core.vault->get_secret(account.id);
    if (!secret) return std::unexpected(vault_refusal(secret.error()));
    std::optional<orv_vault::SecretString> text;
    // Stored key text is preferred to the key file. text stays empty when neither gives anything,
    // and the certificate's own key can then stand in.
    if (secret->private_key && !secret->private_key->empty()) {
      text = *secret->private_key;
    } else if (secret->key_path && !secret->key_path->empty()) {
      text = key_file_text(*secret->key_path);
    }
    std::optional<std::string> blob;
    bool encrypted = false;
    if (text) {
      // No passphrase is offered, so an encrypted key may give no blob. With a certificate, the
      // key is then noted as encrypted and described by the certificate's public key; without one
      // the request is refused as unreadable.
      auto parsed = orv_ssh::keys::format::parse(text->view(), std::nullopt);
      if (parsed) {
        blob = parsed->key.public_blob;
      } else if (cert && parsed.error().kind() == orv_ssh::keys::format::KeyError::Kind::NeedsPassphrase) {
        encrypted = true;
      }
    }
    if (!blob && cert) blob = cert->public_blob;
    if (!blob) return std::unexpected(refusal("invalid", tr("be.api.certsAgent.keyUnreadable")));
    desc = orv_ssh::keys::meta::to_json(orv_ssh::keys::meta::from_public(*blob, "", encrypted));
  }
  swap_remove(desc, "passphraseStored");
  // A null cert is the detach case: the description must then lose its cert member, or it would go
  // on naming a removed certificate.
  if (cert) {
    desc["cert"] = orv_ssh::keys::meta::to_json(orv_ssh::keys::cert::meta(*cert));
  } else {
    swap_remove(desc, "cert");
  }
  return desc;
}

// Saves the account again with only its certificate path changed.
std::expected<VaultAccountInfo, VaultError> set_cert_path(const Core& core, const VaultAccountInfo& account,
                                                          std::string path) {
  orv_vault::types::VaultAccountInput input;
  input.id = account.id;
  input.server_id = account.server_id;
  input.username = account.username;
  input.key_path = account.key_path;
  input.kind = VaultKind::Key;
  input.cert_path = std::move(path);
  return core.vault->save(std::move(input));
}

// Writes the audit entry shared by attach and detach. The server reference is set only when the
// account has a server, but the detail's serverId is present either way, as null if need be.
void audit_cert(Core& core, std::string_view event, const VaultAccountInfo& account, const Json& details) {
  orv_core::audit::AuditFields fields;
  if (account.server_id) fields.server = core.server_ref(*account.server_id);
  Json user = Json::object();
  user["username"] = account.username;
  fields.user = std::move(user);
  Json detail = Json::object();
  detail["accountId"] = account.id;
  detail["serverId"] = account.server_id ? Json(*account.server_id) : Json(nullptr);
  detail["username"] = account.username;
  for (const auto& [name, value] : details.items()) detail[name] = value;
  fields.detail = std::move(detail);
  core.audit->info(event, std::move(fields));
}

Json account_reply(const Core& core, const VaultAccountInfo& account) {
  Json out = Json::object();
  out["ok"] = true;
  out["account"] = core.info_json(account);
  return out;
}

}  // namespace

// Empty for a channel that is not handled here, which a caller can tell apart from a reply that
// carries a refusal.
std::optional<Reply> CertsAgentService::call(std::string_view channel, const Args& args) {
  if (channel == "certs:inspect") return inspect(args);
  if (channel == "certs:attach") return attach(args);
  if (channel == "certs:detach") return detach(args);
  if (channel == "agent:listIdentities") return list_identities(args);
  return std::nullopt;
}

// Checks a certificate without storing anything. The account is optional: without it there is no
// login name to hold against the certificate and no key to compare.
Reply CertsAgentService::inspect(const Args& args) {
  const Json& in = args.at(0);
  if (!in.is_object()) return std::unexpected(args.bad(0, tr("be.api.args.object")));
  auto source = read_source(member(in, "source"));
  if (!source) return std::move(source.error());
  auto cert = parse(*source);
  if (!cert) return std::move(cert.error());
  std::optional<VaultAccountInfo> account;
  if (const Json* id = member(in, "accountId"); id && id->is_string()) {
    auto found = account_of(*core_, id->get_ref<const std::string&>());
    if (!found) return std::move(found.error());
    account = std::move(*found);
  }
  std::optional<std::string_view> login;
  // login is a view of account's user name, so account must stay in place until the warnings are
  // made.
  if (account) login = account->username;
  auto warnings = orv_ssh::keys::cert::warnings(*cert, login, orv_ssh::keys::cert::now_secs());
  std::optional<bool> match;
  if (account) match = matches(*account, *cert);
  // An empty match does not equal false, so only a proven mismatch warns, and it goes ahead of the
  // other warnings.
  if (match == false) warnings.insert(warnings.begin(), tr("be.api.certsAgent.warnKeyMismatch"));

  Json out = Json::object();
  out["ok"] = true;
  out["cert"] = orv_ssh::keys::meta::to_json(orv_ssh::keys::cert::meta(*cert));
  out["warnings"] = warnings;
  // Left out when unknown, so a reader must not take a missing matchesKey for false.
  if (match) out["matchesKey"] = *match;
  return out;
}

// The source, the key match and the new description are settled before the first vault write, so a
// refusal in those steps leaves the account as it was.
Reply CertsAgentService::attach(const Args& args) {
  const Json& in = args.at(0);
  if (!in.is_object()) return std::unexpected(args.bad(0, tr("be.api.args.object")));
  const Json* id = member(in, "accountId");
  if (id == nullptr || !id->is_string()) {
    return std::unexpected(args.bad(0, tr("be.api.certsAgent.wantAccountIdObject")));
  }
  auto account = account_of(*core_, id->get_ref<const std::string&>());
  if (!account) return std::move(account.error());
  auto source = read_source(member(in, "source"));
  if (!source) return std::move(source.error());
  auto cert = parse(*source);
  if (!cert) return std::move(cert.error());
  if (matches(*account, *cert) == false) return refusal("invalid", tr("be.api.certsAgent.certNotForKey"));
  auto desc = key_meta_with(*core_, *account, &*cert);
  if (!desc) return std::move(desc.error());
  // Rebuilds one line from the decoded blob with an empty comment, so a pasted comment or stray
  // layout is not stored. It is used only when the text came in the request.
  const std::string text = orv_ssh::keys::public_line(cert->blob, "");

  std::expected<VaultAccountInfo, VaultError> after = std::unexpected(VaultError::locked());
  if (!source->path) {
    after = core_->vault->set_certificate(account->id, text, *desc);
    // Once the text is stored, an account that had a certificate and refers to a key file also has
    // its certificate path emptied, so the new text is not left beside an older path.
    if (after && account->has_certificate && account->key_path && !account->key_path->empty()) {
      after = set_cert_path(*core_, *account, std::string());
    }
  } else {
    // The path goes in first, and the description follows only if that save worked. No certificate
    // text is passed, since the certificate is held by its path.
    after = set_cert_path(*core_, *account, *source->path);
    if (after) after = core_->vault->set_certificate(account->id, std::nullopt, *desc);
  }
  if (!after) return vault_refusal(after.error());

  const auto meta = orv_ssh::keys::cert::meta(*cert);
  const Json meta_json = orv_ssh::keys::meta::to_json(meta);
  Json details = Json::object();
  details["source"] = source->path ? "path" : "text";
  details["type"] = member_or_null(after->key, "type");
  details["fingerprint"] = member_or_null(after->key, "fingerprint");
  details["keyId"] = meta.key_id;
  details["serial"] = meta_json["serial"];
  details["caFingerprint"] = meta.ca_fingerprint;
  audit_cert(*core_, "cert.attach", *account, details);
  return account_reply(*core_, *after);
}

Reply CertsAgentService::detach(const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto account = account_of(*core_, *id);
  if (!account) return std::move(account.error());
  auto desc = key_meta_with(*core_, *account, nullptr);
  if (!desc) return std::move(desc.error());
  const Json* removed = account->key ? member(*account->key, "cert") : nullptr;
  // Copied from the old account because the description written below no longer has the
  // certificate, and the audit entry still needs its key id and serial.
  const std::optional<Json> removed_cert =
      removed && removed->is_object() ? std::optional<Json>(*removed) : std::nullopt;

  // The path is cleared first; if that fails, the stored description is not touched and still
  // names the certificate.
  auto after = set_cert_path(*core_, *account, std::string());
  if (after) after = core_->vault->set_certificate(account->id, std::nullopt, *desc);
  if (!after) return vault_refusal(after.error());

  Json details = Json::object();
  details["type"] = member_or_null(after->key, "type");
  details["fingerprint"] = member_or_null(after->key, "fingerprint");
  details["keyId"] = member_or_null(removed_cert, "keyId");
  details["serial"] = member_or_null(removed_cert, "serial");
  audit_cert(*core_, "cert.detach", *account, details);
  return account_reply(*core_, *after);
}

Reply CertsAgentService::list_identities(const Args& args) {
  const Json& arg = args.at(0);
  orv_ssh::plan::AgentSource source;
  // A null argument means the configured source. Settings that cannot be loaded, or a configured
  // source that cannot be read, leave the default in place, whereas an unreadable source in the
  // argument is an error.
  if (arg.is_null()) {
    if (auto settings = core_->settings.load(); settings && settings->auth) {
      if (auto configured = orv_ssh::plan::agent_source_from_json(settings->auth->agent_source)) {
        source = std::move(*configured);
      }
    }
  } else {
    auto given = orv_ssh::plan::agent_source_from_json(arg);
    if (!given) return std::unexpected(args.bad(0, tr("be.api.certsAgent.wantAgentSource")));
    source = std::move(*given);
  }
  // Tested after both branches meet, so the policy covers a path from the settings as well as one
  // from the argument.
  if (source.is_path() && core_->policy->auth_rules().allow_custom_agent_path == false) {
    return refusal("policy", tr("be.api.certsAgent.customPathDenied"));
  }
  auto targets = orv_ssh::agent::resolve_here(source);
  if (!targets) return agent_refusal(targets.error());
  auto listing = orv_ssh::agent::list_identities(source, *targets);
  if (!listing) return agent_refusal(listing.error());
  Json identities = Json::array();
  for (const auto& identity : listing->identities) identities.push_back(orv_ssh::agent::to_json(identity));
  Json out = Json::object();
  out["ok"] = true;
  out["resolved"] = listing->label;
  out["identities"] = std::move(identities);
  return out;
}

}  // namespace orv_api::certs_agent
