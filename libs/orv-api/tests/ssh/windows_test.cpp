// Terminal sessions across windows against a real sshd: tab moves on a given
// clock (abort, claim, expiry), page reloads that orphan and windows that
// close, the queries other services make, and the set-once tab hook.
#include <gtest/gtest.h>

#include <atomic>

#include "ssh/service_fixture.hpp"
#include "test_support/ports.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;
using orv_api::ssh::TabConnected;
using orv_api::ssh::TabEvent;
using Clock = std::chrono::steady_clock;

// Follows sessions as their tabs move, are orphaned by a reload or close with their window. Each
// case starts sessions for the named windows w1 and w2, drives the service directly, and then
// reads the result from three places: the ssh:listLive rows, the events sent to a window and the
// audit rows. A session has an owner while a window shows it, and orphanOf names the window it
// belongs to while none does; during a move it has no owner, until it is claimed, aborted or
// expired. Moves must begin from the owning window.
class SshWindows : public SshServiceFx {
 protected:
  std::shared_ptr<orv_api::ssh::Session> session(const std::string& id) { return service->state()->session(id); }
  // The list is asked for as w1 but also holds sessions of other windows, so one helper serves
  // them all. An id that is not listed gives null.
  Json row_of(const std::string& id) {
    auto rows = call("ssh:listLive", {}, "w1");
    EXPECT_TRUE(rows);
    for (auto& r : *rows) {
      if (r["sessionId"] == id) return r;
    }
    return nullptr;
  }
  std::size_t detached_events(const std::string& id, std::string_view window) {
    std::size_t n = 0;
    // Adds 1 for each event that went to this window with this id as its only argument.
    for (auto& e : sink->named("ssh:detached")) n += e.window == window && e.args == std::vector<Json>{Json(id)};
    return n;
  }
  // Gives one entry for each audit row, so comparing with a list of one also proves that the end
  // was written only once.
  std::vector<std::string> close_reasons(const std::string& id) {
    std::vector<std::string> out;
    for (auto& r : audits("ssh.close", id)) out.push_back((*r.fields.detail)["reason"].get<std::string>());
    return out;
  }
};

TEST_F(SshWindows, MoveIsAbortedClaimedOrExpiresOnItsDeadline) {
  start();
  const std::string id = live_session("w1");
  // Deadlines and the current time are both passed in, so the test moves time by adding to t0 and
  // does not sleep.
  const auto t0 = Clock::now();

  auto foreign = service->begin_move(id, "w2", t0 + 30s);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "This tab does not belong to this window.");
  EXPECT_EQ(service->begin_move("no-such", "w1", t0 + 30s).error().message, "Session not found.");

  // Begin, then abort: back to the source, which is told to attach again, once.
  ASSERT_EQ(service->begin_move(id, "w1", t0 + 30s).value(), "s");
  // While the move is open the tab belongs to no window, so it also drops out of the count for w1.
  EXPECT_EQ(row_of(id)["owner"], nullptr);
  EXPECT_EQ(service->connected_count_of("w1"), 0u);
  service->abort_move(id, "w1");
  // The first abort has already ended the move, so this one finds nothing to undo and sends no
  // second event.
  service->abort_move(id, "w1");
  EXPECT_EQ(detached_events(id, "w1"), 1u);
  EXPECT_EQ(row_of(id)["owner"], "w1");

  // Begin, then claim: a claimed move no longer expires.
  ASSERT_TRUE(service->begin_move(id, "w1", t0 + 30s));
  service->claim_move(id, "w2");
  // Claiming does not make w2 the owner yet; the session waits as its orphan until the window
  // attaches.
  EXPECT_EQ(row_of(id)["orphanOf"], "w2");
  // An hour is far past the 30 s deadline, so the 0 shows that the claim removed the deadline.
  EXPECT_EQ(service->expire_moves(t0 + 1h), 0u);
  service->abort_move(id, "w1");  // not moving any more
  EXPECT_EQ(detached_events(id, "w1"), 1u);
  auto attached = call("ssh:attach", {id, nullptr}, "w2");
  ASSERT_TRUE(attached) << attached.error().message;
  EXPECT_EQ((*attached)["state"], "connected");
  EXPECT_EQ(row_of(id)["owner"], "w2");
  EXPECT_EQ(row_of(id)["orphanOf"], nullptr);

  // Begin and leave it: ends exactly at its deadline, as a closed window.
  const auto deadline = t0 + 30s;
  ASSERT_TRUE(service->begin_move(id, "w2", deadline));
  service->close_window("w2", "window-closed");  // a moving tab belongs to no window
  ASSERT_TRUE(session(id));
  // The deadline itself is included: one millisecond earlier ends nothing, and the exact moment
  // ends the tab.
  EXPECT_EQ(service->expire_moves(deadline - 1ms), 0u);
  EXPECT_EQ(service->expire_moves(deadline), 1u);
  EXPECT_FALSE(session(id));
  EXPECT_EQ(close_reasons(id), std::vector<std::string>{"window-closed"});
}

TEST_F(SshWindows, ReloadOrphansAndClosingTheWindowEndsWhatBelongsToIt) {
  start();
  const std::string a = live_session("w1");
  const std::string b = live_session("w1");
  const std::string c = live_session("w2");
  EXPECT_EQ(service->connected_count_of("w1"), 2u);

  auto orphaned = service->orphan_window("w1");
  // Both lists are sorted because only the set of ids matters here, not the order in which they
  // are returned.
  std::sort(orphaned.begin(), orphaned.end());
  std::vector<std::string> ab{a, b};
  std::sort(ab.begin(), ab.end());
  EXPECT_EQ(orphaned, ab);
  // The orphans are still connected, as their rows show, but they no longer count for the window.
  EXPECT_EQ(service->connected_count_of("w1"), 0u);
  EXPECT_EQ(service->connected_count_of("w2"), 1u);
  EXPECT_EQ(row_of(a)["owner"], nullptr);
  EXPECT_EQ(row_of(a)["orphanOf"], "w1");
  EXPECT_EQ(row_of(a)["state"], "connected");
  // Orphans still belong to the window that lost them, which is how closing it below can find and
  // end them.
  auto ids = service->ids_of_window("w1");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, ab);

  service->close_window("w1", "user");
  EXPECT_FALSE(session(a));
  EXPECT_FALSE(session(b));
  ASSERT_TRUE(session(c));
  EXPECT_EQ(close_reasons(a), std::vector<std::string>{"closed by user"});
  EXPECT_EQ(close_reasons(b), std::vector<std::string>{"closed by user"});

  service->close_window("w2", "window-closed");
  EXPECT_EQ(close_reasons(c), std::vector<std::string>{"window-closed"});
  EXPECT_EQ(service->count(), 0u);
}

TEST_F(SshWindows, ConnectingTabCountsOnlyAsAServer) {
  // "q" never answers: its session stays connecting for the whole test.
  test_support::SilentListener silent;
  start({}, Json::object(), {}, [&] {
    // A limit of 300 s keeps the attempt from timing out while the checks run.
    return Json::array({server("q", "127.0.0.1", silent.port(),
                               Json{{"username", user}, {"terminal", Json{{"connectTimeoutSec", 300}}}})});
  });
  const std::string live = live_session("w1");
  // Calls the channel directly, since live_session would wait for a connection that never comes.
  auto waiting = call("ssh:connect", {"q", 80, 24}, "w1");
  ASSERT_TRUE(waiting && waiting->is_string());
  const std::string id = waiting->get<std::string>();

  EXPECT_EQ(service->begin_move(id, "w1", Clock::now() + 30s).error().message,
            "A tab that is still connecting can't be moved.");
  EXPECT_EQ(service->connected_count_of("w1"), 1u);
  // The waiting tab counts here because its server is in use, while the open sessions below list
  // only the live one.
  EXPECT_EQ(service->server_ids(), (std::set<std::string>{"q", "s"}));
  EXPECT_EQ(service->open_sessions(), (std::vector<std::pair<std::string, std::string>>{{live, "s"}}));
  EXPECT_EQ(row_of(id)["state"], "connecting");
  EXPECT_EQ(service->session_server_id(id), "q");
  EXPECT_EQ(service->session_server_id("no-such"), std::nullopt);
}

TEST_F(SshWindows, OpenSessionsAreSortedAndChainNamesFollowTheCatalogue) {
  start({}, Json::object(), {}, [] {
    Json extra = Json::array();
    extra.push_back(server("h0", "127.0.0.1", 1, Json{{"name", "Hop zero"}}));
    Json h1 = server("h1", "127.0.0.1", 1, via("h0"));
    h1["name"] = "Hop one";
    extra.push_back(h1);
    extra.push_back(server("t", "127.0.0.1", 1, via("h1")));
    extra.push_back(server("lost", "127.0.0.1", 1, via("gone")));
    return extra;
  });

  // The hops come in the order they are passed: t goes through h1, which itself goes through h0,
  // so h0 is first.
  EXPECT_EQ(service->chain_names("t"), (std::vector<std::string>{"Hop zero", "Hop one"}));
  EXPECT_TRUE(service->chain_names("s").empty());
  // One hop of this chain is not in the catalogue, so no names are given at all.
  EXPECT_TRUE(service->chain_names("lost").empty());
  EXPECT_TRUE(service->chain_names("no-such").empty());

  std::vector<std::string> ids{live_session("w1"), live_session("w1"), live_session("w2")};
  std::sort(ids.begin(), ids.end());
  // Only the ids from the test are sorted; the service's own list must already be in that order.
  auto open = service->open_sessions();
  ASSERT_EQ(open.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(open[i], (std::pair<std::string, std::string>{ids[i], "s"}));
}

TEST_F(SshWindows, OnlyTheFirstTabHookIsEverCalled) {
  start();
  // Atomic because the hook may run on another thread than the test.
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::string connected_window;
  service->set_tab_hook([&](const TabEvent& e) {
    if (auto* c = std::get_if<TabConnected>(&e)) {
      // Stored before the counter goes up, so once the test has seen 1 the name is complete and
      // can be read.
      connected_window = c->window;
      ++first;
    }
  });
  service->set_tab_hook([&](const TabEvent&) { ++second; });
  const std::string id = live_session("w1");
  ASSERT_TRUE(test_support::eventually([&] { return first.load() == 1; }));
  EXPECT_EQ(connected_window, "w1");
  // The end of the tab is one more event that would reach the second hook if it had been kept.
  call("ssh:close", {id}, "w1");
  EXPECT_EQ(second.load(), 0);
}

}  // namespace
