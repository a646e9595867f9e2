#include "program.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "close_protocol.hpp"
#include "cmdline.hpp"
#include "crash.hpp"
#include "hooks.hpp"
#include "lang.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/platform.hpp"
#include "orv_core/webview.hpp"
#include "orv_diag/log.hpp"
#include "router.hpp"
#include "startup.hpp"
#include "varnhelm_frontend/assets.hpp"
#include "varnhelm_host/glib_log.hpp"
#include "varnhelm_host/platform_facts.hpp"
#include "varnhelm_host/window_host.hpp"
#include "varnhelm_shell/gtk_desktop.hpp"
#include "varnhelm_shell/main_thread.hpp"
#include "varnhelm_shell/opener.hpp"
#include "window_events.hpp"

namespace varnhelm {

namespace {

// The web view profile named after the application identifier; a profile
// kept under the former identifier is copied over once.
std::optional<std::filesystem::path> webview_profile() {
  const auto platform = orv_core::Platform::Linux;
  const auto& env = orv_core::envvar::process_env;
  const auto outcome = orv_core::webview::migrate(platform, env, false);
  if (outcome.kind == orv_core::webview::Outcome::Kind::Copied) orv_diag::info("webview", outcome.text);
  if (outcome.kind == orv_core::webview::Outcome::Kind::Failed) orv_diag::warn("webview", outcome.text);
  return orv_core::webview::webview_dir_for(platform, env, orv_core::webview::app_id(false));
}

host::WindowOptions main_window() {
  host::WindowOptions options;
  options.label = std::string(kMainWindow);
  options.title = "Varnhelm";
  options.path = "/index.html";
  options.width = 1280;
  options.height = 800;
  options.min_width = 800;
  options.min_height = 500;
  options.decorations = false;  // start-up adds them in the "os" title-bar mode
  return options;
}

bool open_folder(const std::filesystem::path& dir) { return shell::open_path(dir.string()).has_value(); }

// Resource files lie beside the program.
std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// The program's own objects, in the order they depend on each other.
struct Program {
  host::WindowHost windows;
  orv_core::BlockingPool pool{"varnhelm-ipc", orv_core::BlockingPool::kMaxThreads,
                              orv_core::BlockingPool::kIdleTimeout, [](std::string_view what, std::string_view error) {
                                orv_diag::error("ipc", "pool " + std::string(what), {{"error", std::string(error)}});
                              }};
  std::unique_ptr<shell::Desktop> desktop;
  Application app;
  Router router{app};
  // Opens the back end while the event loop starts the web view.
  std::thread opener;

  explicit Program(host::Config config)
      : windows(std::move(config)),
        desktop(shell::gtk_desktop([this](std::string_view label) { return windows.native_window(label); })),
        app(windows, pool, *desktop, resource_dir()) {}
};

// Once the loop has run, the objects stay until the process ends: threads of
// the pool and the close protocol may still be finishing.
Program* kept_program = nullptr;

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int run_program(int argc, char** argv) {
  if (!has_display()) {
    std::fputs("Varnhelm needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are not set).\n",
               stderr);
    return 1;
  }
  host::route_glib_log();
  const auto profile = webview_profile();

  host::Config config;
  config.assets = varnhelm::frontend::assets();
  config.windows.push_back(main_window());
  config.instance_name = orv_core::webview::app_id(false);
  for (int i = 1; i < argc; ++i) config.args.emplace_back(argv[i]);
  if (profile) config.profile_dir = *profile;

  auto program = std::make_unique<Program>(std::move(config));
  host::WindowHost* windows = &program->windows;
  Application* app = &program->app;
  Router* router = &program->router;

  if (!profile) {
    const std::string error = "cannot determine the web view profile folder: HOME is not set";
    lang::init_early({});
    start_failed(error, *windows, open_folder);
    std::fprintf(stderr, "failed to build the Varnhelm app: %s\n", error.c_str());
    return 1;
  }

  host::Hooks hooks;
  hooks.on_second_instance = [app](std::vector<std::string>, std::string) { focus_main(*app); };
  hooks.on_terminate = [app] { return quit_on_signal(*app); };
  hooks.allow_navigation = nav_guard;
  hooks.on_command = [router](Command command, std::shared_ptr<Responder> responder) {
    return router->route(std::move(command), std::move(responder));
  };
  hooks.on_window_event = [app](std::string_view label, WindowEvent& event) { on_window_event(*app, label, event); };
  hooks.on_page_load = [app](std::string_view label, PageLoad kind) { on_page_load(*app, label, kind); };
  hooks.on_web_process_failed = [app, windows](std::string_view label, const orv_webview::ProcessFailure& failure) {
    crash::on_failure(*app, *windows, label, failure);
  };
  static bool loop_started = false;
  Program* own = program.get();
  hooks.on_ready = [own]() -> std::expected<void, std::string> {
    loop_started = true;
    host::WindowHost* window_host = &own->windows;
    // The scale is read here: GDK answers on the event loop only.
    const auto scale = host::primary_scale();
    StartupDeps deps{datadir::Machine::running(*window_host),
                     window_host,
                     open_api_backend,
                     open_folder,
                     [] { return std::optional<std::string>(host::webview_version()); },
                     [scale] { return scale; },
                     update_result()};
    auto settled = settle(deps);
    if (!settled) {
      start_failed(settled.error(), *window_host, open_folder);
      return std::unexpected(settled.error());
    }
    if (std::holds_alternative<datadir::Quit>(*settled)) {
      window_host->exit(0);
      return {};
    }
    // The web view's processes start and its page loads on the loop
    // meanwhile; the page's requests wait for the shell state.
    own->opener = std::thread([own, deps = std::move(deps), ready = std::get<Settled>(std::move(*settled))]() mutable {
      auto opened = open_and_show(own->app, deps, std::move(ready));
      if (opened) return;
      shell::post_to_main([own, error = std::move(opened.error())] {
        start_failed(error, own->windows, open_folder);
        std::fprintf(stderr, "error while running the Varnhelm app: %s\n", error.c_str());
        own->windows.exit(1);
      });
    });
    return {};
  };
  static bool stopped = true;
  hooks.on_exit = [own] {
    // A back end still opening is registered first, so that it is stopped too.
    if (own->opener.joinable()) own->opener.join();
    stopped = on_exit(own->app);
  };
  windows->set_hooks(std::move(hooks));

  auto ran = windows->run();
  if (loop_started) kept_program = program.release();
  if (!ran) {
    // A loop that failed before the data folder was settled has chosen no
    // language yet: the system's, not the catalogue's first.
    if (!lang::chosen()) lang::init_early({});
    start_failed(ran.error(), *windows, open_folder);
    std::fprintf(stderr, "failed to build the Varnhelm app: %s\n", ran.error().c_str());
    return 1;
  }
  // The back end's shutdown thread still runs: static destructors must not
  // run under it. The diagnostic log was flushed already.
  if (!stopped) {
    std::fflush(nullptr);
    std::_Exit(*ran);
  }
  return *ran;
}

}  // namespace varnhelm
