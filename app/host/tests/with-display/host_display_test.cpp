// The shell on real windows: a tab moved out of a window opens a second
// window on its claim page; and the crash handling, where each killed web
// process reloads the page, the fourth within the minute opens the crash
// dialog as a GTK message box on the main loop, and "Reopen" reloads the page
// once more. Runs under tests/with-display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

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

constexpr varnhelm::host::Asset kAssets[] = {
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
  varnhelm::BlockingPool pool("tabs-test");
  apptest::ScriptedDesktop desktop;
  varnhelm::Application app(host, pool, desktop);
  varnhelm::Router router(app);
  auto backend = std::make_shared<apptest::FakeBackend>();
  auto moved = std::make_shared<apptest::KeptAnswer>();
  auto listed = std::make_shared<apptest::KeptAnswer>();
  std::map<std::string, std::string> searches;

  varnhelm::host::Hooks hooks;
  hooks.on_ready = [&]() -> std::expected<void, std::string> {
    orv_api::ApiOptions options;
    options.os_store = std::make_shared<apptest::NoSecretStore>();
    options.apply_language = false;
    auto api = orv_api::Api::open_with(profile / "data", std::make_shared<varnhelm::WindowEventSink>(host),
                                       std::move(options));
    if (!api) return std::unexpected(api.error().display());
    backend->api = *api;
    app.manage(std::make_shared<varnhelm::AppState>(backend, "custom"));
    return {};
  };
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

TEST(CrashDisplay, KilledWebProcessesReloadThenTheDialogReopensThePage) {
  apptest::TempDir profile;
  apptest::English english;
  varnhelm::host::WindowHost host(one_window(profile.path()));
  varnhelm::BlockingPool pool("crash-test");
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

}  // namespace
