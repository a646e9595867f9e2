// Serial sessions across windows: page reloads, tab moves (claimed, aborted,
// expired), closing windows and counting.
#include "serial/fixture.hpp"

namespace {

using namespace serialtest;
using apitest::j;
using orv_api::serial::ServiceOptions;
using Clock = std::chrono::steady_clock;

// One session takes the whole route here: refused to a foreign window, released by w1, claimed and
// attached by w2, closed with w2. Each step relies on the state the previous one left, so the
// order matters.
TEST_F(SerialService, MovesTabsBetweenWindows) {
  start();
  const std::string id = open(port_settings());
  ASSERT_TRUE(wait_state(id, "open"));
  const auto deadline = Clock::now() + 30s;

  // The session belongs to w1, so w2 is refused and the owner stays. An unknown id gets a message
  // of its own.
  auto foreign = svc->begin_move(id, "w2", deadline);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message, text("be.api.common.tabNotYours"));
  EXPECT_EQ((*live_row(id))["owner"], "w1");
  EXPECT_EQ(svc->begin_move("gone", "w1", deadline).error().message, text("be.api.common.sessionNotFound"));

  auto begun = svc->begin_move(id, "w1", deadline);
  ASSERT_TRUE(begun.has_value());
  EXPECT_EQ(*begun, "");
  auto row = *live_row(id);
  // A moving session has no window, no owner and no orphan mark. The null orphanOf sets it apart
  // from a reloaded session, which still names its window.
  EXPECT_EQ(row["windowId"], nullptr);
  EXPECT_EQ(row["owner"], nullptr);
  EXPECT_EQ(row["orphanOf"], nullptr);
  // While moving, output is only logged.
  Peer peer(cable.b());
  ASSERT_TRUE(peer.write_all("during"));
  // Waiting for the tap proves the text has arrived; otherwise the check for no data events could
  // pass merely by running too early.
  ASSERT_TRUE(test_support::eventually([&] { return recorder.tap->of("output") == std::vector<std::string>{"during"}; }));
  EXPECT_TRUE(data_events(id).empty());

  // The claim does not make w2 the owner yet. It parks the session as an orphan of w2, and the
  // attach below completes the handover.
  svc->claim_move(id, "w2");
  EXPECT_EQ((*live_row(id))["orphanOf"], "w2");
  EXPECT_EQ(svc->expire_moves(deadline + 1s), 0u);  // the claim cleared the deadline
  Json attached;
  ASSERT_TRUE(test_support::eventually([&] {
    attached = *call("w2", "serial:attach", {Json(id), Json(nullptr)});
    return !attached["replay"].empty();
  }));
  ASSERT_EQ(attached["replay"].size(), 1u);
  EXPECT_EQ(attached["replay"][0], (Json{{"seq", 1}, {"text", "during"}}));
  EXPECT_EQ((*live_row(id))["owner"], "w2");
  // The late abort must change nothing: w2 keeps the session and no window is told of a detach.
  svc->abort_move(id, "w1");  // too late: the destination has it
  EXPECT_EQ((*live_row(id))["owner"], "w2");
  EXPECT_TRUE(sink->named("serial:detached").empty());

  EXPECT_EQ(svc->connected_count_of("w2"), 1u);
  EXPECT_EQ(svc->connected_count_of("w1"), 0u);
  // The reason "user" reaches the audit as "closed by user", while "window-closed" is logged
  // unchanged in the next test.
  EXPECT_EQ(svc->close_window_sessions("w2", "user"), 1u);
  EXPECT_EQ((*audit->named("serial.close").at(0).fields.detail)["reason"], "closed by user");
  EXPECT_EQ(svc->count(), 0u);
}

TEST_F(SerialService, GivesBackOrExpiresAMove) {
  start();
  const std::string a = open(port_settings());
  ASSERT_TRUE(wait_state(a, "open"));
  const auto deadline = Clock::now() + 30s;
  ASSERT_TRUE(svc->begin_move(a, "w1", deadline).has_value());
  svc->abort_move(a, "w1");
  EXPECT_EQ((*live_row(a))["owner"], "w1");
  // The single event comes from the abort, since a move that is begun and claimed sends none. It
  // goes to the window that gets the tab back.
  auto detached = sink->named("serial:detached");
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].window, "w1");

  ASSERT_TRUE(svc->begin_move(a, "w1", deadline).has_value());
  // The time is passed in, so nothing has to wait. The limit is inclusive: one second early closes
  // nothing, the exact deadline closes the session.
  EXPECT_EQ(svc->expire_moves(deadline - 1s), 0u);
  EXPECT_EQ(svc->expire_moves(deadline), 1u);
  EXPECT_EQ(svc->count(), 0u);
  EXPECT_EQ((*audit->named("serial.close").at(0).fields.detail)["reason"], "window-closed");
}

TEST_F(SerialService, RefusesToMoveAnOpeningTab) {
  // A device that takes its time to open (never longer than 10 seconds).
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
      {
        // The flag changes under the lock so that a waiter cannot test it and then miss the
        // notification. The lock is dropped before notifying.
        std::lock_guard lock(mu);
        open = true;
      }
      cv.notify_all();
    }
  };
  // The opener keeps its own copy of this pointer, so the gate outlives the test body if an
  // assertion returns early.
  auto gate = std::make_shared<Gate>();
  machine.plugged["slow"] = std::make_shared<serial_test::FakeDevice>();
  ServiceOptions options;
  options.lister = [] { return std::vector<orv_serial::ports::PortInfo>{}; };
  options.opener = [gate, inner = machine.opener()](std::string_view name, const orv_serial::link::SerialSettings& s) {
    std::unique_lock lock(gate->mu);
    // The predicate covers a release that comes before the wait, and spurious wakeups. The result
    // is ignored, so after the timeout the device opens anyway.
    gate->cv.wait_for(lock, 10s, [&] { return gate->open; });
    return inner(name, s);
  };
  start(std::move(options));
  const std::string id = open(j(R"({"port":"slow"})"));
  auto refused = svc->begin_move(id, "w1", Clock::now() + 30s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, text("be.api.common.tabConnecting"));
  // Attaching is allowed while the port is still opening, and the replay is then an empty array,
  // not null.
  auto attached = *call("w1", "serial:attach", {Json(id)});
  EXPECT_EQ(attached["state"], "connecting");
  EXPECT_EQ(attached["serialState"], "opening");
  EXPECT_EQ(attached["replay"], Json::array());
  gate->release();
  ASSERT_TRUE(wait_state(id, "open"));
  // The same request succeeds once the port is open, so only the opening state stood in its way.
  EXPECT_TRUE(svc->begin_move(id, "w1", Clock::now() + 30s).has_value());
}

TEST_F(SerialService, KeepsReloadedSessionsForTheirWindow) {
  start();
  const std::string id = open(port_settings());
  ASSERT_TRUE(wait_state(id, "open"));
  EXPECT_EQ(svc->orphan_window("w1"), std::vector<std::string>{id});
  // An orphaned session no longer counts as connected, yet it is still listed under its window.
  EXPECT_EQ(svc->connected_count_of("w1"), 0u);
  EXPECT_EQ(svc->ids_of_window("w1"), std::vector<std::string>{id});
  EXPECT_EQ((*live_row(id))["orphanOf"], "w1");
  Peer peer(cable.b());
  ASSERT_TRUE(peer.write_all("kept"));
  ASSERT_TRUE(test_support::eventually([&] { return recorder.tap->of("output") == std::vector<std::string>{"kept"}; }));
  EXPECT_TRUE(data_events(id).empty());
  // State changes of an orphaned session wait for the attach.
  const std::size_t before = states(id).size();
  // The orphan accepts new settings from w1 without sending a state event; the new speed shows up
  // in the summary of the attach below.
  ASSERT_TRUE(call("w1", "serial:reconfigure", {Json(id), j(R"({"baud":4800})")}).has_value());
  EXPECT_EQ(states(id).size(), before);

  Json attached;
  ASSERT_TRUE(test_support::eventually([&] {
    attached = *call("w1", "serial:attach", {Json(id), Json(nullptr)});
    return !attached["replay"].empty();
  }));
  EXPECT_EQ(attached["summary"], "4800 8N1");
  EXPECT_EQ(attached["replay"][0]["text"], "kept");
  // The outer optional tells whether the session exists, the inner one holds its server id. This
  // session exists without a server; "gone" has no outer value.
  EXPECT_EQ(svc->session_server_id(id), std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_EQ(svc->session_server_id("gone"), std::nullopt);

  const std::string other = open(port_settings(), "w3");
  EXPECT_EQ(live().size(), 2u);
  // The ids are sorted because the live list is expected in id order, which need not be the order
  // of opening.
  std::vector<std::string> ids{id, other};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(live()[0]["sessionId"], ids[0]);
  // The attach made w1 the owner again, so its closing ends that session and leaves the one of w3
  // to close_all.
  svc->close_window("w1", "window-closed");
  EXPECT_EQ(svc->count(), 1u);
  svc->close_all("app-exit");
  EXPECT_EQ(svc->count(), 0u);
}

}  // namespace
