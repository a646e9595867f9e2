// The import preview: reads a backup file or another tool's session store,
// compares it with the current data and keeps the incoming document as a
// pending preview for a later apply. Nothing is written to any store.
#include <system_error>

#include "core/uuid.hpp"
#include "orv_api/portability/service.hpp"
#include "orv_core/wiped_json.hpp"
#include "orv_store/portability/format.hpp"
#include "orv_store/portability/sources.hpp"
#include "portability/common.hpp"

namespace orv_api::portability {

namespace format = orv_store::portability::format;
namespace merge = orv_store::portability::merge;
using orv_store::portability::PortableAccount;
using orv_store::portability::PortableKind;
using orv_store::portability::PortError;
using view::ImportSourceKind;

void add_probes(const std::shared_ptr<Core>& core, merge::Target& target, ImportSourceKind kind) {
  target.path_exists = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  };
  target.secret_matches = [core](const merge::TargetAccount& local, const PortableAccount& in) {
    const orv_vault::SecretString* secret = in.secret ? &*in.secret : nullptr;
    if (secret == nullptr && in.kind == PortableKind::Key && in.passphrase) secret = &*in.passphrase;
    std::optional<std::string_view> s, key;
    if (secret != nullptr) s = secret->view();
    if (in.private_key) key = in.private_key->view();
    auto same = core->vault->secret_matches(local.id, s, key);
    return same.value_or(false);
  };
  const auto f = flags(*core);
  target.foreign = kind != ImportSourceKind::Orbackup;
  target.allow_security = f.security_settings_import;
  target.allow_vault = f.vault_import;
}

namespace {

Json kind_counts(const BackupData& data) {
  std::uint64_t ssh = 0, rdp = 0, vnc = 0, serial = 0;
  if (data.servers) {
    for (const Json& s : data.servers->servers) {
      const auto p = s.is_object() ? s.find("protocol") : s.end();
      const std::string protocol = s.is_object() && p != s.end() && p->is_string() ? p->get<std::string>() : "";
      if (protocol == "rdp") ++rdp;
      else if (protocol == "vnc") ++vnc;
      else if (protocol == "serial") ++serial;
      else ++ssh;
    }
  }
  return Json{{"ssh", ssh}, {"rdp", rdp}, {"vnc", vnc}, {"serial", serial}};
}

bool filled(const std::optional<orv_vault::SecretString>& s) { return s && !s->empty(); }

// What the vault section brings that the vault must seal, and whether the
// vault needs a master password first to keep it.
Json vault_secrets(const orv_store::portability::VaultSection& vault, bool takes_secrets) {
  std::uint64_t passwords = 0, keys = 0;
  bool seals = false;
  for (const auto& a : vault.accounts) {
    if (a.kind == PortableKind::Password && filled(a.secret)) ++passwords;
    if (a.kind == PortableKind::Key && (filled(a.private_key) || (a.key_path && !a.key_path->empty()))) ++keys;
    seals = seals || filled(a.secret) || filled(a.passphrase) || filled(a.private_key) || filled(a.login_password) ||
            filled(a.certificate);
  }
  Json out{{"passwords", passwords}, {"keys", keys}};
  if (seals && !takes_secrets) out["needs"] = "masterPassword";
  return out;
}

}  // namespace

Reply PortabilityService::preview(const view::ImportSource& source, std::optional<orv_vault::SecretString> password) {
  const auto f = flags(*core_);
  const bool backup_file = source.kind == ImportSourceKind::Orbackup;
  if (backup_file ? !f.settings_import : !f.import_from_other_tools) return std::unexpected(blocked());

  Stored stored;
  stored.source = source;
  Json skipped = Json::array();
  bool encrypted = false, integrity_ok = true;
  std::string created_at, app_version, platform;
  if (!backup_file) {
    auto parsed = orv_store::portability::sources::parse_source(view::name(source.kind), source.path,
                                                                source.include_passwords.value_or(false));
    if (!parsed) {
      import_failed(source.kind, "parse");
      return std::unexpected(ApiError::failed(parsed.error()));
    }
    stored.warnings = std::move(parsed->warnings);
    stored.data = std::move(parsed->data);
    for (const auto& [label, count] : parsed->skipped) skipped.push_back(Json{{"label", label}, {"count", count}});
  } else {
    auto bytes = format::read_file_limited(source.path);
    if (!bytes) {
      import_failed(source.kind, "read");
      return std::unexpected(ApiError::failed(bytes.error().display()));
    }
    std::optional<std::string_view> pw;
    if (password) pw = password->view();
    auto opened = format::open_bytes(*bytes, pw);
    orv_core::wiped::wipe(bytes->data(), bytes->size());
    if (!opened) {
      const auto kind = opened.error().kind();
      if (kind == PortError::Kind::PasswordRequired) return Json{{"kind", "needsPassword"}};
      if (kind == PortError::Kind::Decrypt && password) {
        const auto attempts = decrypt_failures_.fetch_add(1) + 1;
        audit(*core_, orv_core::audit::Level::Warn, "import.decrypt.failed", Json{{"attempts", attempts}});
        return Json{{"kind", "needsPassword"}, {"error", opened.error().display()}};
      }
      import_failed(source.kind, "format");
      return std::unexpected(ApiError::failed(opened.error().display()));
    }
    encrypted = opened->encrypted;
    integrity_ok = opened->integrity_ok;
    created_at = std::move(opened->file.created_at);
    app_version = std::move(opened->file.app_version);
    platform = std::move(opened->file.app_platform);
    if (!integrity_ok) stored.warnings.push_back(tr("be.api.portability.warnIntegrity"));
    const auto& unknown = opened->file.unknown_sections;
    if (!unknown.empty()) {
      std::string joined;
      for (const auto& name : unknown) joined += (joined.empty() ? "" : ", ") + name;
      stored.warnings.push_back(orv_i18n::Msg("be.api.portability.warnUnknownSections").arg("sections", joined).render());
    }
    stored.data = std::move(opened->file.data);
  }

  if (stored.data.vault) {
    const auto status = core_->vault->status();
    if (!status.unlocked) {
      if (status.master_password_enabled) return Json{{"kind", "vaultLocked"}};
      if (auto unlocked = core_->vault->unlock(std::nullopt); !unlocked) {
        return std::unexpected(failed(unlocked.error()));
      }
    }
  }

  auto target = snapshot();
  if (!target) return std::unexpected(std::move(target.error()));
  add_probes(core_, *target, source.kind);
  auto analysis = merge::analyze(stored.data, *target);
  for (auto& w : analysis.warnings) stored.warnings.push_back(std::move(w));
  Json sections = Json::array();
  for (const auto& s : analysis.preview_sections()) sections.push_back(view::to_json(s));

  Json reply = Json::object();
  reply["kind"] = "preview";
  stored.id = detail::uuid_v4_simple();
  reply["previewId"] = stored.id;
  reply["source"] = view::to_json(source);
  reply["fileName"] = file_name_of(source.path);
  reply["encrypted"] = encrypted;
  reply["integrityOk"] = integrity_ok;
  reply["warnings"] = stored.warnings;
  reply["sections"] = std::move(sections);
  if (stored.data.vault) reply["vaultSecrets"] = vault_secrets(*stored.data.vault, core_->vault->takes_secrets());
  if (!backup_file) {
    reply["kindCounts"] = kind_counts(stored.data);
    reply["skipped"] = std::move(skipped);
  } else {
    if (!created_at.empty()) reply["createdAt"] = created_at;
    if (!app_version.empty()) reply["appVersion"] = app_version;
    if (!platform.empty()) reply["platform"] = platform;
  }

  stored.created = clock_();
  {
    std::lock_guard lock(pending_mu_);
    prune_locked();
    while (pending_.size() > 1) pending_.erase(pending_.begin());
    pending_.push_back(std::move(stored));
  }
  // Pruned again once its life is over, whether or not another call comes.
  std::weak_ptr<PortabilityService> weak = weak_from_this();
  core_->runtime->after(kPreviewLife, [weak] {
    if (auto self = weak.lock()) self->prune();
  });
  return reply;
}

}  // namespace orv_api::portability
