/*
 * Runs the program's window, page-load, exit and command-line hooks and checks their effects
 * through the records a test shell keeps. A test sets window or back-end state, calls a hook, then
 * compares the recorded window operations or back-end calls in order. Those records grow from call
 * to call, so a test with several steps clears them or looks at the last entry. The command-line
 * tests need no shell and work on arguments and the process environment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "cmdline.hpp"
#include "hooks.hpp"
#include "support.hpp"

namespace {

using apptest::Shell;
using varnhelm::PageLoad;

TEST(NavGuard, OnlyAboutPagesAndTheAppOriginMayLoad) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"varnhelm://app/index.html", true},
      {"varnhelm://app/index.html?claim=abc#x", true},
      {"varnhelm://app", true},
      {"varnhelm://app:81/", false},
      {"varnhelm://evil@app/", false},
      {"varnhelm://app@evil/", false},
      {"varnhelm://apps/", false},
      {"https://app.localhost/", false},
      {"http://varnhelm.localhost/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(varnhelm::nav_guard(c.url), c.allowed) << c.url;
}

TEST(FocusMain, RaisesTheLastFocusedWindowElseMainElseAny) {
  Shell shell;
  shell.windows.add("w-2");
  shell.backend->set_focused("w-2");
  shell.windows.set("w-2", [](auto& s) { s.minimized = true; });
  varnhelm::focus_main(shell.app);
  EXPECT_EQ(shell.windows.ops(), (std::vector<std::string>{"unminimize w-2", "show w-2", "focus w-2"}));
  EXPECT_FALSE(shell.windows.state("w-2").minimized);

  shell.windows.clear();
  // The label last focused belongs to no window, so the choice falls to main; once main is removed
  // below, w-2 is what remains.
  shell.backend->set_focused("w-gone");
  varnhelm::focus_main(shell.app);
  EXPECT_EQ(shell.windows.ops().back(), "focus main");

  shell.windows.clear();
  shell.windows.remove("main");
  varnhelm::focus_main(shell.app);
  EXPECT_EQ(shell.windows.ops().back(), "focus w-2");

  Shell empty(false);
  empty.windows.remove("main");
  varnhelm::focus_main(empty.app);
  EXPECT_TRUE(empty.windows.ops().empty());
}

TEST(PageLoad, OnlyAStartedLoadOrphansTheWindowsSessions) {
  Shell shell;
  varnhelm::on_page_load(shell.app, "main", PageLoad::Finished);
  varnhelm::on_page_load(shell.app, "drag-preview", PageLoad::Started);
  EXPECT_TRUE(shell.backend->calls().empty());
  varnhelm::on_page_load(shell.app, "main", PageLoad::Started);
  EXPECT_EQ(shell.backend->calls(), std::vector<std::string>{"reload main"});
}

TEST(RunEvents, ExitShutsTheBackEndDown) {
  Shell shell;
  EXPECT_TRUE(varnhelm::on_exit(shell.app));
  EXPECT_EQ(shell.backend->calls(), std::vector<std::string>{"shutdown"});
  EXPECT_FALSE(shell.pool.spawn([] {}));
}

TEST(RunEvents, ExitDoesNotWaitLongerThanItsLimitForAHangingShutdown) {
  Shell shell;
  // The held-back shutdown outlives on_exit, so the promise and the flag are shared and the lambda
  // keeps its own references.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  shell.backend->on_shutdown = [released, finished] {
    released.wait();
    *finished = true;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(varnhelm::on_exit(shell.app, std::chrono::milliseconds(100)));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the exit did wait; the upper one that it gave up, since the promise
  // is not yet fulfilled here.
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(shell.backend->count("shutdown"), 1u);
  release->set_value();
  // The left-behind shutdown finishes on its own once the wait ends.
  EXPECT_TRUE(apptest::eventually([&] { return finished->load(); }));
}

TEST(CommandLine, ApplyUpdateCountsOnlyAsTheFirstArgument) {
  using Args = std::vector<std::string_view>;
  // The flag alone gives 2 and the flag with a path 1; a false result means that the arguments are
  // no update call.
  EXPECT_EQ(varnhelm::apply_update_from_args(Args{"--apply-update"}), 2);
  EXPECT_EQ(varnhelm::apply_update_from_args(Args{"--apply-update", "/tmp/plan.json"}), 1);
  EXPECT_FALSE(varnhelm::apply_update_from_args(Args{"x", "--apply-update", "/tmp/plan.json"}));
  EXPECT_FALSE(varnhelm::apply_update_from_args(Args{"--APPLY-UPDATE", "p"}));
  EXPECT_FALSE(varnhelm::apply_update_from_args(Args{}));
}

TEST(CommandLine, TheUpdateResultIsTakenOutOfTheEnvironment) {
  ::setenv("VARNHELM_UPDATE_RESULT", "/tmp/update-result.json", 1);
  varnhelm::take_update_result();
  EXPECT_EQ(varnhelm::update_result(), std::filesystem::path("/tmp/update-result.json"));
  // A child inherits the real environment, and the form without a colon prints "unset" for a
  // missing variable but nothing for an empty one.
  FILE* child = ::popen("printf %s \"${VARNHELM_UPDATE_RESULT-unset}\"", "r");
  ASSERT_NE(child, nullptr);
  char buffer[64] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, child);
  ::pclose(child);
  EXPECT_EQ(std::string(buffer, n), "unset");
}

}  // namespace
