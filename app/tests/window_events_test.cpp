/*
 * Feeds window events to the shell's handler and checks what comes out: events emitted to pages,
 * operations on windows, calls to the back end and changes in the shared state. The usual path is
 * to set a window's state on the fake `windows`, send an event, then read the records back. The
 * state must be set before the event, because a resize event carries no maximised or minimised
 * flag of its own. The records pile up within one Shell, so a test that counts a single step
 * clears them first or builds a new Shell. The last two tests call the window preparation and the
 * event sink directly.
 */
#include <gtest/gtest.h>

#include "event_sink.hpp"
#include "support.hpp"
#include "window_events.hpp"

namespace {

using apptest::Json;
using apptest::Shell;
using varnhelm::WindowEvent;

// The event is local, so a handler's answer in it, such as `prevent_close`, is lost; tests that
// need it build the event themselves.
void send(Shell& shell, const std::string& label, WindowEvent::Kind kind, bool focused = false) {
  WindowEvent event(kind);
  event.focused = focused;
  varnhelm::on_window_event(shell.app, label, event);
}

// Each entry is the whole argument array, which is why a single flag reads as [true].
std::vector<Json> maximized_events(const Shell& shell) {
  std::vector<Json> out;
  for (const auto& e : shell.windows.named("window:maximized")) out.push_back(e.args);
  return out;
}

TEST(WindowEvents, MaximisedStateIsAnnouncedOnlyWhenItChanges) {
  Shell shell;
  send(shell, "main", WindowEvent::Kind::Resized);  // first resize, not maximised
  EXPECT_TRUE(maximized_events(shell).empty());
  // Starting from not maximised, the four resizes give: true announced, true again silent, false
  // announced, true announced. That makes three events.
  for (bool on : {true, true, false, true}) {
    shell.windows.set("main", [on](auto& s) { s.maximized = on; });
    send(shell, "main", WindowEvent::Kind::Resized);
  }
  EXPECT_EQ(maximized_events(shell), (std::vector<Json>{Json::parse("[true]"), Json::parse("[false]"),
                                                        Json::parse("[true]")}));
  EXPECT_EQ(shell.windows.named("window:maximized")[0].window, "main");
}

// A minimised window may show up through a resize or through a loss of focus, so either can
// trigger the lock, but three such events in a row count once. A resize seen after restoring arms
// it again, and the next loss of focus brings the count to 2.
TEST(WindowEvents, MinimisingAsksTheVaultOncePerMinimisation) {
  Shell shell;
  shell.windows.set("main", [](auto& s) { s.minimized = true; });
  send(shell, "main", WindowEvent::Kind::Resized);
  send(shell, "main", WindowEvent::Kind::Focused, false);
  send(shell, "main", WindowEvent::Kind::Resized);
  EXPECT_EQ(shell.backend->count("lock"), 1u);
  shell.windows.set("main", [](auto& s) { s.minimized = false; });
  send(shell, "main", WindowEvent::Kind::Resized);
  shell.windows.set("main", [](auto& s) { s.minimized = true; });
  send(shell, "main", WindowEvent::Kind::Focused, false);
  EXPECT_EQ(shell.backend->count("lock"), 2u);
}

TEST(WindowEvents, FocusMovesTheLabelToTheEndAndIsAnnounced) {
  Shell shell;
  shell.windows.add("w-2");
  shell.state->track_window("w-2");
  // The last label in the order is the most recently focused one: after main, w-2, main the order
  // is w-2, main, with no label listed twice.
  for (const char* label : {"main", "w-2", "main"}) send(shell, label, WindowEvent::Kind::Focused, true);
  EXPECT_EQ(shell.state->focus_order(), (std::vector<std::string>{"w-2", "main"}));
  EXPECT_EQ(shell.backend->focused_window(), "main");
  EXPECT_EQ(shell.windows.named("windows:changed").size(), 3u);
}

TEST(WindowEvents, DestroyingOneOfTwoWindowsClosesItsSessionsAndMovesTheFocus) {
  Shell shell;
  shell.windows.add("w-2");
  shell.state->track_window("w-2");
  send(shell, "w-2", WindowEvent::Kind::Focused, true);
  send(shell, "main", WindowEvent::Kind::Focused, true);
  // Drops the events of the two focus changes above, so that the single "windows:changed" counted
  // below comes from the destruction.
  shell.windows.clear();
  {
    // The braces release the lock before the event is sent, so the handler does not run while the
    // test holds it.
    auto lock = shell.state->lock_ask();
    shell.state->pending.value["main"] = 4;
  }
  shell.windows.remove("main");
  send(shell, "main", WindowEvent::Kind::Destroyed);

  // With another window left, only the window's own "closed" call is made; "gone" is kept for the
  // last one, as the next test shows.
  EXPECT_EQ(shell.backend->count("closed main"), 1u);
  EXPECT_EQ(shell.backend->count("gone main"), 0u);
  EXPECT_EQ(shell.backend->focused_window(), "w-2");
  auto changed = shell.windows.named("windows:changed");
  ASSERT_EQ(changed.size(), 1u);
  // The first argument is the list of windows; its first entry is now w-2, which has taken over
  // the focus.
  EXPECT_EQ(changed[0].args[0][0]["focused"], true);
  EXPECT_EQ(shell.state->focus_order(), std::vector<std::string>{"w-2"});
  EXPECT_TRUE(shell.state->pending.value.empty());
}

TEST(WindowEvents, DestroyingTheLastWindowEndsEverythingWithAppExit) {
  Shell shell;
  // The preview is never tracked as a window, so it does not keep the application alive, and it
  // has to be destroyed explicitly.
  shell.windows.add("drag-preview");
  shell.windows.remove("main");
  send(shell, "main", WindowEvent::Kind::Destroyed);
  EXPECT_EQ(shell.backend->count("gone main"), 1u);
  EXPECT_EQ(shell.backend->count("closed main"), 0u);
  EXPECT_EQ(shell.windows.ops(), std::vector<std::string>{"destroy drag-preview"});
}

TEST(WindowEvents, DestroyingTheLastFullWindowPromotesATabWindowUnlessQuitting) {
  for (bool quitting : {false, true}) {
    Shell shell;
    shell.windows.add("w-2");
    shell.state->track_window("w-2");
    shell.state->set_tab_window("w-2", true);
    shell.state->quitting = quitting;
    shell.windows.remove("main");
    send(shell, "main", WindowEvent::Kind::Destroyed);
    // The expected value is `quitting` itself: normally w-2 stops being a tab window and one
    // "window:kind" is sent, while during a quit it stays as it is, silently.
    EXPECT_EQ(shell.state->is_tab_window("w-2"), quitting);
    EXPECT_EQ(shell.windows.named("window:kind").size(), quitting ? 0u : 1u);
  }
}

TEST(WindowEvents, DroppedFilesReachThePageInLogicalPixels) {
  Shell shell;
  shell.windows.set("main", [](auto& s) { s.scale = 1.5; });
  WindowEvent drop(WindowEvent::Kind::FileDrop);
  // The byte 0xff is not valid UTF-8 and could not go into JSON as it is, so the page gets U+FFFD
  // in its place.
  drop.paths = {"/tmp/a.txt", "/tmp/b\xff.txt"};
  // Physical pixels, divided by the scale of 1.5: 300 becomes 200 and 150 becomes 100.
  drop.x = 300;
  drop.y = 150;
  varnhelm::on_window_event(shell.app, "main", drop);
  auto drops = shell.windows.named("local:dropPaths");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].window, "main");
  EXPECT_EQ(drops[0].args, Json::parse(R"([{"paths":["/tmp/a.txt","/tmp/b\ufffd.txt"],"x":200.0,"y":100.0}])"));
}

TEST(WindowEvents, TheDragPreviewAndUnregisteredStateChangeNothing) {
  Shell shell;
  shell.windows.add("drag-preview");
  shell.windows.set("drag-preview", [](auto& s) { s.maximized = true; });
  for (auto kind : {WindowEvent::Kind::Resized, WindowEvent::Kind::Destroyed, WindowEvent::Kind::CloseRequested}) {
    send(shell, "drag-preview", kind, true);
  }
  send(shell, "drag-preview", WindowEvent::Kind::Focused, true);
  EXPECT_TRUE(shell.windows.emitted().empty());
  EXPECT_TRUE(shell.backend->calls().empty());

  Shell early(false);
  // Even with a session set for the window, the close goes ahead when the state is not registered.
  early.backend->set_sessions("main", 1);
  WindowEvent close(WindowEvent::Kind::CloseRequested);
  varnhelm::on_window_event(early.app, "main", close);
  EXPECT_FALSE(close.prevent_close);
}

TEST(WindowEvents, PreparingAWindowShowsItWithDecorationsOnlyWhenAsked) {
  Shell shell;
  varnhelm::prepare_window(shell.app, "main", false);
  EXPECT_EQ(shell.windows.ops(), std::vector<std::string>{"show main"});
  shell.windows.add("w-3");
  varnhelm::prepare_window(shell.app, "w-3", true);
  // The operations add up over both calls, so the first "show main" is still in the list.
  // Decorating comes before showing.
  EXPECT_EQ(shell.windows.ops(), (std::vector<std::string>{"show main", "decorate w-3", "show w-3"}));
}

TEST(EventSink, EventsCarryTheirArgumentsAsOneArrayAndRefusalsAreDropped) {
  Shell shell;
  varnhelm::WindowEventSink sink(shell.windows);
  sink.emit("servers:changed", {Json::parse(R"({"servers":[]})")});
  sink.emit("vault:statusChanged", {});
  sink.emit_to("gone", "ssh:data", {Json("x")});
  // Makes the fake refuse this name, so both calls below fail inside the sink and must not throw.
  // With the event to the unknown window "gone", three of the five are dropped and two remain.
  shell.windows.refused_name = "bad name";
  sink.emit("bad name", {Json(1)});
  sink.emit_to("main", "bad name", {Json(1)});
  auto all = shell.windows.emitted();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].args, Json::parse(R"([{"servers":[]}])"));
  EXPECT_FALSE(all[0].window.has_value());
  // No arguments still give an empty array, not null, so a page can always spread them.
  EXPECT_EQ(all[1].args, Json::array());
}

}  // namespace
