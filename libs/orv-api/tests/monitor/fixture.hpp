// The monitor service over a real API core, with connections that are
// scripted runners: each answers the probe, the fast and the disk scripts at
// once and counts the fast rounds. The clock pauses for real but its steady
// time can be moved forward, for the refresh limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orv_api/core.hpp"
#include "orv_api/monitor/service.hpp"
#include "orv_monitor/script.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace montest {

using orv_core::Json;
using orv_monitor::collector::Blocked;
using orv_monitor::collector::Ms;
using orv_monitor::collector::RunError;
using test_support::eventually;

// Stands in for a connection's command channel. The members are atomic so that a test can set
// closed or block, or read fast_rounds, while a collector is using the runner.
class ScriptedRunner final : public orv_monitor::collector::Runner {
 public:
  std::expected<std::string, RunError> run(std::string_view command, Ms) override {
    using namespace orv_monitor;
    // Commands are matched by their full text. This answer is what makes the probe record name the
    // system "linux".
    if (command == collector::kProbeCommand) {
      return "Linux 6.1.0 x86_64\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
    }
    if (command == script::sh_command(script::fast_script())) {
      // The CPU counters grow with the round, as real ones do. Round n reports 100n user and 300n
      // idle ticks, so between two rounds 100 of 400 ticks are busy, which is 25 percent.
      const auto n = static_cast<unsigned>(++fast_rounds);
      return "@@stat\ncpu " + std::to_string(100 * n) + " 0 0 " + std::to_string(300 * n) +
             " 0 0 0 0\n2\n@@mem\nMemTotal: 2000 kB\nMemAvailable: 500 kB\n@@load\n0.1 0.2 0.3 1/2 3\n"
             "1000.00 5.00\n@@net\n lo: 100 0 0 0 0 0 0 0 100 0 0 0 0 0 0 0\n";
    }
    if (command == script::sh_command(script::disk_script())) {
      // The figures agree with each other: 250 used and 750 available of 1000 blocks, and 10 used
      // and 90 free of 100 inodes.
      return "@@mounts\n1 1 0:1 / / rw - ext4 /dev/sda1 rw\n@@df\n"
             "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 1000 250 750 25% /\n"
             "@@dfi\n/dev/sda1 100 10 90 10% /\n";
    }
    // A command that differs from the three scripts by even one character ends here as a failed
    // run instead of getting made-up output.
    return std::unexpected(RunError{RunError::Kind::Failed, "unexpected command"});
  }
  std::optional<Blocked> blocked() override { return block.load(); }
  bool is_closed() override { return closed.load(); }

  std::atomic<int> fast_rounds{0};
  std::atomic<bool> closed{false};
  // Empty means that nothing blocks the connection. Set it before subscribing if the first round
  // is to see it.
  std::atomic<std::optional<Blocked>> block{std::nullopt};
};

// Real pauses; steady time runs `offset` ahead of the system's.
class ShiftedClock final : public orv_monitor::collector::Clock {
 public:
  std::uint64_t now_ms() override { return system_->now_ms(); }
  // Only the steady time is shifted; now_ms() and pause() go straight to the system clock.
  orv_monitor::collector::SteadyTime steady() override { return system_->steady() + Ms(offset_ms.load()); }
  void pause(Ms limit, orv_monitor::collector::Wake& wake) override { system_->pause(limit, wake); }
  // Does not end a pause that is under way, so a test that wants a round after moving the time
  // still has to ask for a refresh.
  void advance(Ms by) { offset_ms += by.count(); }

  std::atomic<std::int64_t> offset_ms{0};

 private:
  std::shared_ptr<orv_monitor::collector::Clock> system_ = orv_monitor::collector::system_clock();
};

// Connections by subscriber id; the test decides which id leads where.
class Connections {
 public:
  // Adding an id that already exists replaces its runner, which is how a test plays a reconnect
  // under the same session id.
  std::shared_ptr<ScriptedRunner> add(const std::string& id) {
    auto runner = std::make_shared<ScriptedRunner>();
    route(id, runner);
    return runner;
  }
  // Routing two ids to one runner makes them two views of the same connection.
  void route(const std::string& id, std::shared_ptr<ScriptedRunner> runner) {
    std::lock_guard lock(mu_);
    routes_[id] = std::move(runner);
  }
  orv_api::monitor::Finder finder(std::string server_id) {
    // The lambda holds a plain pointer to this object, so the Connections must outlive every
    // service that was given the finder. The server id is copied into the lambda.
    return [this, server_id](std::string_view id) -> std::optional<orv_api::monitor::Target> {
      std::lock_guard lock(mu_);
      auto it = routes_.find(std::string(id));
      if (it == routes_.end()) return std::nullopt;
      // The runner is the connection's identity.
      return orv_api::monitor::Target{it->second, it->second,
                                      orv_store::servers::ServerEntry(Json{{"id", server_id},
                                                                           {"name", "n-" + server_id},
                                                                           {"host", "10.0.0.1"},
                                                                           {"port", 22},
                                                                           {"username", "ops"}})};
    };
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<ScriptedRunner>> routes_;
};

// Runs a MonitorService built by the test on the core of a real API. A test may call open() for
// its own servers or settings and set_rules() for a policy, then calls start(), and only then
// subscribes. The audit and the sink collect what the service reports.
class MonitorFx : public ::testing::Test {
 protected:
  // `servers`: the catalogue's servers; "s" (SSH) when none are given.
  void open(Json servers = Json::array({Json{{"id", "s"}, {"name", "n-s"}, {"host", "10.0.0.1"}, {"port", 22},
                                             {"username", "ops"}}}),
            std::optional<Json> settings = std::nullopt) {
    // Several tests compare literal English messages, so the language is fixed before anything can
    // render one.
    orv_i18n::set_language("en");
    Json file{{"groups", Json::array()}, {"servers", std::move(servers)}};
    // The files must be in place before open_with(), which is given their folder.
    apitest::write_file(data.path() / "servers.json", file.dump());
    if (settings) apitest::write_file(data.path() / "settings.json", settings->dump());
    auto opened = orv_api::Api::open_with(data.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void start(std::chrono::milliseconds stop_delay = std::chrono::seconds(30), std::string server_id = "s") {
    // A test that called open() itself keeps its own catalogue; the others get the single server
    // "s".
    if (!api) open();
    orv_api::monitor::Options options;
    options.stop_delay = stop_delay;
    options.clock = clock;
    // The service gets a function, not a copy of the rules, so a later set_rules() reaches a
    // collector that is already running. The lock covers that change coming from the test's
    // thread.
    options.rules = [this] {
      std::lock_guard lock(rules_mu);
      return rules;
    };
    service = std::make_shared<orv_api::monitor::MonitorService>(api->core(), conns.finder(server_id),
                                                                  std::move(options));
  }
  void TearDown() override {
    // The service was built on the API's core, so the fixture lets go of it before shutting that
    // API down.
    service.reset();
    if (api) api->shutdown();
  }
  void set_rules(orv_api::monitor::MonitorRules r) {
    std::lock_guard lock(rules_mu);
    rules = std::move(r);
  }

  // The service's answer has two layers: an empty optional means that the channel is not its own,
  // while a reply may still hold an error. An unclaimed channel fails the test and yields null, so
  // the caller can go on.
  orv_api::Reply call(std::string_view channel, std::vector<Json> values) {
    orv_api::Args args(channel, values);
    auto answer = service->call(channel, args);
    EXPECT_TRUE(answer.has_value()) << channel << " not claimed";
    return answer ? std::move(*answer) : orv_api::Reply(Json(nullptr));
  }
  // The monitor id of a subscription; empty for a null answer.
  std::string subscribe(const std::string& id) {
    auto answer = call("monitor:subscribe", {id});
    EXPECT_TRUE(answer) << answer.error().message;
    if (!answer || !answer->is_object()) return {};
    return (*answer)["connectionId"].get<std::string>();
  }
  void unsubscribe(const std::string& id) { EXPECT_TRUE(call("monitor:unsubscribe", {id})); }

  // Samples come back in the order of the sink's list, and the tests rely on back() being the
  // newest.
  std::vector<Json> samples(const std::string& monitor_id) const {
    std::vector<Json> out;
    for (auto& e : sink->named("monitor:sample")) {
      if (e.args.size() == 1 && e.args[0]["connectionId"] == monitor_id) out.push_back(e.args[0]);
    }
    return out;
  }
  std::size_t count(const std::string& monitor_id, std::string_view status) const {
    std::size_t seen = 0;
    for (auto& s : samples(monitor_id)) seen += s["status"] == status;
    return seen;
  }
  // The number n counts from the start of the monitor. To wait for a new sample, take count()
  // first and pass that value plus one.
  bool sampled(const std::string& monitor_id, std::string_view status, std::size_t n = 1) const {
    return eventually([&] { return count(monitor_id, status) >= n; }, std::chrono::seconds(30));
  }
  // The details of the audit records of that event for one connection id.
  std::vector<Json> audited(std::string_view event, const std::string& conn_id) const {
    std::vector<Json> out;
    for (auto& r : audit->named(event)) {
      // A record without details is kept as null, so the size of the result still equals the
      // number of records.
      if (r.fields.conn_id == conn_id) out.push_back(r.fields.detail.value_or(Json(nullptr)));
    }
    return out;
  }
  // Returns once the network runtime has run a job planned `delay` from now:
  // every delayed stop planned before with a shorter delay has run by then.
  void pass(std::chrono::milliseconds delay) {
    // The flag is shared with the job because a timed-out wait returns from here while the job may
    // still run later.
    auto done = std::make_shared<std::atomic<bool>>(false);
    api->core()->runtime->after(delay, [done] { done->store(true); });
    ASSERT_TRUE(eventually([&] { return done->load(); }, std::chrono::seconds(30)));
  }

  apitest::TempDir data{"monitor-api"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<ShiftedClock> clock = std::make_shared<ShiftedClock>();
  Connections conns;
  std::mutex rules_mu;
  orv_api::monitor::MonitorRules rules;
  // Declared last and so destroyed first, before the connections, clock and rules that its
  // callbacks use.
  std::shared_ptr<orv_api::monitor::MonitorService> service;
};

}  // namespace montest
