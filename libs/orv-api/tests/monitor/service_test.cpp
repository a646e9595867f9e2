/*
 * Follows monitors through their whole life with scripted connections: subscribing, sharing,
 * refreshing, blocking, idle stop and shutdown. Subscriber ids lead to runners, and ids with the
 * same runner share one monitor, whose samples reach the sink and whose starts and stops reach the
 * audit. Start records, and stops where the collector ended by itself, are filed under the
 * subscriber's id; idle stops are filed under the monitor's id. Tests that expect nothing to
 * happen use pass() with a delay longer than the stop delay, so that a stop wrongly planned would
 * have shown up.
 */
#include "orv_api/monitor/service.hpp"

#include <gtest/gtest.h>

#include "monitor/fixture.hpp"

namespace {

using montest::eventually;
using montest::Json;
using orv_monitor::collector::Blocked;
using namespace std::chrono_literals;

class MonitorService : public montest::MonitorFx {};

TEST_F(MonitorService, ChannelsAndTheirArguments) {
  start();
  orv_api::Args none("monitor:subscribe", {});
  auto bad = service->call("monitor:subscribe", none);
  // The outer value says the channel was claimed, the inner one that the call failed. Both are
  // needed to tell bad arguments from a channel that is not the monitor's.
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error().code, "bad_args");
  for (const char* channel : {"monitor:subscribe", "monitor:unsubscribe", "monitor:refresh"}) {
    // A number where an id string is expected must be refused, not converted.
    std::vector<Json> values{Json(5)};
    auto answer = service->call(channel, orv_api::Args(channel, values));
    ASSERT_TRUE(answer && !*answer) << channel;
    EXPECT_EQ(answer->error().code, "bad_args") << channel;
    // Unknown ids: null, nothing changes.
    EXPECT_EQ(call(channel, {"nobody"}).value(), Json(nullptr)) << channel;
  }
  // The name must match exactly: "monitor:sample" is an event and not a call, and a trailing space
  // is enough to leave a channel unclaimed.
  for (const char* other : {"monitor:sample", "monitor:subscribe ", "power:get", ""}) {
    std::vector<Json> values{Json("x")};
    EXPECT_FALSE(service->call(other, orv_api::Args(other, values)).has_value()) << other;
  }
  auto runner = conns.add("closed");
  // The connection is found but already closed, so subscribing gives null and leaves no start
  // record behind.
  runner->closed = true;
  EXPECT_EQ(call("monitor:subscribe", {"closed"}).value(), Json(nullptr));
  EXPECT_TRUE(audit->named("monitor.start").empty());
}

TEST_F(MonitorService, OneCollectorServesEveryViewOfAConnection) {
  start(200ms);
  auto runner = conns.add("term-1");
  // Both ids lead to the same runner, and that alone makes them one connection to the service.
  conns.route("sftp-1", runner);
  const std::string id = subscribe("term-1");
  EXPECT_EQ(id, "mon-1");
  ASSERT_TRUE(sampled(id, "ok"));

  // The second view gets the same monitor and the newest sample at once.
  auto second = call("monitor:subscribe", {"sftp-1"}).value();
  EXPECT_EQ(second["connectionId"], id);
  EXPECT_EQ(second["sample"]["connectionId"], id);
  EXPECT_EQ(second["sample"]["status"], "ok");
  EXPECT_EQ(second.begin().key(), "connectionId");

  const auto starts = audited("monitor.start", "term-1");
  ASSERT_EQ(starts.size(), 1u);
  // Neither the server nor the settings set an interval, so the defaults of 5 and 30 seconds are
  // recorded.
  EXPECT_EQ(starts[0], (Json{{"purpose", "monitor"}, {"intervalSec", 5}, {"diskIntervalSec", 30}}));
  EXPECT_EQ(audit->named("monitor.start").size(), 1u);
  const auto start_record = audit->named("monitor.start").at(0).fields;
  EXPECT_EQ(start_record.server, (Json{{"id", "s"}, {"name", "n-s"}, {"host", "10.0.0.1"}, {"port", 22}}));
  EXPECT_EQ(start_record.user, (Json{{"username", "ops"}}));
  EXPECT_EQ(audited("ssh.exec", "term-1"), (std::vector<Json>{{{"purpose", "monitor-probe"}, {"ok", true}, {"os", "linux"}}}));

  // One view leaves: the other keeps the collector.
  unsubscribe("term-1");
  // The stop delay is 200 ms, so any stop planned by the unsubscribe would have run within these
  // 600 ms.
  pass(600ms);
  EXPECT_TRUE(audit->named("monitor.stop").empty());
  // The returning view gets the old id, which shows that the entry stayed and was not made again.
  EXPECT_EQ(subscribe("term-1"), id);
  EXPECT_EQ(audit->named("monitor.start").size(), 1u);
}

TEST_F(MonitorService, IdleStopActsOnlyAfterTheLastWatcherAndTheLastPlan) {
  start(300ms);
  conns.add("a");
  const std::string id = subscribe("a");
  ASSERT_TRUE(sampled(id, "ok"));

  // Twice the same id counts once: one unsubscribe leaves nobody.
  EXPECT_EQ(subscribe("a"), id);
  unsubscribe("a");
  // Back within the delay: the planned stop finds a newer generation.
  EXPECT_EQ(subscribe("a"), id);
  // Waits 900 ms against a delay of 300 ms, long enough for the outdated stop to fire and find
  // that it no longer applies.
  pass(900ms);
  EXPECT_TRUE(audit->named("monitor.stop").empty());
  EXPECT_EQ(audit->named("monitor.start").size(), 1u);

  unsubscribe("a");
  ASSERT_TRUE(eventually([&] { return audit->named("monitor.stop").size() == 1; }));
  const auto stop = audit->named("monitor.stop").at(0).fields;
  EXPECT_EQ(stop.conn_id, id);  // named by the monitor id after an idle stop
  EXPECT_EQ(stop.detail, (Json{{"purpose", "monitor"}, {"reason", "idle"}}));
  EXPECT_EQ(stop.server, (Json{{"id", "s"}, {"name", "n-s"}, {"host", "10.0.0.1"}, {"port", 22}}));

  // The entry is gone: the id no longer refreshes anything, and a new
  // subscribe starts a new monitor.
  const std::size_t before = samples(id).size();
  EXPECT_EQ(call("monitor:refresh", {"a"}).value(), Json(nullptr));
  // Numbers are not reused: the same id on the same connection now gets the second monitor.
  EXPECT_EQ(subscribe("a"), "mon-2");
  EXPECT_EQ(audit->named("monitor.start").size(), 2u);
  // Neither the refresh nor the new subscription brought the stopped monitor back to report again.
  EXPECT_EQ(samples(id).size(), before);
}

TEST_F(MonitorService, AReconnectMovesTheIdToTheNewConnection) {
  start(200ms);
  conns.add("t");
  const std::string first = subscribe("t");
  ASSERT_TRUE(sampled(first, "ok"));
  conns.add("t");  // the session reconnected: same id, new connection
  // The lookup now returns another runner, so the id leaves the first monitor. It was the only
  // watcher there, which starts that monitor's idle stop without any unsubscribe.
  const std::string second = subscribe("t");
  EXPECT_EQ(second, "mon-2");
  ASSERT_TRUE(eventually([&] { return audited("monitor.stop", first).size() == 1; }));
  EXPECT_EQ(audited("monitor.stop", first)[0]["reason"], "idle");
  // The moved id watches the new monitor only.
  pass(600ms);
  // The stop planned for the first monitor must not reach the second one, which still has its
  // watcher.
  EXPECT_TRUE(audited("monitor.stop", second).empty());
  unsubscribe("t");
  EXPECT_TRUE(eventually([&] { return audited("monitor.stop", second).size() == 1; }));
}

TEST_F(MonitorService, RefreshWakesTheCollectorAtMostOnceInFiveSeconds) {
  // A long interval: only a refresh makes another round.
  open(Json::array({Json{{"id", "s"}, {"name", "n-s"}, {"host", "h"}, {"monitor", Json{{"intervalSec", 3600}}}}}));
  start();
  auto runner = conns.add("a");
  const std::string id = subscribe("a");
  ASSERT_TRUE(sampled(id, "ok"));
  // The baseline for the counts below. With an interval of an hour, each further round must come
  // from a refresh.
  ASSERT_EQ(runner->fast_rounds.load(), 1);

  EXPECT_EQ(call("monitor:refresh", {"a"}).value(), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return runner->fast_rounds.load() == 2; }));
  // The accepted refresh is at 0 s and this one is at about 3 s, so it is dropped. The next comes
  // at 5 s and passes, which also shows that a dropped refresh does not restart the wait: measured
  // from 3 s, only about 2 s would have gone by.
  clock->advance(3s);  // too soon
  call("monitor:refresh", {"a"});
  // Gives an unwanted round time to appear before the count is checked.
  pass(300ms);
  EXPECT_EQ(runner->fast_rounds.load(), 2);
  clock->advance(2s);  // 5 seconds after the first
  call("monitor:refresh", {"a"});
  EXPECT_TRUE(eventually([&] { return runner->fast_rounds.load() == 3; }));
}

TEST_F(MonitorService, ACollectorThatEndedKeepsItsEntryUntilTheIdleStop) {
  start(300ms);
  struct Case {
    Blocked block;
    const char* reason;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {Blocked::Refused, "refused", {"monitor.refused", "monitor.stop"}},
      {Blocked::Windows, "unsupported", {"monitor.stop"}},
  };
  for (const auto& c : cases) {
    const std::string conn = std::string("c-") + c.reason;
    auto runner = conns.add(conn);
    // Set before subscribing, so that the first round already meets the block.
    runner->block = c.block;
    const std::string id = subscribe(conn);
    ASSERT_TRUE(sampled(id, "unsupported")) << c.reason;
    ASSERT_TRUE(eventually([&] { return audited("monitor.stop", conn).size() == 1; })) << c.reason;
    EXPECT_EQ(audited("monitor.stop", conn)[0], (Json{{"purpose", "monitor"}, {"reason", c.reason}}));
    // Both blocks give an "unsupported" sample, but only the refused one adds a record saying that
    // exec was refused.
    if (c.block == Blocked::Refused) {
      EXPECT_EQ(audited("monitor.refused", conn),
                (std::vector<Json>{{{"purpose", "monitor"}, {"reason", "exec refused"}}}));
    } else {
      EXPECT_TRUE(audited("monitor.refused", conn).empty());
    }

    // Same monitor and its last sample; nothing starts again.
    const std::size_t starts = audit->named("monitor.start").size();
    auto again = call("monitor:subscribe", {conn}).value();
    EXPECT_EQ(again["connectionId"], id);
    EXPECT_EQ(again["sample"]["status"], "unsupported");
    // Subscribing again to an ended collector hands out its last sample without starting a new
    // one.
    EXPECT_EQ(audit->named("monitor.start").size(), starts);

    // The idle stop removes it without a record of its own.
    unsubscribe(conn);
    pass(900ms);
    // The one record left is from the collector's own end. An idle stop would be filed under the
    // monitor id, so the next line looks there too.
    EXPECT_EQ(audited("monitor.stop", conn).size(), 1u) << c.reason;
    EXPECT_TRUE(audited("monitor.stop", id).empty()) << c.reason;
    // A different id is the proof that the old entry was removed, since until then the same one
    // came back.
    EXPECT_NE(subscribe(conn), id) << c.reason;
    unsubscribe(conn);
  }
}

TEST_F(MonitorService, AClosedConnectionEndsWithAStaleSample) {
  // The default stop delay of 30 seconds applies and nobody unsubscribes, so the stop seen below
  // can only come from the closed connection.
  start();
  auto runner = conns.add("a");
  const std::string id = subscribe("a");
  ASSERT_TRUE(sampled(id, "ok"));
  runner->closed = true;
  // Wakes the collector so that it notices the closed connection now and not at its next regular
  // round.
  call("monitor:refresh", {"a"});
  ASSERT_TRUE(sampled(id, "stale"));
  // The record may follow the sample, so it is awaited. It is filed under the subscriber's id and
  // comes exactly once.
  EXPECT_TRUE(eventually([&] {
    return audited("monitor.stop", "a") == std::vector<Json>{{{"purpose", "monitor"}, {"reason", "closed"}}};
  }));
}

TEST_F(MonitorService, PolicyBlockingIsAuditedOncePerStretch) {
  set_rules({.allowed = false});
  start();
  conns.add("a");
  const std::string id = subscribe("a");
  // Monitoring that is off still starts the collector, which reports it.
  EXPECT_EQ(audited("monitor.start", "a").size(), 1u);
  ASSERT_TRUE(sampled(id, "disabled"));
  EXPECT_EQ(samples(id).back()["error"], "Turned off by admin policy");
  const auto refresh = [&] {
    // Moves past the five-second limit, without which repeated refreshes would be dropped.
    clock->advance(5s);
    call("monitor:refresh", {"a"});
  };
  // More rounds of the same block: still one record.
  for (int round = 0; round < 2; ++round) {
    // Counted before the refresh, so that waiting for one more proves that a new round ran.
    const std::size_t seen = count(id, "disabled");
    refresh();
    ASSERT_TRUE(sampled(id, "disabled", seen + 1));
  }
  // At least three rounds were blocked by now, the first and two refreshes, yet there is a single
  // record.
  EXPECT_EQ(audited("monitor.blocked", "a"), (std::vector<Json>{{{"purpose", "monitor"}, {"reason", "policy"}}}));

  // The block lifts, then returns by environment: a second record.
  set_rules({});
  refresh();
  ASSERT_TRUE(sampled(id, "ok"));
  // The scripted server entry names no environment, so a list of permitted ones blocks it.
  set_rules({.server_environments = std::vector<std::string>{"prod"}});
  const std::size_t seen = count(id, "disabled");
  refresh();
  ASSERT_TRUE(sampled(id, "disabled", seen + 1));
  EXPECT_EQ(samples(id).back()["error"],
            "Admin policy does not allow showing server resources for this server environment");
  // The "ok" round in between ended the first stretch, so this block is recorded anew.
  EXPECT_EQ(audited("monitor.blocked", "a").size(), 2u);
}

TEST_F(MonitorService, OffBySettingsIsNotAPolicyBlock) {
  open(Json::array({Json{{"id", "s"}, {"name", "n-s"}, {"host", "h"}, {"monitor", Json{{"enabled", false}}}}}));
  start();
  conns.add("a");
  const std::string id = subscribe("a");
  ASSERT_TRUE(sampled(id, "disabled"));
  EXPECT_EQ(samples(id).back()["error"], "Server resources are turned off for this server");
  // The sample looks the same as under a policy, with status "disabled", but the cause is the
  // server's own switch and the audit stays empty.
  EXPECT_TRUE(audited("monitor.blocked", "a").empty());
}

TEST_F(MonitorService, NothingIsReportedAfterShutdown) {
  start();
  conns.add("a");
  const std::string id = subscribe("a");
  ASSERT_TRUE(sampled(id, "ok"));
  service->cancel_all();
  service->join_all();
  // Counted after join_all(), when the collectors have finished; before that, a late sample could
  // still change the numbers.
  const std::size_t events = sink->events().size();
  const std::size_t records = audit->records().size();
  EXPECT_EQ(call("monitor:refresh", {"a"}).value(), Json(nullptr));
  // Dropping the service after an explicit shutdown must not report the stop a second time.
  service.reset();
  EXPECT_EQ(sink->events().size(), events);
  EXPECT_EQ(audit->records().size(), records);
}

}  // namespace
