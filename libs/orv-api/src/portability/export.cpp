// Backup and CSV export: the policy and password checks, the sections
// collected from the stores (narrowed to chosen servers and accounts), the
// file rendered plain or sealed and written atomically, and the audit of what
// left the machine.
#include <set>

#include "orv_api/portability/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/settings_paths.hpp"
#include "orv_core/utf8.hpp"
#include "orv_core/wiped_json.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_store/portability/format.hpp"
#include "orv_store/portability/sources/csv.hpp"
#include "orv_store/themes.hpp"
#include "portability/common.hpp"

namespace orv_api::portability {

namespace format = orv_store::portability::format;
namespace merge = orv_store::portability::merge;
using orv_store::portability::PortableAccount;
using orv_store::portability::PortableKind;
using orv_store::portability::PortableServerRef;
using view::BackupSection;

namespace {

const std::string* text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string text_or_empty(const Json& obj, const char* key) {
  const auto* t = text_member(obj, key);
  return t ? *t : std::string();
}

// The "port" member when it is an integer from 0 to `max`, else 22.
std::uint16_t port_of(const Json& server, std::int64_t max) {
  auto it = server.is_object() ? server.find("port") : server.end();
  if (!server.is_object() || it == server.end() || !it->is_number_integer()) return 22;
  const auto p = it->get<std::int64_t>();
  return p >= 0 && p <= max ? static_cast<std::uint16_t>(p) : 22;
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool any_other(const std::vector<BackupSection>& sections) {
  return std::any_of(sections.begin(), sections.end(), [](auto s) { return s != BackupSection::Vault; });
}

std::vector<Json> all_servers(Core& core) {
  std::vector<Json> out;
  auto servers = core.servers.lock();
  out.reserve(servers->servers().size());
  for (const auto& s : servers->servers()) out.push_back(s.json());
  return out;
}

}  // namespace

std::string export_file_name() {
  const std::string iso = orv_store::jsx::now_iso();
  std::string digits;
  for (char c : std::string_view(iso).substr(0, 16)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return "varnhelm-backup-" + digits.substr(0, 8) + "-" + digits.substr(8) + ".orbackup";
}

std::pair<std::vector<Json>, std::vector<Json>> PortabilityService::pick_servers(
    const std::optional<std::vector<std::string>>& ids) {
  std::vector<Json> groups, servers;
  {
    auto store = core_->servers.lock();
    for (const auto& g : store->groups()) groups.push_back(g.json());
    for (const auto& s : store->servers()) servers.push_back(s.json());
  }
  std::vector<Json> kept;
  for (Json& s : servers) {
    const auto* protocol = text_member(s, "protocol");
    if (protocol && *protocol == "local") continue;
    if (ids) {
      const auto* sid = text_member(s, "id");
      if (!sid || !contains(*ids, *sid)) continue;
    }
    if (s.is_object()) {
      for (const char* key : {"lastConnectedAt", "lastOs", "credentialId"}) s.erase(key);
    }
    kept.push_back(std::move(s));
  }
  if (!ids) return {std::move(groups), std::move(kept)};
  std::set<std::string> needed;
  for (const Json& s : kept) {
    const auto* gid = text_member(s, "groupId");
    std::optional<std::string> next = gid ? std::optional(*gid) : std::nullopt;
    while (next && needed.insert(*next).second) {
      auto g = std::find_if(groups.begin(), groups.end(), [&](const Json& x) {
        const auto* id = text_member(x, "id");
        return id && *id == *next;
      });
      if (g == groups.end()) break;
      const auto* parent = text_member(*g, "parentId");
      next = parent ? std::optional(*parent) : std::nullopt;
    }
  }
  std::vector<Json> picked;
  for (Json& g : groups) {
    const auto* id = text_member(g, "id");
    if (id && needed.contains(*id)) picked.push_back(std::move(g));
  }
  return {std::move(picked), std::move(kept)};
}

std::expected<void, ApiError> PortabilityService::export_allowed(const std::vector<BackupSection>& sections) const {
  const auto f = flags(*core_);
  if ((has_section(sections, BackupSection::Vault) && !f.vault_export) || (any_other(sections) && !f.settings_export)) {
    return std::unexpected(blocked());
  }
  return {};
}

std::expected<view::ExportResult, ApiError> PortabilityService::export_to(const std::filesystem::path& path,
                                                                          const view::ExportOptions& options) {
  const auto& sections = options.sections;
  const bool vault = has_section(sections, BackupSection::Vault);
  const bool other = any_other(sections);
  const auto f = flags(*core_);
  if (vault && !f.vault_export) {
    audit(*core_, orv_core::audit::Level::Warn, "vault.export.denied", Json{{"reason", "policy"}});
    return std::unexpected(blocked());
  }
  if (other && !f.settings_export) return std::unexpected(blocked());
  if (sections.empty()) return std::unexpected(keyed("be.api.portability.noSections"));
  const bool encrypted = vault || options.encrypt;
  if (encrypted && (!options.password || orv_core::utf8::count_chars(options.password->view()) < kMinPasswordChars)) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.api.portability.passwordTooShort").arg("min", kMinPasswordChars).render()));
  }

  Json counts = Json::object();
  auto [groups, servers] = pick_servers(options.server_ids);
  const std::vector<Json> catalogue = all_servers(*core_);
  const auto ids = options.server_ids;
  orv_store::portability::format::BackupFile file;
  auto& data = file.data;

  if (has_section(sections, BackupSection::Settings)) {
    auto snap = snapshot();
    if (!snap) return std::unexpected(std::move(snap.error()));
    Json settings = merge::settings_for_export(snap->settings, options.include_device_settings);
    counts["settings"] = orv_core::settings_paths::flatten_settings(settings).size();
    data.settings = std::move(settings);
  }
  if (has_section(sections, BackupSection::Servers)) {
    counts["servers"] = servers.size();
    data.servers = orv_store::portability::ServersSection{std::move(groups), std::move(servers)};
  }
  if (has_section(sections, BackupSection::Themes)) {
    auto themes = orv_store::themes::ThemeStore(core_->data_dir).read_all();
    if (!themes) return std::unexpected(failed(themes.error()));
    std::vector<Json> docs;
    for (auto& t : *themes) docs.push_back(std::move(t.theme));
    counts["themes"] = docs.size();
    data.themes = std::move(docs);
  }
  if (has_section(sections, BackupSection::Bookmarks)) {
    std::vector<Json> kept;
    {
      auto bookmarks = core_->bookmarks.lock();
      for (const auto& b : bookmarks->list()) {
        if (ids) {
          const auto sid = b.server_id();
          if (!sid || !contains(*ids, *sid)) continue;
        }
        kept.push_back(b.json());
      }
    }
    counts["bookmarks"] = kept.size();
    data.bookmarks = std::move(kept);
  }
  if (has_section(sections, BackupSection::BatchSets)) {
    auto sets = core_->batch_sets->list();
    if (!sets) return std::unexpected(std::move(sets.error()));
    std::vector<Json> kept;
    for (auto set : *sets) {
      if (ids) {
        std::erase_if(set.server_ids, [&](const std::string& sid) { return !contains(*ids, sid); });
        if (set.server_ids.empty() && !set.filter) continue;
      }
      kept.push_back(set.to_json());
    }
    counts["batchSets"] = kept.size();
    data.batch_sets = std::move(kept);
  }
  if (has_section(sections, BackupSection::KnownHosts)) {
    Json hosts = core_->known_hosts.lock()->entries();
    if (ids) {
      std::set<std::string> wanted;
      for (const Json& s : catalogue) {
        const auto* sid = text_member(s, "id");
        if (!sid || !contains(*ids, *sid)) continue;
        wanted.insert(orv_store::known_hosts::host_id(text_or_empty(s, "host"), port_of(s, 65535)));
      }
      Json narrowed = Json::object();
      for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        if (wanted.contains(it.key())) narrowed[it.key()] = it.value();
      }
      hosts = std::move(narrowed);
    }
    counts["knownHosts"] = hosts.size();
    data.known_hosts = std::move(hosts);
  }

  std::uint32_t with_keys = 0;
  std::set<std::string> account_servers;
  if (vault) {
    auto& v = *core_->vault;
    const auto status = v.status();
    bool relock = false;
    if (status.master_password_enabled) {
      const std::string_view master = options.master_password ? options.master_password->view() : std::string_view();
      if (!v.verify_master(master)) {
        audit(*core_, orv_core::audit::Level::Warn, "vault.export.denied", Json{{"reason", "master-mismatch"}});
        return std::unexpected(keyed("be.api.portability.masterWrong"));
      }
      if (!status.unlocked) {
        if (auto u = v.unlock(master); !u) return std::unexpected(failed(u.error()));
        core_->vault_maintain();
        relock = true;
      }
    } else if (status.initialized && !status.unlocked) {
      // Locked again afterwards as well: an export leaves the vault as it
      // found it.
      if (auto u = v.unlock(std::nullopt); !u) return std::unexpected(failed(u.error()));
      relock = true;
    }
    orv_store::portability::VaultSection section;
    if (status.initialized) {
      auto plain = v.export_accounts(options.vault_account_ids);
      if (relock) v.lock();
      if (!plain) return std::unexpected(failed(plain.error()));
      for (auto& a : *plain) {
        if (!a.server_id) continue;
        if (!options.vault_account_ids && ids && !contains(*ids, *a.server_id)) continue;
        auto server = std::find_if(catalogue.begin(), catalogue.end(), [&](const Json& s) {
          const auto* sid = text_member(s, "id");
          return sid && *sid == *a.server_id;
        });
        if (server == catalogue.end()) continue;
        PortableAccount p;
        p.id = a.id;
        p.server = PortableServerRef{*a.server_id, text_or_empty(*server, "name"), text_or_empty(*server, "host"),
                                     port_of(*server, 65535)};
        p.username = a.username;
        p.kind = a.kind == orv_vault::types::VaultKind::Key ? PortableKind::Key : PortableKind::Password;
        p.secret = std::move(a.secret);
        p.private_key = std::move(a.private_key);
        p.key_path = a.key_path;
        p.note = a.note;
        p.created_at = a.created_at;
        p.updated_at = a.updated_at;
        p.source = a.source;
        if (a.external) {
          if (auto link = orv_core::json::parse(a.external->view())) p.external = std::move(*link);
        }
        p.certificate = std::move(a.certificate);
        p.cert_path = a.cert_path;
        p.login_password = std::move(a.login_password);
        if (p.private_key) ++with_keys;
        account_servers.insert(*a.server_id);
        section.accounts.push_back(std::move(p));
      }
    }
    for (const auto& profile : core_->extpm->file().profiles) {
      Json value = profile.serialize();
      if (value.is_object()) value.erase("cliPath");
      section.external_pm.push_back(std::move(value));
    }
    counts["vault"] = section.accounts.size();
    counts["externalPm"] = section.external_pm.size();
    data.vault = std::move(section);
  }

  std::vector<BackupSection> exported;
  for (auto s : view::kAllSections) {
    if (has_section(sections, s)) exported.push_back(s);
  }
  file.created_at = orv_store::jsx::now_iso();
  file.app_version = std::string(orv_diag::program_version());
  file.app_platform = "linux";
  for (auto s : exported) file.meta.sections.push_back(std::string(view::name(s)));
  file.meta.counts = counts;
  file.meta.policy_locked = core_->policy->info().locked;
  file.meta.includes_device_settings = options.include_device_settings && has_section(sections, BackupSection::Settings);

  auto bytes = encrypted ? format::render_encrypted(file, options.password->view(),
                                                    orv_store::portability::crypto::kExportCosts)
                         : format::render_plain(file);
  if (!bytes) return std::unexpected(ApiError::failed(bytes.error().display()));
  const auto written = format::write_file(path, *bytes);
  const std::string sha = format::file_sha256(*bytes);
  orv_core::wiped::wipe(bytes->data(), bytes->size());
  if (!written) return std::unexpected(ApiError::failed(written.error().display()));

  view::ExportResult result;
  result.path = path.string();
  result.file_name = file_name_of(path);
  result.sha256 = sha;
  result.encrypted = encrypted;
  result.sections = exported;
  result.counts = counts;
  if (vault) {
    audit(*core_, orv_core::audit::Level::Warn, "vault.export",
          Json{{"accounts", counts["vault"]},
               {"servers", account_servers.size()},
               {"withKeys", with_keys},
               {"file", result.file_name},
               {"sha256", sha}});
  }
  if (other) {
    audit(*core_, orv_core::audit::Level::Info, "settings.export",
          Json{{"sections", section_names(exported)}, {"counts", counts}, {"encrypted", encrypted}});
  }
  return result;
}

Reply PortabilityService::export_csv(const std::filesystem::path& path,
                                     const std::optional<std::vector<std::string>>& server_ids) {
  if (!flags(*core_).settings_export) return std::unexpected(blocked());
  auto [groups, servers] = pick_servers(server_ids);
  const std::string text = orv_store::portability::sources::csv::export_csv(groups, servers);
  if (auto w = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate); !w) {
    return std::unexpected(failed(w.error()));
  }
  audit(*core_, orv_core::audit::Level::Info, "settings.export",
        Json{{"sections", Json::array({"servers"})},
             {"counts", Json{{"servers", servers.size()}}},
             {"encrypted", false},
             {"format", "csv"}});
  return Json(path.string());
}

}  // namespace orv_api::portability
