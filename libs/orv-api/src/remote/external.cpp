#include "orv_api/remote/external.hpp"

#include <filesystem>

#include "orv_api/core.hpp"
#include "orv_core/audit.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vnc/external.hpp"

namespace orv_api::remote_external {
namespace {

namespace ext = orv_vnc::external;
using orv_core::Json;
using orv_store::servers::ServerEntry;

// Viewers on this platform: TigerVNC and FreeRDP only.
constexpr ext::HostOs kOs = ext::HostOs::Linux;
constexpr auto kKeep = std::chrono::seconds(10);

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

Json refused(std::string message) { return Json{{"ok", false}, {"message", std::move(message)}}; }

Json server_json(const ServerEntry& e) {
  return Json{{"id", e.id()}, {"name", e.name()}, {"host", e.host()}, {"port", e.port()}};
}

std::string display_name(ext::Viewer v) {
  switch (v) {
    case ext::Viewer::Tigervnc: return "TigerVNC";
    case ext::Viewer::Freerdp: return "FreeRDP";
    case ext::Viewer::Mstsc: return tr("be.api.external.viewerMstsc");
    case ext::Viewer::MacScreenSharing: return tr("be.api.external.viewerMac");
  }
  return {};
}

bool exists(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace

RemoteExternal::RemoteExternal(std::shared_ptr<Core> core, Options options)
    : core_(std::move(core)), options_(std::move(options)), temp_dir_(core_->data_dir / "tmp-remote") {
  if (!options_.policy) options_.policy = [] { return ExternalPolicy{}; };
  if (!options_.finder) options_.finder = system_which;
  if (!options_.deleter) options_.deleter = [](std::string_view target) { (void)ext::cred::remove(target); };
  const auto cleaned = clear_stale_credentials(core_->data_dir, options_.deleter);
  std::error_code ec;
  std::filesystem::remove_all(temp_dir_, ec);
  if (cleaned > 0) {
    orv_core::audit::AuditFields fields;
    fields.detail = Json{{"cleanedCredentials", cleaned}};
    core_->audit->warn("remote.external", std::move(fields));
  }
}

void RemoteExternal::set_tunnel_opener(std::shared_ptr<TunnelOpener> opener) {
  std::lock_guard lock(opener_mu_);
  opener_ = std::move(opener);
}

std::optional<Reply> RemoteExternal::call(std::string_view channel, const Args& args) {
  if (channel == "remote:externalViewers") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    return viewers(*id);
  }
  if (channel == "remote:openExternal") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto viewer = args.string(1);
    if (!viewer) return std::unexpected(std::move(viewer.error()));
    return open(*id, *viewer);
  }
  return std::nullopt;
}

std::expected<ServerEntry, ApiError> RemoteExternal::server(std::string_view id) {
  auto servers = core_->servers.lock();
  const ServerEntry* found = servers->get_server(id);
  if (!found) return std::unexpected(ApiError::failed(tr("be.api.common.serverNotFound")));
  return *found;
}

Reply RemoteExternal::viewers(std::string_view server_id) {
  auto entry = server(server_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  Json out = Json::array();
  const auto protocol = entry->protocol();
  const auto list = ext::viewers_for(protocol);
  if (list.empty() || !options_.policy().external_viewer) return out;
  for (const auto v : list) {
    const auto path = ext::find(kOs, v, options_.finder, exists);
    if (!path) continue;
    out.push_back(Json{{"id", ext::id_of(v)},
                       {"name", display_name(v)},
                       {"path", path->string()},
                       {"protocols", Json::array({protocol})}});
  }
  return out;
}

std::expected<std::optional<orv_vault::SecretString>, ApiError> RemoteExternal::stored_password(
    const ServerEntry& entry) {
  auto& vault = *core_->vault;
  const auto account = vault.find_for(entry.id(), entry.username().value_or(""));
  // A password kept beside a link is not the account's password: the link's
  // password manager is, and an external viewer never gets either.
  if (!account || account->kind != orv_vault::types::VaultKind::Password || !account->has_secret ||
      account->source == "external") {
    return std::nullopt;
  }
  auto secret = vault.get_secret(account->id);
  if (!secret) return std::unexpected(failed(secret.error()));
  if (!secret->password) return std::nullopt;
  return std::move(*secret->password);
}

Reply RemoteExternal::open(std::string_view server_id, std::string_view viewer_id) {
  auto entry = server(server_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const auto protocol = entry->protocol();
  const auto list = ext::viewers_for(protocol);
  if (list.empty()) return refused(tr("be.api.external.notRemote"));
  const bool rdp = protocol == "rdp";
  const auto via = entry->via_id();

  if (const auto block = policy_block(options_.policy(), rdp, via.has_value())) {
    orv_core::audit::AuditFields fields;
    fields.server = server_json(*entry);
    fields.detail = Json{{"rule", block->first}, {"via", "external"}};
    core_->audit->warn("remote.blocked", std::move(fields));
    return refused(tr(block->second));
  }
  std::optional<ext::Viewer> viewer;
  for (const auto v : list) {
    if (ext::id_of(v) == viewer_id) viewer = v;
  }
  if (!viewer) return refused(tr("be.api.external.viewerNotForServer"));

  ExternalSettings settings;
  if (auto loaded = core_->settings.load()) {
    const auto it = loaded->extras.find("remote");
    settings = ExternalSettings::from_extra(it != loaded->extras.end() ? &*it : nullptr);
  }
  if (via && !settings.external_tunnel) return refused(tr("be.api.external.tunnelPortOff"));

  const auto program = ext::find(kOs, *viewer, options_.finder, exists);
  if (!program) return refused(tr("be.api.external.viewerNotFound"));

  ext::Target target;
  if (const auto user = entry->username()) {
    auto account = ext::split_account(*user);
    target.username = std::move(account.user);
    target.domain = std::move(account.domain);
  }
  if (via) {
    std::shared_ptr<TunnelOpener> opener;
    {
      std::lock_guard lock(opener_mu_);
      opener = opener_;
    }
    if (!opener) return std::unexpected(ApiError::failed(tr("be.api.external.tunnelUnavailable")));
    auto port = start_forwarder(core_->runtime->io(), std::move(opener), *via, entry->host(), entry->port(),
                                options_.accept_window);
    if (!port) {
      return std::unexpected(
          ApiError::failed(orv_i18n::Msg("be.api.external.portFailed").arg("e", port.error().message()).render()));
    }
    target.host = "127.0.0.1";
    target.port = *port;
  } else {
    target.host = entry->host();
    target.port = entry->port();
  }

  // Only the two viewers that take a password on standard input get one;
  // the others have no hand-over on this platform.
  std::optional<orv_vault::SecretString> password;
  const bool takes_password = *viewer == ext::Viewer::Tigervnc || *viewer == ext::Viewer::Freerdp;
  if (takes_password && settings.password_auto) {
    auto stored = stored_password(*entry);
    if (!stored) return std::unexpected(std::move(stored.error()));
    password = std::move(*stored);
  }
  const std::string mode = password ? "stdin" : "none";

  const auto* pw = password ? &*password : nullptr;
  ext::Launch launch;
  switch (*viewer) {
    case ext::Viewer::Tigervnc: launch = ext::tigervnc(false, *program, target, pw); break;
    case ext::Viewer::Freerdp: launch = ext::freerdp(*program, target, pw); break;
    case ext::Viewer::Mstsc: launch = ext::mstsc(*program, target); break;
    case ext::Viewer::MacScreenSharing: launch = ext::mac_screen_sharing(*program, target); break;
  }
  password.reset();

  std::error_code ignored;
  std::filesystem::create_directories(temp_dir_, ignored);
  auto spawned = ext::spawn(std::move(launch), temp_dir_);
  if (!spawned) {
    return refused(orv_i18n::Msg("be.api.external.startFailed").arg("e", spawned.error().message()).render());
  }
  orv_core::audit::AuditFields fields;
  fields.server = server_json(*entry);
  fields.detail = Json{{"viewer", viewer_id}, {"passwordMode", mode}, {"via", via.has_value()}};
  core_->audit->info("remote.external", std::move(fields));
  ext::watch(std::move(*spawned), kKeep, {});
  return Json{{"ok", true}};
}

}  // namespace orv_api::remote_external
