/*
 * Checks the shell state's window bookkeeping, and the window list and promotion built on it. A
 * Shell pairs a window system, which knows the windows that exist, with a state, which keeps the
 * focus order and tab-window flags. The tests fill the two by separate calls, and some leave them
 * out of step, which shows which one a function goes by.
 */
#include <gtest/gtest.h>

#include "app_state.hpp"
#include "support.hpp"
#include "varnhelm_shell/windows.hpp"

namespace {

using apptest::Shell;

TEST(AppState, AfterStartOnlyMainAndClosingItDoesNotQuit) {
  Shell shell;
  EXPECT_EQ(shell.state->focus_order(), std::vector<std::string>{"main"});
  EXPECT_FALSE(shell.state->closes_app(shell.windows, "main"));
}

TEST(AppState, ClosingAFullWindowBesideOthersQuitsButATabWindowDoesNot) {
  Shell shell;
  shell.windows.add("w-2");
  shell.state->track_window("w-2");
  shell.state->set_tab_window("w-2", true);
  EXPECT_TRUE(shell.state->closes_app(shell.windows, "main"));
  EXPECT_FALSE(shell.state->closes_app(shell.windows, "w-2"));
  // Clearing the flag is the sole change between the two answers for w-2: as a second full window
  // beside main, its closing now quits.
  shell.state->set_tab_window("w-2", false);
  EXPECT_TRUE(shell.state->closes_app(shell.windows, "w-2"));
}

TEST(AppState, TrackWindowPutsNewLabelsFirstAndKeepsKnownOnes) {
  Shell shell;
  shell.state->track_window("w-1");
  // main is already known, so this call must not move it to the front; new labels go there because
  // the back of the order counts as most recently focused.
  shell.state->track_window("main");
  shell.state->track_window("w-2");
  EXPECT_EQ(shell.state->focus_order(), (std::vector<std::string>{"w-2", "w-1", "main"}));
}

TEST(AppState, OtherWindowsLeaveOutSelfDragPreviewAndDestroyedWindows) {
  Shell shell;
  for (const char* label : {"w-1", "drag-preview", "w-gone"}) {
    shell.windows.add(label);
    shell.state->track_window(label);
  }
  // The label stays tracked in the state, so other_windows has to check it against the window
  // system.
  shell.windows.remove("w-gone");
  EXPECT_EQ(shell.state->other_windows(shell.windows, "main"), std::vector<std::string>{"w-1"});
  EXPECT_EQ(shell.state->other_windows(shell.windows, "w-1"), std::vector<std::string>{"main"});
}

// Pool threads read the mode long after the start-up's own text is gone.
TEST(AppState, KeepsItsOwnCopyOfTheTitleBarMode) {
  std::string mode = "custom";
  const varnhelm::AppState state(std::make_shared<apptest::FakeBackend>(), mode);
  // The new text has the same six characters' length, so a title_bar that merely pointed at mode's
  // text would now read "xxxxxx".
  mode.assign("xxxxxx");
  EXPECT_EQ(state.title_bar, "custom");
}

TEST(AppState, RequestIdsCountFromOneAcrossKinds) {
  Shell shell;
  EXPECT_EQ(shell.state->next_request_id(), 1u);
  EXPECT_EQ(shell.state->next_request_id(), 2u);
  EXPECT_EQ(shell.state->next_request_id(), 3u);
}

TEST(Windows, ListIsSortedWithoutDragPreviewAndKnowsKinds) {
  Shell shell;
  shell.windows.add("w-0000000b");
  shell.windows.add("drag-preview");
  shell.windows.add("w-0000000a");
  shell.windows.set("w-0000000a", [](auto& s) { s.title = "Varnhelm — db"; });
  shell.state->set_tab_window("w-0000000b", true);
  // w-0000000b was added first yet comes last, and the focused flag follows the label passed in.
  EXPECT_EQ(varnhelm::windows::list(shell.app.shell(), "w-0000000a"), apptest::Json::parse(R"([
    {"label":"main","title":"Varnhelm","focused":false,"kind":"full"},
    {"label":"w-0000000a","title":"Varnhelm — db","focused":true,"kind":"full"},
    {"label":"w-0000000b","title":"Varnhelm","focused":false,"kind":"tabs"}])"));
}

TEST(Windows, TheLastTabWindowBecomesFullWhenNoFullWindowIsLeft) {
  Shell shell;
  for (const char* label : {"w-1", "w-2"}) {
    shell.windows.add(label);
    shell.state->set_tab_window(label, true);
  }
  // The focus order below still names main, so promotion has to skip labels without a window
  // before it looks at kinds.
  shell.windows.remove("main");
  (void)varnhelm::windows::promote_if_needed(shell.app.shell(), {"main", "w-1", "w-2"});
  EXPECT_FALSE(shell.state->is_tab_window("w-2"));
  EXPECT_TRUE(shell.state->is_tab_window("w-1"));
  auto kinds = shell.windows.named("window:kind");
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].window, "w-2");
  EXPECT_EQ(kinds[0].args, apptest::Json::parse(R"(["full"])"));

  shell.windows.clear();
  shell.windows.add("main");
  (void)varnhelm::windows::promote_if_needed(shell.app.shell(), {"w-1", "main"});
  // main is a full window, so the function returns before it changes a flag or emits.
  EXPECT_TRUE(shell.windows.named("window:kind").empty());
}

}  // namespace
