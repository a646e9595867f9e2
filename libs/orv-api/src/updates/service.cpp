#include "orv_api/updates/service.hpp"

#include <openssl/rand.h>
#include <sys/stat.h>

#include "orv_api/core.hpp"
#include "orv_api/errcode.hpp"
#include "orv_api/recording/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/downloader.hpp"

namespace orv_api::updates {

namespace {

namespace fs = std::filesystem;
using orv_core::Json;
using orv_update::manager::AuditLevel;
using orv_update::manager::UpdateManager;

// The process environment by exact name; text that is not UTF-8 is absent.
std::optional<std::string> process_env(const std::string& name) {
  auto v = orv_core::envvar::process_env(name);
  if (v && !orv_core::utf8::is_valid(*v)) return std::nullopt;
  return v;
}

orv_update::manager::UpdateSettings view_of(const orv_store::settings::UpdateSettings& s) {
  return {s.enabled, s.channel, s.check_interval_hours, s.auto_download, s.feed_url, s.apply_mode};
}

orv_core::audit::Level level_of(AuditLevel level) {
  switch (level) {
    case AuditLevel::Info: return orv_core::audit::Level::Info;
    case AuditLevel::Warn: return orv_core::audit::Level::Warn;
    case AuditLevel::Error: return orv_core::audit::Level::Error;
  }
  return orv_core::audit::Level::Info;
}

Reply reply_of(const orv_update::manager::UpdateStatus& status) { return with_error_kind(status.to_json()); }

}  // namespace

// ---- Hooks --------------------------------------------------------------------

void Hooks::set_quit(Quit quit) {
  Quit old;
  std::lock_guard lock(quit_mu_);
  old = std::exchange(quit_, std::move(quit));
}
void Hooks::set_reveal(Reveal reveal) {
  Reveal old;
  std::lock_guard lock(reveal_mu_);
  old = std::exchange(reveal_, std::move(reveal));
}
void Hooks::set_locked_keys(LockedKeys source) {
  LockedKeys old;
  std::lock_guard lock(locked_mu_);
  old = std::exchange(locked_, std::move(source));
}
void Hooks::quit() const {
  Quit q;
  {
    std::lock_guard lock(quit_mu_);
    q = quit_;
  }
  if (q) q();
}
void Hooks::reveal(const fs::path& path) const {
  Reveal r;
  {
    std::lock_guard lock(reveal_mu_);
    r = reveal_;
  }
  if (r) r(path);
}
std::vector<std::string> Hooks::locked_keys() const {
  LockedKeys l;
  {
    std::lock_guard lock(locked_mu_);
    l = locked_;
  }
  return l ? l() : std::vector<std::string>{};
}

// ---- Free functions -----------------------------------------------------------

std::pair<std::string, std::string> node_platform_arch() {
  const std::string_view arch = orv_diag::target_arch();
  return {"linux", arch == "aarch64" ? "arm64" : arch == "x86_64" ? "x64" : std::string(arch)};
}

Json with_error_kind(Json status) {
  if (!status.is_object()) return status;
  auto phase = status.find("phase");
  if (phase == status.end() || !phase->is_string() || phase->get_ref<const std::string&>() != "error") return status;
  bool network = false;
  if (auto m = status.find("message"); m != status.end() && m->is_string()) {
    const auto& text = m->get_ref<const std::string&>();
    network = orv_i18n::Msg("be.update.http.networkError").recognizes(text, {"error"}) ||
              orv_i18n::Msg("be.update.download.networkError").recognizes(text, {"error"});
  }
  if (network) status["errorKind"] = "network";
  status["errorCode"] = errcode::for_key(network ? "update_network" : "update_failed").value_or("");
  return status;
}

std::string installation_id(const fs::path& data_dir) {
  const auto path = data_dir / "update-id";
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) {
    if (auto text = orv_core::fsjson::read_json_or(path, Json()); text && text->is_string() && !text->empty()) {
      return text->get<std::string>();
    }
  }
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string id = orv_core::hex::encode(bytes);
  // A failed write leaves a fresh id per start, which only moves the bucket.
  (void)orv_core::fsjson::write_json_atomic(path, Json(id), 0600);
  return id;
}

// ---- Service ------------------------------------------------------------------

std::shared_ptr<UpdatesService> UpdatesService::with_options(const std::shared_ptr<Core>& core,
                                                             std::optional<UpdatesOptions> options) {
  auto service = std::make_shared<UpdatesService>();
  service->core_ = core;
  service->hooks_ = std::make_shared<Hooks>();
  UpdatesOptions o = options ? std::move(*options) : UpdatesOptions{};
  const auto [platform, arch] = o.platform_arch ? *o.platform_arch : node_platform_arch();

  orv_update::manager::ManagerDeps deps;
  deps.current_version = o.current_version.value_or(std::string(orv_diag::program_version()));
  deps.data_dir = core->data_dir;
  deps.platform = platform;
  deps.arch = arch;
  deps.keys = std::move(o.keys);
  deps.first_check_delay = o.first_check_delay;
  deps.env = o.env ? std::move(o.env) : orv_core::envvar::Lookup(process_env);
  deps.production = o.production;
  deps.ca_pem = std::move(o.ca_pem);
  deps.endpoints = std::move(o.endpoints);
  // No uninstaller is ever beside a Linux program.
  deps.uninstaller_present = false;

  std::weak_ptr<Core> weak = core;
  std::weak_ptr<Hooks> hooks = service->hooks_;
  deps.settings = [weak] {
    auto c = weak.lock();
    if (!c) return orv_update::manager::UpdateSettings{};
    auto loaded = c->settings.load();
    return loaded ? view_of(loaded->updates) : orv_update::manager::UpdateSettings{};
  };
  deps.locked_keys = [hooks] {
    auto h = hooks.lock();
    return h ? h->locked_keys() : std::vector<std::string>{};
  };
  deps.audit = [weak](AuditLevel level, std::string_view event, Json fields) {
    if (auto c = weak.lock()) c->audit->log(level_of(level), event, orv_core::audit::detail(std::move(fields)));
  };
  deps.status_changed = [weak](const orv_update::manager::UpdateStatus& status) {
    if (auto c = weak.lock()) c->sink->emit("updates:changed", {with_error_kind(status.to_json())});
  };
  deps.reveal = [hooks](const fs::path& path) {
    if (auto h = hooks.lock()) h->reveal(path);
  };
  deps.quit = [hooks] {
    if (auto h = hooks.lock()) h->quit();
  };
  deps.launcher = std::move(o.launcher);
  {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) deps.app_bundle = orv_update::installer::mac_bundle_of(exe);
  }
  deps.install_id = [dir = core->data_dir] { return installation_id(dir); };
  service->manager_ = UpdateManager::make(std::move(deps));
  return service;
}

std::optional<Reply> UpdatesService::call(std::string_view channel, const Args&) {
  if (channel == "updates:status") return reply_of(manager_->status());
  if (channel == "updates:check") return reply_of(manager_->check(true));
  if (channel == "updates:download") return reply_of(manager_->download());
  if (channel == "updates:install") return reply_of(manager_->install_update());
  if (channel == "updates:reveal") {
    manager_->reveal();
    return Json(nullptr);
  }
  return std::nullopt;
}

void UpdatesService::on_settings_saved(const orv_store::settings::AppSettings& previous,
                                       const orv_store::settings::AppSettings& next) {
  if (previous.updates == next.updates) return;
  if (auto c = core_.lock()) {
    c->audit->info("update.settings",
                   orv_core::audit::detail(Json{{"who", recording::os_user_name()},
                                                {"from", previous.updates.serialize()},
                                                {"to", next.updates.serialize()}}));
  }
  manager_->reschedule();
}

void UpdatesService::set_hooks(Hooks::Quit quit, Hooks::Reveal reveal) {
  hooks_->set_quit(std::move(quit));
  hooks_->set_reveal(std::move(reveal));
}

void UpdatesService::set_locked_keys_source(Hooks::LockedKeys source) { hooks_->set_locked_keys(std::move(source)); }

void UpdatesService::started(const std::optional<fs::path>& result) { manager_->on_start(result); }

}  // namespace orv_api::updates
