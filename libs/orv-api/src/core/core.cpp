/*
 * Wires the shared services into one Core object and carries settings and policy to the language,
 * diagnostics and power layers. When settings are needed but cannot be loaded, the apply steps
 * leave the current state alone. Audit helpers turn store entries into JSON records. An OS lock
 * event reaches auto_lock_on through a weak reference and may end in lock_vault. Focus and
 * diagnostics state have separate mutexes.
 */
#include "orv_api/core.hpp"

#include <atomic>

#include "orv_api/dialogs.hpp"
#include "orv_diag/core.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/settings_languages.hpp"

namespace orv_api {

using orv_core::Json;

namespace {

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Members initialise in the order the class declares them, whatever the order here. sink, audit
// and data_dir must therefore be declared ahead of the members built from them, and
// batch_sets_path ahead of batch_sets.
Core::Core(Parts parts)
    : sink(std::move(parts.sink)),
      audit(std::move(parts.audit)),
      prompts(sink),
      runtime(std::move(parts.runtime)),
      power(std::make_shared<power::PowerGuard>(sink, audit, power::system_acquire())),
      data_dir(std::move(parts.data_dir)),
      servers(std::move(parts.servers)),
      bookmarks(std::move(parts.bookmarks)),
      known_hosts(std::move(parts.known_hosts)),
      policy(std::move(parts.policy)),
      settings(std::move(parts.settings)),
      themes_dir(data_dir / "themes"),
      batch_sets_path(data_dir / "batch.json"),
      batch_sets(std::make_shared<batch::SetsStore>(batch_sets_path)),
      vault(std::move(parts.vault)),
      extpm(orv_extpm::manager::ExtPmManager::create(data_dir)),
      startup(std::move(parts.startup)),
      apply_language_enabled(parts.apply_language) {}

// Stops the lock watch before any member is destroyed, while the vault and settings still exist.
Core::~Core() { os_lock_watch.stop(); }

std::string Core::focused_window() const {
  std::lock_guard lock(focused_mu_);
  return focused_.value_or("main");
}

void Core::set_focused(std::string_view label) {
  std::lock_guard lock(focused_mu_);
  focused_ = std::string(label);
}

void Core::apply_language() const {
  if (!apply_language_enabled) return;
  auto loaded = settings.load();
  if (!loaded) return;
  const auto locale = dialogs::system_locale();
  const std::string code = orv_store::settings::resolve_language(
      loaded->ui.language,
      locale ? std::optional<std::string_view>(*locale) : std::nullopt);
  orv_i18n::set_language(code);
}

// A level fixed by policy wins, and the settings are then not read. An unknown name returns before
// diag_level_ changes, so the stored name is one that level_from_name accepted.
void Core::apply_diag_level() {
  std::string wanted;
  if (auto fixed = policy->diagnostics_level()) {
    wanted = std::move(*fixed);
  } else {
    auto loaded = settings.load();
    if (!loaded) return;
    wanted = loaded->diag_level();
  }
  const auto level = orv_diag::core::level_from_name(wanted);
  if (!level) return;
  {
    std::lock_guard lock(diag_mu_);
    if (diag_level_ == wanted) return;
    diag_level_ = wanted;
  }
  orv_diag::set_level(*level);
}

void Core::apply_power_mode() const {
  if (auto loaded = settings.load()) power->set_mode(power::mode_of_setting(loaded->session.prevent_sleep));
}

bool Core::has_terminal_for(std::string_view server_id) const {
  const auto* hook = terminal_servers.get();
  if (hook == nullptr || !*hook) return false;
  return (*hook)().contains(std::string(server_id));
}

// Gives nullopt for an unknown id. entry points into the store, so its fields are read into ref
// while store is still held.
std::optional<Json> Core::server_ref(std::string_view server_id) {
  auto store = servers.lock();
  const auto* entry = store->get_server(server_id);
  if (entry == nullptr) return std::nullopt;
  Json ref = Json::object();
  ref["id"] = entry->id();
  ref["name"] = entry->name();
  ref["host"] = entry->host();
  ref["port"] = entry->port();
  return ref;
}

// Writes one record per id. A server missing from the store still gets its record, with an empty
// server field and its id in detail.
void Core::audit_via_cleared(std::string_view removed, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    orv_core::audit::AuditFields fields;
    fields.server = server_ref(id);
    Json detail = Json::object();
    detail["serverId"] = id;
    detail["viaId"] = std::string(removed);
    fields.detail = std::move(detail);
    audit->info("server.via.cleared", std::move(fields));
  }
}

void Core::audit_bookmark(std::string_view event, std::optional<Json> server,
                          const orv_store::bookmarks::PathBookmark& bookmark,
                          const Json& extra) const {
  Json detail = Json::object();
  detail["id"] = bookmark.id();
  detail["name"] = bookmark.name();
  detail["serverId"] = opt_text(bookmark.server_id());
  detail["localPath"] = opt_text(bookmark.local_path());
  detail["remotePath"] = opt_text(bookmark.remote_path());
  if (extra.is_object()) {
    // Extra keys are merged last, so one named like a standard field, such as name, replaces it.
    for (const auto& [key, value] : extra.items()) detail[key] = value;
  }
  orv_core::audit::AuditFields fields;
  fields.server = std::move(server);
  fields.detail = std::move(detail);
  audit->info(event, std::move(fields));
}

// Returns true when this call locked the vault. A vault that is locked already or has no master
// password is left alone; if settings cannot be loaded, decide still runs, with an empty auto_lock
// value.
bool Core::auto_lock_on(bool minimized) {
  const auto status = vault->status();
  if (!status.unlocked || !status.master_password_enabled) return false;
  std::optional<Json> auto_lock;
  if (auto loaded = settings.load(); loaded && loaded->vault.auto_lock) {
    auto_lock = loaded->vault.auto_lock->serialize();
  }
  using orv_vault::autolock::Trigger;
  const auto reason =
      orv_vault::autolock::decide(status, auto_lock, minimized ? Trigger::Minimize : Trigger::OsLock);
  if (!reason) return false;
  lock_vault(*reason);
  return true;
}

std::expected<void, std::string> Core::start_os_lock_watch(
    const orv_power::session::WatchOptions& options) {
  using orv_power::session::LockEvent;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The weak reference keeps the watcher from prolonging the life of Core; once Core is gone,
  // events do nothing. Core must be owned by a shared_ptr, or the reference is empty from the
  // start.
  auto on_event = std::make_shared<const orv_power::session::Callback>(
      [core = weak_from_this()](LockEvent event) {
        if (event != LockEvent::Locked) return;
        if (auto strong = core.lock()) (void)strong->auto_lock_on(false);
      });
  if (auto started = orv_power::session::start(stop, std::move(on_event), options); !started) {
    return std::unexpected(std::move(started.error()));
  }
  // Replaced after a successful start, so a failed one leaves the earlier watch in place.
  os_lock_watch.replace(std::move(stop));
  return {};
}

}  // namespace orv_api
