// The shell on real windows: a tab moved out of a window opens a second
// window on its claim page; and the crash handling, where each killed web
// process reloads the page, the fourth within the minute opens the crash
// dialog as a GTK message box on the main loop, and "Reopen" reloads the page
// once more; and back-end events reaching a real page over its event
// stream; and GTK's and WebKit's switches, set only while the windows'
// machinery is made, which keep the GL driver out of this process; and the
// engine's heap pacing in the web process's environment.
// Runs under tests/with-display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash.hpp"
#include "event_sink.hpp"
#include "router.hpp"
#include "support.hpp"
#include "varnhelm_host/window_host.hpp"

namespace {

constexpr char kPage[] = R"HTML(<!doctype html><html><body><script>
fetch("/__cmd/report", {method: "POST", headers: {"Content-Type": "application/json"},
                        body: JSON.stringify({search: location.search})});
</script></body></html>)HTML";

// Opens the window's event stream, says so, reads ticks from it until it has
// kTicks, waits for the opening marker, and reports both.
constexpr int kTicks = 3000;
constexpr char kEventsPage[] = R"HTML(<!doctype html><html><body><script>
const token = "display-test";
let marker = false;
window.__varnhelm_event = (name, args) => { if (name === "__events:open" && args[0] === token) marker = true; };
const post = (command, body) => fetch("/__cmd/" + command, {method: "POST",
    headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
(async () => {
  const reader = (await post("event_stream", {token})).body.getReader();
  await post("report", {phase: "open"});
  const ticks = [];
  let buffer = new Uint8Array(0);
  while (ticks.length < 3000) {
    const {done, value} = await reader.read();
    if (done) break;
    const joined = new Uint8Array(buffer.length + value.length);
    joined.set(buffer);
    joined.set(value, buffer.length);
    let at = 0;
    while (joined.length - at >= 4) {
      const n = new DataView(joined.buffer, at, 4).getUint32(0);
      if (joined.length - at - 4 < n) break;
      if (n > 0) ticks.push(JSON.parse(new TextDecoder().decode(joined.subarray(at + 4, at + 4 + n))).args[0]);
      at += 4 + n;
    }
    buffer = joined.slice(at);
  }
  while (!marker) await new Promise((resolve) => setTimeout(resolve, 10));
  await post("report", {phase: "done", ticks, marker});
})();
</script></body></html>)HTML";

// Sorted by path.
constexpr varnhelm::host::Asset kAssets[] = {
    {"/events.html", "text/html; charset=utf-8", {kEventsPage, sizeof(kEventsPage) - 1}},
    {"/index.html", "text/html; charset=utf-8", {kPage, sizeof(kPage) - 1}},
};

struct Seen {
  int reports = 0;
  int failures = 0;
  std::string dialog_text;
  std::vector<std::string> dialog_buttons;
};

WebKitWebView* view_of(varnhelm::host::WindowHost& host, std::string_view label) {
  auto* window = static_cast<GtkWidget*>(host.native_window(label));
  return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

// Answers the first crash dialog on screen with "Reopen" (its first button).
gboolean answer_dialog(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    gchar* text = nullptr;
    g_object_get(it->data, "text", &text, nullptr);
    seen->dialog_text = text ? text : "";
    g_free(text);
    for (gint response = 0;; ++response) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(it->data), response);
      if (!button) break;
      seen->dialog_buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
    gtk_dialog_response(GTK_DIALOG(it->data), 0);
    g_list_free(toplevels);
    return G_SOURCE_REMOVE;
  }
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

varnhelm::host::Config one_window(const std::filesystem::path& profile) {
  varnhelm::host::Config config;
  config.profile_dir = profile;
  config.assets = kAssets;
  varnhelm::host::WindowOptions main;
  main.label = "main";
  main.visible = true;
  config.windows = {main};
  return config;
}

// The real back end on `profile`, its events to the host's windows, managed
// by the application.
std::expected<void, std::string> open_real_api(const std::filesystem::path& profile, varnhelm::host::WindowHost& host,
                                               const std::shared_ptr<apptest::FakeBackend>& backend,
                                               varnhelm::Application& app) {
  orv_api::ApiOptions options;
  options.os_store = std::make_shared<apptest::NoSecretStore>();
  options.apply_language = false;
  options.policy_path = profile / "no-policy" / "policy.json";
  auto api = orv_api::Api::open_with(profile / "data", std::make_shared<varnhelm::WindowEventSink>(host),
                                     std::move(options));
  if (!api) return std::unexpected(api.error().display());
  backend->api = *api;
  app.manage(std::make_shared<varnhelm::AppState>(backend, "custom"));
  return {};
}

// Ends the loop with code 3 should the test get stuck; late enough for a
// busy machine, where each web process takes seconds to start.
void give_up_after(varnhelm::host::WindowHost& host, guint seconds) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer data) {
        static_cast<varnhelm::host::WindowHost*>(data)->exit(3);
        return G_SOURCE_REMOVE;
      },
      &host);
}

TEST(ShellDisplay, ATabMovedOutOfTheWindowOpensASecondWindowOnItsClaimPage) {
  apptest::TempDir profile;
  varnhelm::host::WindowHost host(one_window(profile.path()));
  orv_core::BlockingPool pool("tabs-test");
  apptest::ScriptedDesktop desktop;
  varnhelm::Application app(host, pool, desktop);
  varnhelm::Router router(app);
  auto backend = std::make_shared<apptest::FakeBackend>();
  auto moved = std::make_shared<apptest::KeptAnswer>();
  auto listed = std::make_shared<apptest::KeptAnswer>();
  std::map<std::string, std::string> searches;

  varnhelm::host::Hooks hooks;
  hooks.on_ready = [&] { return open_real_api(profile.path(), host, backend, app); };
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "report") return router.route(std::move(command), std::move(responder));
    responder->reply(200, "null");
    searches[command.window] = orv_core::Json::parse(command.body)["search"];
    if (command.window == "main") {
      orv_core::Json payload = orv_core::Json::object();
      payload["channel"] = "tabs:detach";
      payload["args"] = orv_core::Json::parse(R"([{"kind":"welcome","title":"t"},null,null,{"kind":"new"}])");
      router.route(varnhelm::Command{"ipc", "main", "application/json", payload.dump(), {}}, moved);
    } else {
      // Neither request needs the main loop, so waiting here is safe.
      orv_core::Json title = orv_core::Json::object();
      title["channel"] = "window:setTitle";
      title["args"] = orv_core::Json::array({"Varnhelm — db"});
      auto titled = std::make_shared<apptest::KeptAnswer>();
      router.route(varnhelm::Command{"ipc", command.window, "application/json", title.dump(), {}}, titled);
      titled->status();
      router.route(varnhelm::Command{"ipc", "main", "application/json", R"({"channel":"windows:list","args":[]})", {}},
                   listed);
      listed->status();
      host.exit(0);
    }
    return true;
  };
  host.set_hooks(std::move(hooks));
  give_up_after(host, 120);

  const auto rc = host.run();
  pool.shutdown(std::chrono::seconds(1));
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(*rc, 0);
  ASSERT_EQ(moved->status(), 200);
  const std::string label = moved->json()["label"];
  const std::string token = moved->json()["moveId"];
  EXPECT_EQ(searches["main"], "");
  EXPECT_EQ(searches[label], "?claim=" + token);
  // The new title is in the list sent right after it was set.
  const auto list = listed->json();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[1]["label"], label);
  EXPECT_EQ(list[1]["title"], "Varnhelm — db");
  EXPECT_EQ(list[1]["kind"], "tabs");
  ASSERT_TRUE(backend->api);
  EXPECT_FALSE(backend->api->tabs_claim(label, token).is_null());
  backend->api->shutdown();
}

// A tab dragged from either window over the other's tab strip finds that
// window, at the point in its client area, with no window manager to place
// or report them.
TEST(ShellDisplay, ADropOnTheOtherWindowsStripFindsItFromEitherSide) {
  apptest::TempDir profile;
  // Windows small enough that the second fits on the screen where it is asked for, beside the first.
  auto config = one_window(profile.path());
  config.windows.front().width = 640;
  config.windows.front().height = 400;
  varnhelm::host::WindowHost host(std::move(config));
  orv_core::BlockingPool pool("drop-test");
  apptest::ScriptedDesktop desktop;
  varnhelm::Application app(host, pool, desktop);
  varnhelm::Router router(app);
  auto backend = std::make_shared<apptest::FakeBackend>();
  auto moved = std::make_shared<apptest::KeptAnswer>();
  std::string label;
  orv_core::Json onto_main, onto_new, below_band, merge;
  std::thread asker;

  const auto ask = [&](const std::string& window, const char* channel, orv_core::Json args) {
    orv_core::Json payload = orv_core::Json::object();
    payload["channel"] = channel;
    payload["args"] = std::move(args);
    auto answer = std::make_shared<apptest::KeptAnswer>();
    router.route(varnhelm::Command{"ipc", window, "application/json", payload.dump(), {}}, answer);
    return answer->status() == 200 ? answer->json() : orv_core::Json("failed");
  };
  varnhelm::host::Hooks hooks;
  hooks.on_ready = [&] { return open_real_api(profile.path(), host, backend, app); };
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "report") return router.route(std::move(command), std::move(responder));
    responder->reply(200, "null");
    if (command.window == "main") {
      orv_core::Json payload = orv_core::Json::object();
      payload["channel"] = "tabs:detach";
      payload["args"] = orv_core::Json::parse(R"([{"kind":"welcome","title":"t"},null,null,{"kind":"new","screenX":300,"screenY":200}])");
      router.route(varnhelm::Command{"ipc", "main", "application/json", payload.dump(), {}}, moved);
      return true;
    }
    // The new window's page has loaded: both windows are mapped where they
    // were put. Asked off the main thread, which the drag preview needs.
    label = command.window;
    asker = std::thread([&] {
      onto_main = ask(label, "tabs:dropAt", orv_core::Json::array({100, 50}));
      onto_new = ask("main", "tabs:dropAt", orv_core::Json::array({420, 260}));
      below_band = ask("main", "tabs:dropAt", orv_core::Json::array({420, 400}));
      merge = ask(label, "tabs:dragMove", orv_core::Json::parse(R"([100, 50, {"title":"db"}])"));
      host.exit(0);
    });
    return true;
  };
  host.set_hooks(std::move(hooks));
  give_up_after(host, 120);

  const auto rc = host.run();
  if (asker.joinable()) asker.join();
  pool.shutdown(std::chrono::seconds(1));
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(*rc, 0);
  ASSERT_EQ(moved->status(), 200);
  EXPECT_EQ(onto_main, orv_core::Json::parse(R"({"label":"main","clientX":100.0,"clientY":50.0})"));
  EXPECT_EQ(onto_new, orv_core::Json::object({{"label", label}, {"clientX", 120.0}, {"clientY", 60.0}}));
  EXPECT_TRUE(below_band.is_null()) << below_band.dump();
  EXPECT_EQ(merge, orv_core::Json::parse(R"({"mode":"merge"})"));
  backend->api->shutdown();
}

TEST(EventsDisplay, EventsEmittedFromAnotherThreadReachThePageOverItsStreamInOrder) {
  apptest::TempDir profile;
  auto config = one_window(profile.path());
  config.windows.front().path = "/events.html";
  varnhelm::host::WindowHost host(std::move(config));
  orv_core::BlockingPool pool("events-test");
  apptest::ScriptedDesktop desktop;
  varnhelm::Application app(host, pool, desktop);
  varnhelm::Router router(app);
  orv_core::Json done;

  varnhelm::host::Hooks hooks;
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "report") return router.route(std::move(command), std::move(responder));
    responder->reply(200, "null");
    auto report = orv_core::Json::parse(command.body);
    if (report["phase"] == "open") {
      EXPECT_TRUE(app.events().streaming("main"));
      pool.spawn([&app] {
        for (int i = 0; i < kTicks; ++i) (void)app.events().emit_to("main", "tick", orv_core::Json::array({i}));
      });
    } else {
      done = std::move(report);
      host.exit(0);
    }
    return true;
  };
  host.set_hooks(std::move(hooks));
  give_up_after(host, 120);

  const auto rc = host.run();
  pool.shutdown(std::chrono::seconds(1));
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(*rc, 0);
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done["marker"], true);
  std::vector<int> expected(kTicks);
  for (int i = 0; i < kTicks; ++i) expected[i] = i;
  EXPECT_EQ(done["ticks"].get<std::vector<int>>(), expected);
}

TEST(CrashDisplay, KilledWebProcessesReloadThenTheDialogReopensThePage) {
  apptest::TempDir profile;
  apptest::English english;
  varnhelm::host::WindowHost host(one_window(profile.path()));
  orv_core::BlockingPool pool("crash-test");
  apptest::ScriptedDesktop desktop;
  varnhelm::Application app(host, pool, desktop);
  auto backend = std::make_shared<apptest::FakeBackend>();
  backend->set_sessions("main", 2);
  Seen seen;

  varnhelm::host::Hooks hooks;
  hooks.on_ready = [&]() -> std::expected<void, std::string> {
    app.manage(std::make_shared<varnhelm::AppState>(backend, "custom"));
    return {};
  };
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "report") return false;
    responder->reply(200, "null");
    if (++seen.reports == 5) {
      host.exit(0);
    } else {
      // Four times: the page came up, now its web process dies.
      if (seen.reports == 4) g_timeout_add(50, answer_dialog, &seen);
      g_timeout_add(
          50,
          [](gpointer data) {
            webkit_web_view_terminate_web_process(static_cast<WebKitWebView*>(data));
            return G_SOURCE_REMOVE;
          },
          view_of(host, "main"));
    }
    return true;
  };
  hooks.on_web_process_failed = [&](std::string_view label, const orv_webview::ProcessFailure& failure) {
    ++seen.failures;
    varnhelm::crash::on_failure(app, host, label, failure);
  };
  host.set_hooks(std::move(hooks));
  give_up_after(host, 120);

  const auto rc = host.run();
  pool.shutdown(std::chrono::seconds(1));
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(*rc, 0) << "reports " << seen.reports << ", failures " << seen.failures;
  EXPECT_EQ(seen.reports, 5);
  EXPECT_EQ(seen.failures, 4);
  EXPECT_EQ(backend->count("crash main render-process-exited"), 4u);
  EXPECT_TRUE(seen.dialog_text.starts_with("The window couldn't be reopened. 2 connections are still active."))
      << seen.dialog_text;
  EXPECT_EQ(seen.dialog_buttons, (std::vector<std::string>{"Reopen", "Export diagnostics", "Close all and quit"}));
  EXPECT_EQ(backend->count("close_all renderer-crash"), 0u);
}

// The environment as a user left it: `name` set to `users`, or not set for none.
void set_users_value(const char* name, const char* users) {
  if (users) ::setenv(name, users, 1);
  else ::unsetenv(name);
}

TEST(RendererProbe, ARenderNodeIsADeviceNamedRenderD) {
  apptest::TempDir scratch;
  const std::filesystem::path dri = scratch.path() / "dri";
  EXPECT_FALSE(varnhelm::host::has_render_node(dri));  // no folder at all
  std::filesystem::create_directories(dri / "by-path");
  std::ofstream(dri / "card0").put('\n');
  EXPECT_FALSE(varnhelm::host::has_render_node(dri));
  std::ofstream(dri / "renderD128").put('\n');
  EXPECT_TRUE(varnhelm::host::has_render_node(dri));
}

// Under the test display there is no render node: the host sets GTK's and
// WebKit's switches while it makes the windows' machinery, and takes them
// away afterwards so that nothing it starts inherits them; a value the user
// set stays as it was.
TEST(StartSwitchesDisplay, TheSwitchesAreGoneOnceTheWindowsExistAndAUsersValueStays) {
  ASSERT_FALSE(varnhelm::host::has_render_node("/dev/dri"));
  constexpr const char* kSwitches[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  for (const char* users : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(users ? users : "unset");
    for (const char* name : kSwitches) set_users_value(name, users);
    apptest::TempDir profile;
    varnhelm::host::WindowHost host(one_window(profile.path()));
    std::vector<std::optional<std::string>> seen;
    varnhelm::host::Hooks hooks;
    hooks.on_ready = [&]() -> std::expected<void, std::string> {
      for (const char* name : kSwitches) {
        const char* value = std::getenv(name);
        seen.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      }
      host.exit(0);
      return {};
    };
    host.set_hooks(std::move(hooks));
    give_up_after(host, 120);
    const auto rc = host.run();
    ASSERT_TRUE(rc) << rc.error();
    EXPECT_EQ(*rc, 0);
    const std::optional<std::string> expected = users ? std::optional<std::string>(users) : std::nullopt;
    EXPECT_EQ(seen, std::vector<std::optional<std::string>>(std::size(kSwitches), expected));
  }
  for (const char* name : kSwitches) ::unsetenv(name);
}

// Whether this process maps a GL driver or the shader compiler it loads.
bool maps_gl_driver() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos) return true;
  }
  return false;
}

// Runs a host of one window on `profile` until its page first reports, when
// `at_report` runs and the host exits; the exit code, or why it failed.
std::expected<int, std::string> run_until_report(const std::filesystem::path& profile,
                                                 const std::function<void()>& at_report) {
  varnhelm::host::WindowHost host(one_window(profile));
  varnhelm::host::Hooks hooks;
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "report") return false;
    responder->reply(200, "null");
    at_report();
    host.exit(0);
    return true;
  };
  host.set_hooks(std::move(hooks));
  give_up_after(host, 120);
  return host.run();
}

// With no render node the driver stays out of this process (the web process
// still loads it): it is not brought up by the time the page has loaded.
TEST(StartSwitchesDisplay, ThisProcessLoadsNoGlDriver) {
  ASSERT_FALSE(varnhelm::host::has_render_node("/dev/dri"));
  apptest::TempDir profile;
  std::optional<bool> mapped;
  const auto rc = run_until_report(profile.path(), [&] { mapped = maps_gl_driver(); });
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(mapped, std::optional<bool>(false));
}

// The environment of this process's web process, once it runs: its entries.
std::optional<std::vector<std::string>> web_process_environment() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid()) continue;
    std::ifstream environ(entry.path() / "environ");
    std::vector<std::string> entries;
    for (std::string item; std::getline(environ, item, '\0');) entries.push_back(item);
    return entries;
  }
  return std::nullopt;
}

// What `name` is, once the page has first reported, in this process's
// environment and in its web process's (nothing where it is not set).
struct SeenValues {
  std::optional<std::string> host;
  std::optional<std::string> web;
};

SeenValues values_at_report(const char* name) {
  apptest::TempDir profile;
  SeenValues seen;
  std::optional<std::vector<std::string>> web_env;
  const auto rc = run_until_report(profile.path(), [&] {
    if (const char* value = std::getenv(name)) seen.host = value;
    web_env = web_process_environment();
  });
  EXPECT_TRUE(rc && *rc == 0) << (rc ? std::to_string(*rc) : rc.error());
  EXPECT_TRUE(web_env);
  const std::string prefix = std::string(name) + "=";
  for (const auto& entry : web_env.value_or(std::vector<std::string>{})) {
    if (entry.starts_with(prefix)) seen.web = entry.substr(prefix.size());
  }
  return seen;
}

// The engine's heap pacing reaches the web process through its environment;
// a value the user set goes through as it is.
TEST(EngineHeapDisplay, TheWebProcessHasThePacingOrTheUsersValue) {
  constexpr const char* kName = "JSC_forceRAMSize";
  for (const char* users : {static_cast<const char*>(nullptr), "1073741824"}) {
    SCOPED_TRACE(users ? users : "unset");
    set_users_value(kName, users);
    const auto seen = values_at_report(kName);
    const std::string expected = users ? users : "67108864";
    EXPECT_EQ(seen.web, expected);
    EXPECT_EQ(seen.host, expected);
  }
  ::unsetenv(kName);
}

// The file this process loaded as `soname`, if it did.
std::optional<std::filesystem::path> loaded_file(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return std::nullopt;
  link_map* map = nullptr;
  std::optional<std::filesystem::path> path;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  ::dlclose(handle);
  return path;
}

// WebKit's web process starts with the speech voice preloaded, the very file
// this process loaded; the host's own environment carries no preload once the
// page runs, so nothing it starts later inherits it; a user's preload goes
// through as it is.
TEST(HelperPreloadDisplay, TheWebProcessPreloadsTheVoiceThisProcessLoaded) {
  const auto voice = loaded_file("libflite_cmu_time_awb.so.1");
  if (!voice) GTEST_SKIP() << "the WebKit here links no such voice";
  constexpr const char* kName = "LD_PRELOAD";
  for (const char* users : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(users ? "set by the user" : "unset");
    set_users_value(kName, users);
    const auto seen = values_at_report(kName);
    if (users) {
      EXPECT_EQ(seen.web, users);
      EXPECT_EQ(seen.host, users);
    } else {
      ASSERT_TRUE(seen.web);
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::equivalent(*seen.web, *voice, ec)) << *seen.web << " against " << *voice;
      EXPECT_EQ(seen.host, std::nullopt);
    }
  }
  ::unsetenv(kName);
}

}  // namespace
