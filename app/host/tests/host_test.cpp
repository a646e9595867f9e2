/*
 * Checks the host's small free functions without opening a window: placement, asset lookup, the
 * origin test, event scripts, log domains and platform facts. Several tests are tables of inputs
 * and expected results fed through one call, which prints the input of a failing row. The GLib log
 * test differs: it routes real messages into a log file in a scratch folder and reads it back, so
 * its steps depend on their order.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orv_diag/setup.hpp"
#include "test_support/scratch.hpp"
#include "varnhelm_host/glib_log.hpp"
#include "varnhelm_host/platform_facts.hpp"

#include "varnhelm_host/assets.hpp"
#include "varnhelm_host/placement.hpp"
#include "varnhelm_host/window_host.hpp"

namespace {

using varnhelm::host::Asset;

// Kept in ascending path order, like the asset table of the display tests; put a new entry in its
// place.
constexpr Asset kTable[] = {
    {"/assets/a.js", "text/javascript", "a"},
    {"/index.html", "text/html", "<p>"},
};

// A window past an edge moves back by just the overhang: at y 600 with height 500 on an 800 high
// screen it lands at 800 - 500 = 300, and x stays 150. When it is larger than the area, the top
// left corner wins.
TEST(Placement, KeepsANewWindowOnTheWorkArea) {
  using varnhelm::host::keep_inside;
  using varnhelm::host::ScreenArea;
  const ScreenArea screen{0, 0, 1280, 800};
  // Its origin is not zero, so limits must include it: x 3000 becomes 1280 + 1920 - 800 = 2400,
  // and y 10 becomes 30.
  const ScreenArea right_of_panel{1280, 30, 1920, 1050};  // a second monitor below a 30 pixel panel
  struct Case {
    ScreenArea area;
    int x, y, width, height;
    std::pair<int, int> placed;
  } cases[] = {
      {screen, 100, 50, 800, 500, {100, 50}},        // fits where it was dropped
      {screen, 150, 600, 800, 500, {150, 300}},      // past the bottom edge
      {screen, 1200, 700, 800, 500, {480, 300}},     // past the right and bottom edges
      {screen, -300, -40, 800, 500, {0, 0}},         // above and left of the screen
      {screen, 150, 600, 1280, 800, {0, 0}},         // as large as the screen
      {screen, 400, 300, 1600, 900, {0, 0}},         // larger: the title bar stays in reach
      {right_of_panel, 3000, 10, 800, 500, {2400, 30}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_inside(c.area, c.x, c.y, c.width, c.height), c.placed) << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
}

TEST(Assets, FindsByExactPath) {
  EXPECT_EQ(varnhelm::host::find_asset(kTable, "/assets/a.js")->data, "a");
  EXPECT_EQ(varnhelm::host::find_asset(kTable, "/")->path, "/index.html");
  EXPECT_EQ(varnhelm::host::find_asset(kTable, "")->path, "/index.html");
  // Paths are compared as text: dot segments are not resolved, even where the result would name an
  // entry.
  EXPECT_EQ(varnhelm::host::find_asset(kTable, "/assets/../index.html"), nullptr);
  EXPECT_EQ(varnhelm::host::find_asset(kTable, "/missing"), nullptr);
  // The fallback to the index page also yields null when the table lacks one.
  EXPECT_EQ(varnhelm::host::find_asset({}, "/"), nullptr);
}

// A bare prefix test would accept the "apple", "app.evil" and "app@evil" rows; the host name has
// to end at the end of the text or at a slash, question mark or hash. In the last of them "app" is
// only the user part.
TEST(Origin, OnlyTheAppOrigin) {
  struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"varnhelm://app", true},
      {"varnhelm://app/", true},
      {"varnhelm://app/index.html?x=1", true},
      {"varnhelm://app?x", true},
      {"varnhelm://app#top", true},
      {"varnhelm://apple/", false},
      {"varnhelm://app.evil/", false},
      {"varnhelm://app@evil/", false},
      {"https://app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(varnhelm::host::is_app_uri(c.uri), c.app) << c.uri;
}

TEST(Events, TheScriptHandsNameArgumentsAndTargetToThePage) {
  // Parsing removes the backslash, so the script has to escape the quote again.
  const auto args = orv_core::Json::parse(R"(["a\"b",{"n":1.5}])");
  EXPECT_EQ(varnhelm::host::event_script("ssh:data", args, "main"),
            R"(window.__varnhelm_event&&window.__varnhelm_event("ssh:data",["a\"b",{"n":1.5}],"main"))");
  // No target becomes a bare null, not a quoted string.
  EXPECT_EQ(varnhelm::host::event_script("servers:changed", orv_core::Json::array(), std::nullopt),
            R"(window.__varnhelm_event&&window.__varnhelm_event("servers:changed",[],null))");
  EXPECT_TRUE(varnhelm::is_event_name("ssh:data"));
  EXPECT_FALSE(varnhelm::is_event_name("bad name"));
  // Such a name would close the string and the call in the script.
  EXPECT_FALSE(varnhelm::is_event_name("x\");"));
  EXPECT_FALSE(varnhelm::is_event_name(""));
}

// Domains sharing the "GLib" prefix still differ, and an empty or unknown one falls back to
// "glib".
TEST(GlibLog, DomainsGoToTheCappedTargets) {
  const struct {
    const char* domain;
    const char* target;
  } cases[] = {
      {"Gtk", "gtk"},         {"Gdk", "gdk"},       {"WebKit", "webkit"}, {"GLib-GIO", "gio"},
      {"GLib-GObject", "glib"}, {"GLib", "glib"},   {"libsoup", "libsoup"}, {"", "glib"},
      {"dconf", "glib"},
  };
  for (const auto& c : cases) EXPECT_EQ(varnhelm::host::glib_log_target(c.domain), c.target) << c.domain;
}

TEST(GlibLog, WarningsReachTheDiagnosticLogAndDebugChatterStaysOut) {
  const test_support::ScratchDir scratch;
  const std::filesystem::path folder = scratch.path();
  orv_diag::init_early();
  ASSERT_TRUE(orv_diag::attach_dir(folder));
  varnhelm::host::route_glib_log();
  g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "widget went astray %d", 7);
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "chatter nobody asked for");
  // Must come after both messages and before the read, or the file may still lack them.
  orv_diag::flush();
  std::ifstream in(folder / "diag.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("widget went astray 7"), std::string::npos) << text.str();
  // The search is case-sensitive, so this needs the mapped target, not the domain "Gtk".
  EXPECT_NE(text.str().find("gtk"), std::string::npos);
  EXPECT_EQ(text.str().find("chatter nobody asked for"), std::string::npos);
}

TEST(PlatformFacts, WebViewVersionAndNoScaleWithoutADisplay) {
  EXPECT_EQ(varnhelm::host::webview_version(),
            std::to_string(WEBKIT_MAJOR_VERSION) + "." + std::to_string(WEBKIT_MINOR_VERSION) + "." +
                std::to_string(WEBKIT_MICRO_VERSION));
  // GTK is not initialised here, so there is no display to ask.
  EXPECT_FALSE(varnhelm::host::primary_scale());
}

}  // namespace
