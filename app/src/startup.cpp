/*
 * Brings the program from nothing to a shown main window. settle() picks the data folder, attaches
 * the log, takes the lock and returns all of it as a Settled value, which open_and_show()
 * consumes: it opens the back end, wires the desktop hooks into it, registers the AppState and
 * only then shows the window. The folder lock travels inside that value into the AppState.
 * Failures come back as text for start_failed(), while a quit is an ordinary outcome and shows no
 * failure box.
 */
#include "startup.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

#include "event_sink.hpp"
#include "lang.hpp"
#include "orv_api/core.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_api/notifier.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/clipboard.hpp"
#include "varnhelm_shell/main_thread.hpp"
#include "varnhelm_shell/notify.hpp"
#include "varnhelm_shell/opener.hpp"
#include "varnhelm_shell/shell.hpp"
#include "window_events.hpp"

namespace varnhelm {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort the figure. Fractions are
// cut: 1.9 ms gives 1.
std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// "BesideExe" for "besideExe".
std::string reason_title(orv_core::datadir::Reason reason) {
  std::string name(orv_core::datadir::reason_name(reason));
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// What a diagnostics bundle tells about the system the program runs on.
void note_system(orv_api::diag::DiagService& diag, const StartupDeps& deps) {
  diag.note("os", "linux");
  std::optional<std::string> webview;
  if (deps.webview_version) webview = deps.webview_version();
  diag.note("webview", webview.value_or("unknown"));
  // A missing scale leaves no entry at all, whereas a missing web view version is still noted as
  // "unknown".
  if (!deps.primary_scale) return;
  if (const auto scale = deps.primary_scale()) diag.note("scale", fmt::format("{}", *scale));
}

}  // namespace

// Sets only the location; every other option keeps its default.
std::expected<std::shared_ptr<Backend>, ApiError> open_api_backend(const std::filesystem::path& data_dir,
                                                                   std::shared_ptr<orv_api::EventSink> sink,
                                                                   const orv_core::Json& location) {
  orv_api::ApiOptions options;
  options.location = location;
  return open_api_backend_with(data_dir, std::move(sink), std::move(options));
}

std::expected<std::shared_ptr<Backend>, ApiError> open_api_backend_with(const std::filesystem::path& data_dir,
                                                                        std::shared_ptr<orv_api::EventSink> sink,
                                                                        orv_api::ApiOptions options) {
  auto api = orv_api::Api::open_with(data_dir, std::move(sink), std::move(options));
  if (!api) return std::unexpected(std::move(api.error()));
  return std::make_shared<ApiBackend>(std::move(*api));
}

std::expected<std::variant<Settled, datadir::Quit>, std::string> settle(const StartupDeps& deps) {
  // Taken before the folder is resolved, so both took_ms figures in the log include the time that
  // takes.
  const auto start = Clock::now();
  datadir::Resolution resolution = datadir::resolve(deps.machine);
  // Handled before the language and the log are set up, so a quit here leaves neither behind.
  // Afterwards the variant holds either a Resolved or an error text.
  if (std::holds_alternative<datadir::Quit>(resolution)) return datadir::Quit{};
  // From here on a failure shows the start-failure box, which speaks the
  // user's language as every later box does; the back end sets it again
  // from the settings once it runs.
  if (const auto* resolved = std::get_if<datadir::Resolved>(&resolution)) {
    lang::init_early({resolved->dir});
  } else {
    lang::init_early({});
  }
  if (const auto* error = std::get_if<std::string>(&resolution)) {
    // There is no data folder to log into, so the temp folder takes the log. This gives the error
    // a place to be recorded and start_failed() a folder to name.
    const auto fallback = orv_diag::attach_temp_fallback();
    orv_diag::error("startup", "the data folder could not be decided",
                    {{"error", *error}, {"diag_dir", orv_i18n::param_text(fallback)}});
    return std::unexpected(*error);
  }
  // The other two alternatives have returned by now, so this get cannot throw.
  auto& resolved = std::get<datadir::Resolved>(resolution);
  // Before the diagnostics and the lock go into it.
  datadir::make_folder(resolved.dir);

  // An unwritable log folder does not stop the start; the log moves to the temp folder and says so
  // in its first warning.
  if (auto attached = orv_diag::attach_dir(resolved.dir / "diag"); !attached) {
    const auto fallback = orv_diag::attach_temp_fallback();
    orv_diag::warn("startup", "diagnostic log folder not writable, using the temp folder",
                   {{"error", orv_i18n::param_text(attached.error())}, {"diag_dir", orv_i18n::param_text(fallback)}});
  }
  orv_diag::info("startup", "data folder decided",
                 {{"data_dir", orv_i18n::param_text(resolved.dir)},
                  {"reason", reason_title(resolved.reason)},
                  {"moved", resolved.moved.has_value()},
                  {"took_ms", ms_since(start)}});

  // deps.boxes must be set by now, since it is dereferenced here. Failing to get the lock counts
  // as Quit and not as an error, so start_failed() is not involved.
  auto lock = datadir::take_lock(resolved.dir, *deps.boxes);
  if (!lock) return datadir::Quit{};
  // Runs only once the lock is held, so that the settings are not changed in a folder this process
  // does not own.
  datadir::repair_settings_paths(resolved, deps.machine.platform);
  // The location must be read here, before the next line moves resolved away. The DataFolder takes
  // over the lock, and moving the folder on hands the lock on too.
  DataFolder folder{std::move(*lock), resolved.location_json()};
  return Settled{std::move(resolved), std::move(folder), start};
}

std::expected<void, std::string> open_and_show(const Application& app, const StartupDeps& deps, Settled settled) {
  // Refers into the by-value parameter, so it lasts for the whole call. Only settled.folder is
  // moved out further down, never settled.resolved.
  const datadir::Resolved& resolved = settled.resolved;
  auto backend =
      deps.open_backend(resolved.dir, std::make_shared<WindowEventSink>(app.events()), settled.folder.location);
  if (!backend) return std::unexpected(backend.error().display());
  // The move happened before any back end existed, so it can enter the audit only now.
  if (resolved.moved) {
    (*backend)->audit_data_relocated(orv_i18n::param_text(resolved.moved->from),
                                     orv_i18n::param_text(resolved.dir), resolved.moved->copied);
  }
  // facade() may be null. Each use below checks it, and a back end without an Api simply goes
  // without these notes and hooks.
  if (const auto api = (*backend)->facade()) note_system(orv_api::diag::service_for(api->core()), deps);
  orv_diag::info("startup", "api opened", {{"took_ms", ms_since(settled.began)}});

  // The terminal clipboard also carries the vault's secret copies; the
  // notifier shows the back end's notices on the desktop.
  auto clip = std::make_shared<shell::Clip>();
  // SecretClip wraps the same Clip that the AppState receives below, so secret copies and terminal
  // copies go through one object.
  if (const auto api = (*backend)->facade()) api->core()->clip_writer.set(std::make_shared<shell::SecretClip>(clip));
  // Pages the back end opens (install help of AI tools) go to the default browser.
  if (const auto api = (*backend)->facade()) {
    api->localpty()->set_opener([](const std::string& address) {
      if (auto opened = shell::open_link(address); !opened) {
        // The command is worked out again only to name the program in the warning; nothing is
        // started from it.
        const char* browser = std::getenv("BROWSER");
        const auto argv = shell::link_command(address, browser ? std::optional<std::string_view>(browser) : std::nullopt);
        orv_diag::warn("localpty", "the browser opener could not start",
                       {{"program", argv.front()}, {"kind", "spawn"}, {"error", opened.error()}});
      }
    });
  }
  // The updater's hooks: an install quits the app, a downloaded file is shown
  // in the file manager (a failure to show it is ignored).
  if (const auto api = (*backend)->facade()) {
    // The hook keeps a reference to the window system, which must therefore outlive the Api. The
    // exit is posted to the main thread and not run inside the hook.
    api->set_update_hooks([&windows = app.windows()] { shell::post_to_main([&windows] { windows.exit(0); }); },
                          [](const std::filesystem::path& file) { (void)shell::reveal_in_folder(file); });
  }
  orv_api::notifier::install(std::make_shared<shell::OsNotifier>());
  // Not fatal: without the watch the start goes on.
  if (auto watch = (*backend)->start_os_lock_watch(); !watch) {
    orv_diag::warn("vault", "OS lock watch unavailable (the vault still locks on idle time)",
                   {{"error", watch.error()}});
  }

  // The main window is made without decorations; the "os" mode gives them.
  const std::string_view title_bar = shell::title_bar_for(orv_core::Platform::Linux, (*backend)->custom_title_bar());
  // Fetched before the next statement moves the back end into the AppState, after which *backend
  // is empty. The title bar mode above is read early for the same reason.
  const auto api = (*backend)->facade();
  // From here on app.state() is set, and window events and page requests have something to work
  // on. It must come before prepare_window(), or the events caused by showing the window would
  // find no state and be dropped.
  app.manage(std::make_shared<AppState>(std::move(*backend), title_bar, CloseTimings{}, std::move(clip),
                                        std::move(settled.folder)));
  // The main window may be gone by now; the start still succeeds then, with nothing to show.
  if (app.windows().has_window(kMainWindow)) prepare_window(app, kMainWindow, title_bar == "os");
  // After the window: the report's status change is for its page.
  if (api) api->update_started(deps.update_result);
  return {};
}

// Runs both halves on the calling thread, so that thread must be the one settle() needs.
std::expected<Started, std::string> setup(const Application& app, const StartupDeps& deps) {
  auto settled = settle(deps);
  if (!settled) return std::unexpected(std::move(settled.error()));
  if (std::holds_alternative<datadir::Quit>(*settled)) return Started::Quit;
  if (auto opened = open_and_show(app, deps, std::get<Settled>(std::move(*settled))); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return Started::Running;
}

void start_failed(const std::string& error, MessageBoxes& boxes,
                  const std::function<bool(const std::filesystem::path&)>& open_folder) {
  orv_diag::error("startup", "the app could not start", {{"error", error}});
  // Flushed before the box opens, because the box blocks until it is dismissed and the user may go
  // to the log folder from it.
  orv_diag::flush();
  std::filesystem::path dir = orv_diag::dir().value_or(std::filesystem::path());
  // With no log folder attached, the temp folder is attached now, so that the box has a folder to
  // name.
  if (dir.empty()) dir = orv_diag::attach_temp_fallback();
  // Rendered once and kept, because the box reports the chosen button by its text and the
  // comparison below needs the identical string. Closing the box without a choice opens nothing.
  const std::string open = orv_i18n::Msg("be.desktop.start.openFolder").render();
  const auto chosen = boxes.show(BoxLevel::Error, kBoxTitle,
                                 orv_i18n::Msg("be.desktop.start.failed").arg("error", error).arg("dir", dir).render(),
                                 {open, orv_i18n::Msg("be.desktop.start.close").render()});
  if (chosen && *chosen == open && open_folder) (void)open_folder(dir);
}

}  // namespace varnhelm
