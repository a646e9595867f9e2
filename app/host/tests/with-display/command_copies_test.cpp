// A page's command body may hold a password: the host hands the command to
// its handler without keeping a copy of its own, so once the handler has
// wiped its body no released block of this program still holds the text.
// Every release through the C++ allocator is searched for the page's marker.
// Runs under tests/with-display.
#include <glib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "support.hpp"
#include "varnhelm_host/window_host.hpp"

namespace {

// Built by the page, so no text of this program holds it whole.
constexpr char kMarker[] = "body-marker-5c1e07";
std::atomic<int> g_released_with_marker{0};

void check_released(void* block) noexcept {
  if (!block) return;
  const std::size_t size = ::malloc_usable_size(block);
  if (::memmem(block, size, kMarker, sizeof kMarker - 1)) g_released_with_marker.fetch_add(1);
}

constexpr char kPage[] = R"HTML(<!doctype html><html><body><script>
const secret = ["body", "marker", "5c1e07"].join("-");
fetch("/__cmd/answer", {method: "POST", headers: {"Content-Type": "application/json"},
                        body: JSON.stringify({channel: "ssh:passwordAnswer", args: ["id", secret]})});
</script></body></html>)HTML";

constexpr varnhelm::host::Asset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", {kPage, sizeof(kPage) - 1}},
};

}  // namespace

void operator delete(void* block) noexcept {
  check_released(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  check_released(block);
  std::free(block);
}

TEST(CommandCopiesDisplay, NoReleasedBlockHoldsAWipedBody) {
  apptest::TempDir profile;
  varnhelm::host::Config config;
  config.profile_dir = profile.path();
  config.assets = kAssets;
  varnhelm::host::WindowOptions main;
  main.label = "main";
  main.visible = true;
  config.windows = {main};
  varnhelm::host::WindowHost host(config);

  bool answered = false;
  int released_before_wipe = -1;
  varnhelm::host::Hooks hooks;
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "answer") return false;
    answered = command.body.find(kMarker) != std::string::npos;
    released_before_wipe = g_released_with_marker.load();
    varnhelm::wipe(command.body);
    responder->reply(200, "null");
    host.exit(0);
    return true;
  };
  host.set_hooks(std::move(hooks));
  g_timeout_add_seconds(
      120,
      [](gpointer data) {
        static_cast<varnhelm::host::WindowHost*>(data)->exit(3);
        return G_SOURCE_REMOVE;
      },
      &host);
  const auto rc = host.run();
  ASSERT_TRUE(rc) << rc.error();
  ASSERT_EQ(*rc, 0);
  ASSERT_TRUE(answered);
  EXPECT_EQ(released_before_wipe, 0);
  EXPECT_EQ(g_released_with_marker.load(), 0);
}
