// The keys service's channels: inspect, import, generate, the public line of
// a stored key, and the installation of that line through an open
// connection. Key text and passphrases live in wiping buffers throughout.
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/keys.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/key_generate.hpp"
#include "orv_ssh/key_install.hpp"
#include "orv_ssh/keys.hpp"
#include "orv_ssh/session.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::keys {
namespace {

using orv_ssh::keys::format::KeyError;
using orv_ssh::keys::format::KeyFormat;
using orv_ssh::keys::meta::KeyMeta;
using orv_vault::SecretString;
using orv_vault::error::Kind;
using orv_vault::error::VaultError;
using orv_vault::types::VaultAccountInfo;
using orv_vault::types::VaultKind;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

// The first argument as an object, else the argument error.
std::expected<const Json*, ApiError> object_arg(const Args& args) {
  // The returned pointer refers into args, so the object must not be used after args has gone.
  const Json& value = args.at(0);
  if (!value.is_object()) return std::unexpected(args.bad(0, tr("be.api.args.object")));
  return &value;
}

std::string trimmed(const Json& object, std::string_view name) {
  return std::string(orv_store::jsx::js_trim(opt_str(object, name).value_or("")));
}

std::string member(const Json& object, std::string_view name) {
  return std::string(opt_str(object, name).value_or(""));
}

bool flag(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A non-empty passphrase member, in a wiping buffer.
std::optional<SecretString> passphrase_of(const Json& object) {
  auto text = opt_str(object, "passphrase");
  // An empty passphrase counts as none, so an encrypted key with an empty field is treated as
  // lacking a passphrase and not as having a wrong one.
  if (!text || text->empty()) return std::nullopt;
  return SecretString(*text);
}

std::optional<std::string_view> view_of(const std::optional<SecretString>& secret) {
  if (!secret) return std::nullopt;
  return secret->view();
}

// The text without white space at both ends and with one line feed after it.
SecretString normalised_openssh(const SecretString& text) {
  // Assembled in a wiping buffer, not in a plain string. A text with two line feeds at its end
  // comes out with one, and a text with none gains one.
  orv_vault::SecretBytes out;
  out.append(orv_store::jsx::js_trim(text.view()));
  out.append(std::string_view("\n"));
  return SecretString(std::move(out));
}

// Reads just this member, so a description that stored_meta cannot parse as a whole can still
// yield its fingerprint.
std::optional<std::string> meta_fingerprint(const VaultAccountInfo& account) {
  if (!account.key || !account.key->is_object()) return std::nullopt;
  auto fp = opt_str(*account.key, "fingerprint");
  if (!fp) return std::nullopt;
  return std::string(*fp);
}

std::optional<KeyMeta> stored_meta(const VaultAccountInfo& account) {
  if (!account.key) return std::nullopt;
  auto meta = orv_ssh::keys::meta::key_meta_from_json(*account.key);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

// An ApiError where a step otherwise answers result objects.
std::unexpected<Reply> api_failure(ApiError error) {
  return std::unexpected(Reply(std::unexpected(std::move(error))));
}

// An absent note and an empty one stay distinct: the first gives no value, the second an empty
// string.
std::optional<std::string> note_of(const Json& object) {
  auto note = opt_str(object, "note");
  if (!note) return std::nullopt;
  return std::string(*note);
}

}  // namespace

// ---- Result objects --------------------------------------------------------

Json fail(std::string_view code, std::string message) {
  Json out = Json::object();
  out["ok"] = false;
  out["code"] = code;
  out["message"] = std::move(message);
  return out;
}

Json fail_detail(std::string_view code, std::string_view detail, std::string message) {
  Json out = fail(code, std::move(message));
  out["detail"] = detail;
  return out;
}

// Puts value's members beside ok at the top level of the reply. Anything but an object adds
// nothing, and a member named ok would replace the true set here.
Json done(const Json& value) {
  Json out = Json::object();
  out["ok"] = true;
  if (value.is_object()) {
    for (const auto& [name, item] : value.items()) out[name] = item;
  }
  return out;
}

Json key_fail(const KeyError& error) {
  switch (error.kind()) {
    case KeyError::Kind::NeedsPassphrase:
      return fail_detail("needsPassphrase", "key_passphrase_required", error.message());
    case KeyError::Kind::WrongPassphrase:
      return fail_detail("wrongPassphrase", "key_passphrase_wrong", error.message());
    case KeyError::Kind::Unsupported:
      return fail("unsupported", error.message());
    case KeyError::Kind::Invalid:
      break;
  }
  return fail("invalid", error.message());
}

// Turns the expected vault errors into ok:false objects and hands the others on as an ApiError. A
// lockout shares the code invalid with a wrong password; its message, which includes the seconds,
// makes the difference.
Reply vault_fail(const VaultError& error) {
  switch (error.kind()) {
    case Kind::Locked:
      return fail("locked", tr("be.api.keys.locked"));
    case Kind::WrongPassword:
      return fail("invalid", tr("be.api.keys.wrongMaster"));
    case Kind::MasterRequired:
      return fail("masterRequired", tr("be.api.keys.masterRequired"));
    case Kind::LockedOut:
      return fail("invalid", orv_i18n::Msg("be.api.keys.lockedOut").arg("s", error.seconds()).render());
    default:
      break;
  }
  // A duplicate account has no case in the switch; it comes as a general message and is recognised
  // by its text. Both sides must therefore be rendered alike, or the error would go out as an
  // ApiError instead of exists.
  if (error.kind() == Kind::Message && error.display() == orv_vault::error::render("be.vault.duplicateAccount")) {
    return fail("exists", error.display());
  }
  return std::unexpected(failed(error));
}

// ---- The service -----------------------------------------------------------

KeysService::KeysService(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::optional<Reply> KeysService::call(std::string_view channel, const Args& args) {
  if (channel == "keys:inspect") return inspect(args);
  if (channel == "keys:import") return import(args);
  if (channel == "keys:generate") return generate(args);
  if (channel == "keys:exportPublic") return export_public(args);
  if (channel == "keys:installPublic") return install_channel(args);
  // Both names are claimed with a null reply, so they are not taken for unknown channels, which
  // return nothing at all.
  if (channel == "keys:chooseFile" || channel == "keys:exportPrivate") return Json(nullptr);
  return std::nullopt;
}

// A vault that has not been initialised does not count as locked, so a first key can go on to the
// vault's own checks.
bool KeysService::vault_locked() const {
  const auto status = core_->vault->status();
  return status.initialized && !status.unlocked;
}

// Describes a key without storing it. Detection comes first because it decides which of the three
// routes below can give the public half.
Reply KeysService::inspect(const Args& args) {
  auto arg = object_arg(args);
  if (!arg) return std::unexpected(std::move(arg.error()));
  const Json& in = **arg;
  const auto source_it = in.find("source");
  if (source_it == in.end()) return fail("invalid", tr("be.api.keys.nothingToImport"));
  auto source = read_source(*source_it);
  if (!source) return std::move(source.error());
  const std::string_view text = source->text.view();

  auto detected = orv_ssh::keys::format::detect(text);
  if (!detected) return key_fail(detected.error());
  const auto passphrase = passphrase_of(in);
  // Stays null when an encrypted key gives no public half without a passphrase; the reply is still
  // a success and carries the format.
  Json meta = nullptr;
  // With a passphrase the whole key is parsed, so a wrong one is reported here and does not fall
  // back to the public half. The description still says encrypted, as that concerns the key's text
  // and not this parse.
  if (detected->encrypted && passphrase) {
    auto parsed = orv_ssh::keys::format::parse(text, passphrase->view());
    if (!parsed) return key_fail(parsed.error());
    meta = orv_ssh::keys::meta::to_json(
        orv_ssh::keys::meta::from_public(parsed->key.public_blob, parsed->key.comment, true));
  } else if (detected->encrypted) {
    // The public half of an OpenSSH container is readable without the
    // passphrase; other formats give no description until it is typed.
    if (auto half = orv_ssh::keys::format::openssh_public(orv_store::jsx::js_trim(text))) {
      meta = orv_ssh::keys::meta::to_json(
          orv_ssh::keys::meta::from_public(half->public_blob, half->comment, true));
    }
  } else {
    auto parsed = orv_ssh::keys::format::parse(text, std::nullopt);
    if (!parsed) return key_fail(parsed.error());
    meta = orv_ssh::keys::meta::to_json(
        orv_ssh::keys::meta::from_public(parsed->key.public_blob, parsed->key.comment, false));
  }

  Json out = Json::object();
  out["format"] = orv_ssh::keys::format::format_name(detected->format);
  out["encrypted"] = detected->encrypted;
  out["meta"] = std::move(meta);
  // These members exist only for a file source; pasted text has no neighbouring certificate to
  // look for.
  if (source->path) {
    // Key files are not refused for loose permissions here.
    out["looseMode"] = false;
    std::error_code ec;
    std::filesystem::path cert = *source->path;
    // Appends to the name itself without a separator: /home/u/id_rsa becomes
    // /home/u/id_rsa-cert.pub. The error code passed to the check below makes a failed lookup
    // count as no certificate instead of throwing.
    cert += "-cert.pub";
    out["certFound"] = std::filesystem::is_regular_file(cert, ec);
  }
  return done(out);
}

// Parses the key, decides between copying it into the vault and recording its path, then lets
// store_key write. Nothing is stored until the key has parsed, so an encrypted file in reference
// mode needs a working passphrase too.
Reply KeysService::import(const Args& args) {
  auto arg = object_arg(args);
  if (!arg) return std::unexpected(std::move(arg.error()));
  const Json& in = **arg;
  const std::string server_id = member(in, "serverId");
  const std::string username = trimmed(in, "username");
  if (server_id.empty() || username.empty()) return fail("invalid", tr("be.api.keys.serverUserRequired"));
  const bool reference = opt_str(in, "mode") == std::optional<std::string_view>("reference");

  const auto source_it = in.find("source");
  if (source_it == in.end()) return fail("invalid", tr("be.api.keys.nothingToImport"));
  auto source = read_source(*source_it);
  if (!source) return std::move(source.error());
  if (reference && !source->path) return fail("invalid", tr("be.api.keys.referenceNeedsFile"));
  const std::string_view text = source->text.view();

  auto detected = orv_ssh::keys::format::detect(text);
  if (!detected) return key_fail(detected.error());
  const auto passphrase = passphrase_of(in);
  auto parsed = orv_ssh::keys::format::parse(text, view_of(passphrase));
  if (!parsed) return key_fail(parsed.error());
  KeyMeta meta = orv_ssh::keys::meta::from_public(parsed->key.public_blob, parsed->key.comment,
                                                  detected->encrypted);

  // All three must hold: a passphrase typed for an unencrypted key is dropped, and one typed
  // without storePassphrase only serves this import.
  const bool keep_passphrase = passphrase && detected->encrypted && flag(in, "storePassphrase");
  // Just one of these gets filled: the path in reference mode, the text otherwise. The empty one
  // goes to store_key as well.
  SecretString key_text;
  std::string key_path;
  if (reference) {
    key_path = source->path->string();
  } else if (detected->format == KeyFormat::OpenSsh) {
    // Text already in this format is kept as it is apart from its ends, so its encryption is
    // untouched.
    key_text = normalised_openssh(source->text);
  } else {
    // An unencrypted key stays unencrypted, whatever was typed.
    auto converted = orv_ssh::keys::format::to_openssh_text(
        parsed->key, detected->encrypted ? view_of(passphrase) : std::nullopt);
    if (!converted) return key_fail(converted.error());
    key_text = std::move(*converted);
  }

  // A reference without a kept passphrase puts no secret in the vault and so passes while it is
  // locked. A reference with one, or any copied key, needs it unlocked.
  if (!(reference && !keep_passphrase) && vault_locked()) return fail("locked", tr("be.api.keys.locked"));

  const std::string_view mode = reference ? "reference" : "store";
  Json fields = Json::object();
  fields["type"] = meta.type;
  fields["fingerprint"] = meta.fingerprint;
  fields["format"] = orv_ssh::keys::format::format_name(detected->format);
  fields["mode"] = mode;
  fields["encrypted"] = detected->encrypted;
  fields["converted"] = detected->format != KeyFormat::OpenSsh && !reference;

  // The members follow StoreRequest's declared order, so a reordering there must be repeated here
  // and in generate.
  StoreRequest request{server_id,
                       username,
                       member(in, "accountId"),
                       note_of(in),
                       std::move(key_text),
                       keep_passphrase ? *passphrase : SecretString(),
                       std::move(key_path),
                       std::move(meta)};
  auto saved = store_key(std::move(request));
  if (!saved) return std::move(saved.error());
  audit("key.import", server_id, *saved, fields);
  Json out = Json::object();
  out["account"] = core_->info_json(*saved);
  return done(out);
}

// Makes a key pair, stores the private text and answers with the public line. The cheap refusals,
// the locked vault among them, come before generation, so no key is made that could not be saved
// for those reasons.
Reply KeysService::generate(const Args& args) {
  auto arg = object_arg(args);
  if (!arg) return std::unexpected(std::move(arg.error()));
  const Json& in = **arg;
  const std::string server_id = member(in, "serverId");
  const std::string username = trimmed(in, "username");
  if (server_id.empty() || username.empty()) return fail("invalid", tr("be.api.keys.serverUserRequired"));
  const auto kind = orv_ssh::keys::generate::kind_from_name(opt_str(in, "algorithm").value_or(""));
  if (!kind) return fail("invalid", tr("be.api.keys.unknownKeyType"));
  const std::string account_id = member(in, "accountId");
  // Without an account id, a server and user name already in use are refused, so a new key does
  // not silently replace that account's secret; naming the id is how a caller asks for that.
  // import reuses the account instead.
  if (account_id.empty() && target_account(server_id, username, "")) {
    return fail("exists", tr("be.api.keys.accountExists"));
  }
  const auto passphrase = passphrase_of(in);
  std::string comment = trimmed(in, "comment");
  if (comment.empty()) comment = username + "@varnhelm";
  if (vault_locked()) return fail("locked", tr("be.api.keys.locked"));

  auto made = orv_ssh::keys::generate::generate_blocking(*kind, comment, view_of(passphrase));
  if (!made) return key_fail(made.error());

  Json fields = Json::object();
  fields["type"] = made->key_meta.type;
  fields["bits"] = made->key_meta.bits ? Json(*made->key_meta.bits) : Json(nullptr);
  fields["fingerprint"] = made->key_meta.fingerprint;
  fields["encrypted"] = passphrase.has_value();
  const std::string fingerprint = made->key_meta.fingerprint;

  StoreRequest request{server_id,
                       username,
                       account_id,
                       note_of(in),
                       std::move(made->private_text),
                       passphrase && flag(in, "storePassphrase") ? *passphrase : SecretString(),
                       std::string(),
                       made->key_meta};
  auto saved = store_key(std::move(request));
  if (!saved) return std::move(saved.error());
  audit("key.generate", server_id, *saved, fields);
  Json public_key = Json::object();
  public_key["line"] = made->public_line;
  public_key["fingerprint"] = fingerprint;
  Json out = Json::object();
  out["account"] = core_->info_json(*saved);
  out["publicKey"] = std::move(public_key);
  return done(out);
}

Reply KeysService::export_public(const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto key = public_of(*id);
  if (!key) return std::move(key.error());
  Json out = Json::object();
  out["line"] = key->line;
  out["fingerprint"] = key->meta.fingerprint;
  return done(out);
}

// An id, when given, is the sole criterion, and the server and user name are ignored. Without one
// the first account with both wins. Asked for id a7 while another account has the same server and
// user, it returns a7 or nothing.
std::optional<VaultAccountInfo> KeysService::target_account(std::string_view server_id,
                                                            std::string_view username,
                                                            std::string_view account_id) const {
  for (auto& account : core_->vault->list()) {
    if (!account_id.empty()) {
      if (account.id == account_id) return std::move(account);
    } else if (account.server_id && *account.server_id == server_id && account.username == username) {
      return std::move(account);
    }
  }
  return std::nullopt;
}

std::expected<VaultAccountInfo, Reply> KeysService::store_key(StoreRequest request) {
  auto target = target_account(request.server_id, request.username, request.account_id);
  // An id that matches nothing is an error; going on would save the key without the account the
  // caller named.
  if (!request.account_id.empty() && !target) {
    return std::unexpected(fail("notFound", tr("be.api.keys.noAccount")));
  }
  const auto old_fingerprint = target ? meta_fingerprint(*target) : std::nullopt;
  // Equal fingerprints mean the same key pair, perhaps in another form such as one encrypted anew,
  // so its certificate still fits. A target without a recorded fingerprint counts as having a
  // different key.
  const bool same_key = old_fingerprint && *old_fingerprint == request.meta.fingerprint;

  orv_vault::types::VaultAccountInput input;
  if (target) input.id = target->id;
  input.server_id = request.server_id;
  // An existing account keeps its own user name even if the request has another, which can happen
  // when it was found by id.
  input.username = target ? target->username : request.username;
  input.kind = VaultKind::Key;
  input.secret = std::move(request.passphrase);
  input.private_key = std::move(request.key_text);
  input.key_path = std::move(request.key_path);
  input.note = std::move(request.note);
  // A certificate fits one key pair, so a path left from the old key must not stay with a new one.
  // For the same key the field stays unset.
  if (!same_key) input.cert_path = std::string();
  auto saved = core_->vault->save(std::move(input));
  if (!saved) return std::unexpected(vault_fail(saved.error()));

  KeyMeta meta = std::move(request.meta);
  if (same_key) {
    // The certificate belongs to the key pair, which did not change.
    auto old = stored_meta(*target);
    // The new description replaces the stored one below, so the certificate's entry has to be
    // carried over by hand.
    meta.cert = old ? old->cert : std::nullopt;
  } else if (target && target->has_certificate) {
    // Runs after the save, so the certificate of the old key is not removed if storing the new key
    // failed.
    auto cleared = core_->vault->set_certificate(saved->id, std::nullopt, orv_ssh::keys::meta::to_json(meta));
    if (!cleared) return api_failure(failed(cleared.error()));
  }
  auto described = core_->vault->set_key_meta(saved->id, orv_ssh::keys::meta::to_json(meta));
  if (!described) return api_failure(failed(described.error()));
  // No cached passphrase of a replaced key may outlive it.
  core_->cache().clear();
  // Returns the account from the last write, the one made with the new description; saved dates
  // from before it.
  return std::move(*described);
}

// Gets the public half in the least demanding way: an OpenSSH container gives it without a
// passphrase, while other formats must be parsed in full. The text comes from the vault or,
// failing that, from the key file.
std::expected<KeysService::PublicKey, Reply> KeysService::public_of(std::string_view account_id) {
  std::optional<VaultAccountInfo> account;
  for (auto& a : core_->vault->list()) {
    if (a.id == account_id) {
      account = std::move(a);
      break;
    }
  }
  if (!account) return std::unexpected(fail("notFound", tr("be.api.keys.noAccount")));
  if (account->kind != VaultKind::Key) return std::unexpected(fail("invalid", tr("be.api.keys.notKeyAccount")));
  auto secret = core_->vault->get_secret(account_id);
  if (!secret) return std::unexpected(vault_fail(secret.error()));

  SecretString text;
  if (secret->private_key && !secret->private_key->empty()) {
    text = *secret->private_key;
  } else if (secret->key_path && !secret->key_path->empty()) {
    auto read = read_file(expand(*secret->key_path));
    if (!read) return std::unexpected(fail("notFound", std::move(read.error())));
    text = std::move(*read);
  } else {
    return std::unexpected(fail("notFound", tr("be.api.keys.noStoredPrivateKey")));
  }

  auto detected = orv_ssh::keys::format::detect(text.view());
  if (!detected) return std::unexpected(key_fail(detected.error()));
  std::string blob;
  std::string comment;
  if (detected->format == KeyFormat::OpenSsh) {
    auto half = orv_ssh::keys::format::openssh_public(orv_store::jsx::js_trim(text.view()));
    if (!half) return api_failure(ApiError::failed(tr("be.api.keys.keyUnreadable")));
    blob = std::move(half->public_blob);
    comment = std::move(half->comment);
  } else {
    // The cache, keyed by the key text, is asked before the passphrase stored with the account. No
    // question is put to the user here.
    std::optional<SecretString> passphrase = core_->cache().get(orv_ssh::keys::load::cache_id(text.view()));
    if (!passphrase && secret->passphrase && !secret->passphrase->empty()) passphrase = *secret->passphrase;
    auto parsed = orv_ssh::keys::format::parse(text.view(), view_of(passphrase));
    if (!parsed) {
      const auto kind = parsed.error().kind();
      // A wrong stored or cached passphrase is reported like a missing one, because the caller
      // supplied none in this request.
      if (kind == KeyError::Kind::NeedsPassphrase || kind == KeyError::Kind::WrongPassphrase) {
        return std::unexpected(
            fail_detail("needsPassphrase", "key_passphrase_required", tr("be.api.keys.passphraseForPublic")));
      }
      return std::unexpected(key_fail(parsed.error()));
    }
    blob = std::move(parsed->key.public_blob);
    comment = std::move(parsed->key.comment);
  }
  KeyMeta meta = orv_ssh::keys::meta::from_public(blob, comment, detected->encrypted);
  // Only the line takes the stored comment; meta was built above and keeps the key's own.
  if (orv_store::jsx::js_trim(comment).empty() && account->key && account->key->is_object()) {
    if (auto stored = opt_str(*account->key, "comment")) comment = std::string(*stored);
  }
  return PublicKey{orv_ssh::keys::public_line(blob, comment), std::move(meta)};
}

void KeysService::audit(std::string_view event, std::string_view server_id, const VaultAccountInfo& account,
                        const Json& fields) const {
  orv_core::audit::AuditFields out;
  Json ref = Json::object();
  ref["id"] = server_id;
  // A server that cannot be resolved is still logged, by its bare id.
  out.server = core_->server_ref(server_id).value_or(std::move(ref));
  Json user = Json::object();
  user["username"] = account.username;
  out.user = std::move(user);
  Json detail = Json::object();
  detail["serverId"] = server_id;
  detail["accountId"] = account.id;
  for (const auto& [name, value] : fields.items()) detail[name] = value;
  out.detail = std::move(detail);
  core_->audit->info(event, std::move(out));
}

// ---- Installation through an open connection ------------------------------

std::optional<OpenConnection> KeysService::find_connection(std::string_view id) const {
  // Terminal connections are asked before browser ones. A slot without a lookup function is
  // skipped, and a result without a connection does not end the search.
  for (const auto* slot : {&terminal_connections, &browser_connections}) {
    const auto* lookup = slot->get();
    if (lookup == nullptr || !*lookup) continue;
    if (auto found = (*lookup)(id); found && found->conn) return found;
  }
  return std::nullopt;
}

// Derives the public line first, so a missing or unreadable key is reported before the connection
// is looked at. An id whose connection has closed answers the same as an unknown one.
Reply KeysService::install_channel(const Args& args) {
  auto arg = object_arg(args);
  if (!arg) return std::unexpected(std::move(arg.error()));
  const Json& in = **arg;
  const std::string session_id = member(in, "sessionId");
  const std::string account_id = member(in, "accountId");
  auto key = public_of(account_id);
  if (!key) return std::move(key.error());
  auto found = find_connection(session_id);
  if (!found || found->conn->is_closed()) return fail("notFound", tr("be.api.keys.noOpenConnection"));
  const std::string server_id(opt_str(found->entry.json(), "id").value_or(""));
  if (found->conn->is_windows_host()) {
    return fail("unsupported", orv_ssh::keys::install::InstallError{
                                   orv_ssh::keys::install::InstallError::Kind::WindowsServer, {}}
                                   .message());
  }
  // Blocks this worker while the connection's owner thread runs the SFTP
  // requests; the shared connection stays valid even if its tab closes.
  auto installed = orv_ssh::keys::install::install_public(*found->conn, key->line);
  if (!installed) {
    const bool windows = installed.error().kind == orv_ssh::keys::install::InstallError::Kind::WindowsServer;
    return fail(windows ? "unsupported" : "failed", installed.error().message());
  }
  // A key that was already there is a success as well; the reply and the audit entry tell it apart
  // from an added one.
  const std::string_view result =
      installed->outcome == orv_ssh::keys::install::InstallOutcome::Added ? "added" : "present";
  // public_of returns only the key, so the account is looked up again for the user name the audit
  // entry needs.
  for (const auto& account : core_->vault->list()) {
    if (account.id != account_id) continue;
    Json fields = Json::object();
    fields["type"] = key->meta.type;
    fields["fingerprint"] = key->meta.fingerprint;
    fields["result"] = result;
    fields["path"] = installed->path;
    audit("key.install", server_id, account, fields);
    break;
  }
  Json out = Json::object();
  out["result"] = result;
  out["path"] = installed->path;
  return done(out);
}

}  // namespace orv_api::keys
