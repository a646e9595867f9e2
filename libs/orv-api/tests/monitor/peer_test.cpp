// The monitor over a loopback sshd: a terminal session and a file browser
// of the same server, and the channels through the API's dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "orv_api/monitor/service.hpp"
#include "sftp/fixture.hpp"

namespace {

using orv_core::Json;
using test_support::eventually;
using namespace std::chrono_literals;

// MemTotal of this machine, which the loopback server reports too.
std::uint64_t mem_total_kb() {
  // Each turn reads a name and a number and then drops the rest of the line, such as " kB", so
  // that the next read starts at a name. The result is 0 if the file cannot be opened or has no
  // such entry.
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "MemTotal:") return value;
    in.ignore(256, '\n');
  }
  return 0;
}

class MonitorPeer : public sftptest::SftpFx {
 protected:
  std::vector<Json> samples(const std::string& monitor_id, std::string_view status) const {
    std::vector<Json> out;
    for (auto& e : sink->named("monitor:sample")) {
      if (e.args.size() == 1 && e.args[0]["connectionId"] == monitor_id && e.args[0]["status"] == status) {
        out.push_back(e.args[0]);
      }
    }
    return out;
  }
  // The limit is generous because a sample has to wait for real commands run over SSH.
  bool sampled(const std::string& monitor_id, std::string_view status) const {
    return eventually([&] { return !samples(monitor_id, status).empty(); }, 60s);
  }
  // Retried as the status view does: a session becomes shareable once its
  // shell runs.
  Json subscribe(const std::function<orv_api::Reply(const std::string&)>& call, const std::string& id) {
    // Keeps the answer of the last try. An error and a null reply both count as "not yet", so
    // after 30 seconds without success the caller gets null and has to check for an object.
    Json answer;
    eventually(
        [&] {
          auto r = call(id);
          answer = r ? *r : Json(nullptr);
          return answer.is_object();
        },
        30s);
    return answer;
  }
};

TEST_F(MonitorPeer, TerminalAndFileBrowserOfOneServer) {
  start_sftp();
  orv_api::monitor::Options options;
  options.stop_delay = 300ms;
  // This monitor belongs to the test and is separate from the one behind the API's dispatcher. It
  // finds its connections through the fixture's terminal and file browser services.
  auto monitor = std::make_shared<orv_api::monitor::MonitorService>(
      core(), orv_api::monitor::session_connections(service, sftp), options);
  auto sub = [&](const std::string& id) {
    std::vector<Json> values{Json(id)};
    // The star unwraps the optional that says whether the channel was claimed; the reply inside
    // may still be an error.
    return *monitor->call("monitor:subscribe", orv_api::Args("monitor:subscribe", values));
  };

  const std::string session = live_session();
  const Json first = subscribe(sub, session);
  ASSERT_TRUE(first.is_object());
  const std::string mon = first["connectionId"].get<std::string>();
  ASSERT_TRUE(sampled(mon, "ok"));
  const Json sample = samples(mon, "ok").at(0);
  EXPECT_EQ(sample["os"]["kind"], "linux");
  EXPECT_EQ(sample["mem"]["totalKb"], mem_total_kb()) << sample.dump();
  EXPECT_GE(sample["cpu"]["cores"].get<int>(), 1);

  // The start record carries the id of the session that subscribed, not the monitor's own id.
  const auto starts = audit->named("monitor.start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].fields.conn_id, session);
  EXPECT_EQ(starts[0].fields.server.value()["id"], "s");
  EXPECT_EQ(starts[0].fields.user.value()["username"], user);
  // Exactly one exec record is expected, for the probe. The regular rounds that already produced a
  // sample leave none.
  ASSERT_TRUE(eventually([&] { return audit->named("ssh.exec").size() == 1; }));
  EXPECT_EQ(audit->named("ssh.exec")[0].fields.detail.value()["os"], "linux");

  // The file browser: the same monitor when it rides on the terminal's
  // connection, its own otherwise.
  const std::string browser = ready_sftp();
  const Json second = subscribe(sub, browser);
  ASSERT_TRUE(second.is_object());
  // Whether the file browser reuses the terminal's connection is not fixed here, so the test
  // compares the two connections and checks whichever case it meets.
  const bool shared = sftp->ssh_of(browser) == service->shared(session)->conn;
  if (shared) {
    EXPECT_EQ(second["connectionId"], mon);
    EXPECT_EQ(second["sample"]["connectionId"], mon);
  } else {
    EXPECT_NE(second["connectionId"], mon);
    EXPECT_TRUE(sampled(second["connectionId"].get<std::string>(), "ok"));
  }
  // A shared connection adds no second start record, because the running collector serves both
  // views.
  EXPECT_EQ(audit->named("monitor.start").size(), shared ? 1u : 2u);

  // The terminal ends: its collector reports the stale connection.
  EXPECT_TRUE(call("ssh:close", {session}));
  // With a shared connection the file browser may still be using it after the terminal closes, so
  // a stale sample is expected only when the terminal had its own.
  if (!shared) {
    EXPECT_TRUE(sampled(mon, "stale"));
  }
  // Collectors are told to stop before they are waited for, and both happen while the fixture's
  // core still exists.
  monitor->cancel_all();
  monitor->join_all();
}

TEST_F(MonitorPeer, ChannelsThroughTheApi) {
  start();
  auto id = api->call("ssh:connect", {"s", 80, 24});
  ASSERT_TRUE(id && id->is_string()) << (id ? id->dump() : id.error().message);
  const std::string session = id->get<std::string>();
  ASSERT_TRUE(reached(session, "connected"));

  // An id that no service knows gives null, not an error.
  EXPECT_EQ(api->call("monitor:subscribe", {"nobody"}).value(), Json(nullptr));
  const Json answer = subscribe([&](const std::string& s) { return api->call("monitor:subscribe", {s}); }, session);
  ASSERT_TRUE(answer.is_object());
  const std::string mon = answer["connectionId"].get<std::string>();
  // The monitor behind the dispatcher counts from 1, and the failed subscription of "nobody" used
  // up no number.
  EXPECT_EQ(mon, "mon-1");
  ASSERT_TRUE(sampled(mon, "ok"));
  // Null is also the answer for an unknown id, so these two lines prove only that the channels are
  // reached and accept their argument.
  EXPECT_EQ(api->call("monitor:refresh", {session}).value(), Json(nullptr));
  EXPECT_EQ(api->call("monitor:unsubscribe", {session}).value(), Json(nullptr));

  // The live session counts for sleep prevention, whether or not this
  // machine lets us inhibit sleep.
  auto power = api->call("power:get", {});
  ASSERT_TRUE(power) << power.error().message;
  EXPECT_EQ((*power)["sessions"], 1);
  EXPECT_EQ((*power)["mode"], "whileConnected");
  EXPECT_FALSE(sink->named("power:state").empty());
  EXPECT_TRUE(api->call("ssh:close", {session}));
  // The close is answered before the session count is sure to have dropped, so the count is
  // polled.
  EXPECT_TRUE(eventually([&] { return (*api->call("power:get", {}))["sessions"] == 0; }, 30s));
}

}  // namespace
