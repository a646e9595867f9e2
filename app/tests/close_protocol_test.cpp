/*
 * Drives the close protocol from both ends: close clicks go in as window events, and the pages'
 * replies go in through the close channel. Without sessions at stake a click goes ahead; otherwise
 * it is held back and the page gets "app:closeRequested". An acknowledgement stops the fallback
 * timer, an answer of true closes, and silence lets the fallback close. Some of this happens on a
 * timer, so the tests poll with eventually or wait out the configured timings.
 */
#include <gtest/gtest.h>

#include "close_protocol.hpp"
#include "support.hpp"
#include "window_events.hpp"

namespace {

using apptest::eventually;
using apptest::Json;
using apptest::Shell;
using varnhelm::WindowEvent;

// A close click: whether the framework may go ahead.
bool click_close(Shell& shell, const std::string& label) {
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  varnhelm::on_window_event(shell.app, label, event);
  return !event.prevent_close;
}

// An empty answer means the channel does not handle that name; the marker text keeps this apart
// from a handled call that answers null.
Json channel(Shell& shell, const std::string& label, std::string_view name, std::vector<Json> args = {}) {
  auto answer = varnhelm::close_channel(shell.app, shell.state, label, name, args);
  return answer ? *answer : Json("not claimed");
}

void add_tab_window(Shell& shell, const std::string& label) {
  shell.windows.add(label);
  shell.state->track_window(label);
  shell.state->set_tab_window(label, true);
}

TEST(CloseProtocol, AWindowWithoutSessionsClosesAtOnceAndSaysNothing) {
  Shell shell;
  add_tab_window(shell, "w-2");
  EXPECT_TRUE(click_close(shell, "w-2"));
  EXPECT_TRUE(shell.windows.emitted().empty());
  EXPECT_FALSE(shell.state->quitting);
}

TEST(CloseProtocol, LocalShellsAndFileBrowsersDoNotMakeAWindowAsk) {
  Shell shell;  // the session count covers SSH, remote desktop and serial only
  EXPECT_TRUE(click_close(shell, "main"));
  EXPECT_EQ(shell.backend->count("call main app:closeRequested"), 0u);
}

TEST(CloseProtocol, ClosingMainBesideAnIdleTabWindowClosesBothWithoutAsking) {
  Shell shell;
  add_tab_window(shell, "w-2");
  EXPECT_TRUE(click_close(shell, "main"));
  EXPECT_TRUE(shell.state->quitting);
  // Only w-2 is closed by an explicit operation; main's own close is the click itself, which the
  // framework carries out.
  EXPECT_EQ(shell.windows.ops(), std::vector<std::string>{"close w-2"});
  EXPECT_TRUE(click_close(shell, "w-2"));  // allowed without asking now
  EXPECT_TRUE(shell.windows.named("app:closeRequested").empty());
}

TEST(CloseProtocol, ClosingMainAsksWithQuitWhenAnotherWindowHoldsSessions) {
  Shell shell;
  add_tab_window(shell, "w-2");
  // main has no sessions of its own: the question comes from w-2's one session, since closing main
  // would close w-2 as well.
  shell.backend->set_sessions("w-2", 1);
  EXPECT_FALSE(click_close(shell, "main"));
  auto asked = shell.windows.named("app:closeRequested");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].window, "main");
  EXPECT_EQ(asked[0].args, Json::parse(R"([{"quit":true}])"));
  EXPECT_EQ(channel(shell, "main", "app:closeAck"), nullptr);

  // The other window's summary reaches the question's window.
  std::thread replier([&] {
    // collect_close_summaries blocks until the replies are in or its time is up, so the reply must
    // come from a second thread. Should this assertion fail, it ends just this lambda, and the
    // collector then runs into its time limit.
    ASSERT_TRUE(eventually([&] { return !shell.windows.named("app:closeSummary").empty(); }));
    // The request's first argument is the id that the reply has to carry back to be matched with
    // its waiter.
    const auto id = shell.windows.named("app:closeSummary")[0].args[0];
    EXPECT_EQ(channel(shell, "w-2", "app:closeSummaryReply", {id, Json::parse(R"({"sessions":[1]})")}), nullptr);
  });
  const Json summaries = varnhelm::collect_close_summaries(shell.app, *shell.state, "main");
  replier.join();
  EXPECT_EQ(summaries, Json::parse(R"([{"window":"w-2","summary":{"sessions":[1]}}])"));
}

TEST(CloseProtocol, APageThatNeverAnswersIsClosedByTheFallback) {
  Shell shell;
  shell.backend->set_sessions("main", 2);
  EXPECT_FALSE(click_close(shell, "main"));
  ASSERT_TRUE(eventually([&] { return shell.windows.count_op("close main") == 1; }));
  // The two sessions are still there, so this click passes because of the fallback's decision and
  // not because of the count.
  EXPECT_TRUE(click_close(shell, "main"));  // the framework's new request goes ahead
}

TEST(CloseProtocol, WithQuitTheFallbackClosesEveryWindow) {
  Shell shell;
  add_tab_window(shell, "w-2");
  shell.backend->set_sessions("main", 1);
  EXPECT_FALSE(click_close(shell, "main"));
  ASSERT_TRUE(eventually([&] { return shell.windows.count_op("close main") == 1; }));
  // Read without waiting, so w-2's close must be recorded no later than main's.
  EXPECT_EQ(shell.windows.count_op("close w-2"), 1u);
  EXPECT_TRUE(shell.state->quitting);
}

TEST(CloseProtocol, ASecondClickBeforeTheAcknowledgementAsksNothingNew) {
  Shell shell;
  shell.backend->set_sessions("main", 1);
  EXPECT_FALSE(click_close(shell, "main"));
  EXPECT_FALSE(click_close(shell, "main"));
  // The first question is still unacknowledged, so the second click is held back without another
  // emit.
  EXPECT_EQ(shell.windows.named("app:closeRequested").size(), 1u);
  channel(shell, "main", "app:closeAck");

  // Acknowledged: the fallback no longer acts, and a new click asks anew.
  std::this_thread::sleep_for(shell.state->timings.fallback * 2);
  // Twice the fallback time has passed since the acknowledgement, so a timer still armed would
  // have closed main by now.
  EXPECT_EQ(shell.windows.count_op("close main"), 0u);
  EXPECT_FALSE(click_close(shell, "main"));
  EXPECT_EQ(shell.windows.named("app:closeRequested").size(), 2u);
  // False settles the question and leaves the window open, so the next click brings the third
  // question.
  channel(shell, "main", "app:closeAnswer", {false});
  EXPECT_FALSE(click_close(shell, "main"));
  EXPECT_EQ(shell.windows.named("app:closeRequested").size(), 3u);
  channel(shell, "main", "app:closeAnswer", {true});
  EXPECT_EQ(shell.windows.count_op("close main"), 1u);
}

TEST(CloseProtocol, OnlyTheBooleanTrueClosesAndWithoutAQuestionToo) {
  Shell shell;
  // No click came before, so no question is pending; the text "true" and the number 1 must not be
  // taken for consent.
  channel(shell, "main", "app:closeAnswer", {"true"});
  channel(shell, "main", "app:closeAnswer", {1});
  EXPECT_EQ(shell.windows.count_op("close main"), 0u);
  channel(shell, "main", "app:closeAnswer", {true});
  EXPECT_EQ(shell.windows.count_op("close main"), 1u);

  add_tab_window(shell, "w-2");
  channel(shell, "main", "app:closeAnswer", {true});  // closing main now quits
  EXPECT_EQ(shell.windows.count_op("close w-2"), 1u);
}

TEST(CloseProtocol, SummariesOfNoOtherWindowAreEmptyAndSilentWindowsNull) {
  Shell shell;
  EXPECT_EQ(varnhelm::collect_close_summaries(shell.app, *shell.state, "main"), Json::array());
  add_tab_window(shell, "w-2");
  const auto start = apptest::Clock::now();
  EXPECT_EQ(varnhelm::collect_close_summaries(shell.app, *shell.state, "main"),
            Json::parse(R"([{"window":"w-2","summary":null}])"));
  // A silent window costs the whole summary time limit before its entry becomes null.
  EXPECT_GE(apptest::Clock::now() - start, shell.state->timings.summaries);
  // The waiters are shared between threads, so they are read under their mutex; a timed-out
  // request must leave no entry behind.
  std::lock_guard lock(shell.state->waiters.mu);
  EXPECT_TRUE(shell.state->waiters.value.empty());
}

TEST(CloseProtocol, SummaryRepliesWithoutAValidIdDoNothing) {
  Shell shell;
  // A fraction, a negative number, a text and null: each reply is still claimed and answered with
  // null, though no waiter can match it.
  for (Json id : {Json(7.5), Json(-1), Json("1"), Json(nullptr)}) {
    EXPECT_EQ(channel(shell, "main", "app:closeSummaryReply", {id, Json::object()}), nullptr) << id.dump();
  }
  // The close channel leaves this name unclaimed, unlike the reply above.
  EXPECT_EQ(channel(shell, "main", "app:closeSummaries"), "not claimed");
}

}  // namespace
