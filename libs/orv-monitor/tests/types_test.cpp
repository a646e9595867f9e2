/*
 * Fixes the JSON form of a resource sample: which keys appear, in what order, and with which texts
 * and numbers. Samples and their parts are filled by hand, passed to to_json and checked either as
 * a list of keys or as compact text. An optional value that was not set leaves its key out, a file
 * system list that was set but is empty keeps its key, and a number that isn't finite keeps its
 * key with null as the value.
 */
#include "orv_monitor/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orv_core/jsjson.hpp"

namespace orv_monitor::types {
namespace {

// Returns the keys in the order the object yields them, so comparing with a Keys list checks the
// order as well as the names. Only the top level is read; nested objects need a call of their own.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

using Keys = std::vector<std::string>;

TEST(MonitorSample, KeysOfABareStartingSample) {
  ResourceSample s;
  s.connection_id = "m1";
  // Too large for 32 bits, and the text below must show every digit.
  s.at = 1700000000123;
  // Status and interval were not set here: their defaults, "starting" and 5, are still written.
  EXPECT_EQ(keys(to_json(s)), (Keys{"connectionId", "at", "status", "intervalSec"}));
  s.last_ok_at = 5;
  EXPECT_EQ(
      orv_core::jsjson::to_js_compact(to_json(s)),
      R"({"connectionId":"m1","at":1700000000123,"status":"starting","intervalSec":5,"lastOkAt":5})");
}

TEST(MonitorSample, FullSampleKeepsKeyOrder) {
  ResourceSample s;
  s.status = Status::Stale;
  s.os = OsSummary{"linux", "Debian GNU/Linux", "6.1.0"};
  s.uptime_sec = 9;
  s.cpu = Cpu{.percent = 12.5, .cores = 4, .iowait = 0.5, .steal = 0.1, .load = {1, 2, 3}};
  s.mem = Mem{100, 50, 1, 2, 10, 5};
  s.net = std::vector<NetRate>{{"eth0", 1, 2}};
  s.filesystems = std::vector<FsUsage>{};
  s.error = "e";
  s.last_ok_at = 1;
  const Json j = to_json(s);
  EXPECT_EQ(keys(j), (Keys{"connectionId", "at", "status", "os", "uptimeSec", "cpu", "mem", "net",
                           "filesystems", "error", "intervalSec", "lastOkAt"}));
  EXPECT_EQ(j["status"], "stale");
  EXPECT_EQ(keys(j["cpu"]), (Keys{"percent", "cores", "iowait", "steal", "load"}));
  EXPECT_EQ(keys(j["mem"]),
            (Keys{"totalKb", "availableKb", "buffersKb", "cachedKb", "swapTotalKb", "swapFreeKb"}));
  EXPECT_EQ(orv_core::jsjson::to_js_compact(j["net"]), R"([{"iface":"eth0","rxBps":1,"txBps":2}])");
  EXPECT_TRUE(j["filesystems"].is_array() && j["filesystems"].empty());  // present though empty
  EXPECT_EQ(orv_core::jsjson::to_js_compact(j["os"]),
            R"({"kind":"linux","name":"Debian GNU/Linux","kernel":"6.1.0"})");
}

TEST(MonitorSample, OptionalPartsDropTheirKeys) {
  Cpu cpu;
  cpu.cores = 2;
  // The load has no unset state, so a Cpu without readings reports three zeros, while percent,
  // iowait and steal disappear. Whole numbers print as 0, not 0.0.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(to_json(cpu)), R"({"cores":2,"load":[0,0,0]})");
  // Buffers and cache are optional; the other four figures are written even when nothing was set.
  EXPECT_EQ(keys(to_json(Mem{})), (Keys{"totalKb", "availableKb", "swapTotalKb", "swapFreeKb"}));
  FsUsage fs;
  fs.mount = "/";
  // A file system without figures still says where it stands, with health "unknown"; sizes,
  // percentages, latency and options appear once they are set.
  EXPECT_EQ(keys(to_json(fs)), (Keys{"mount", "source", "fstype", "network", "virtual", "health"}));
  EXPECT_EQ(to_json(fs)["health"], "unknown");
  fs.total_kb = 1;
  fs.used_kb = 1;
  fs.used_percent = 100;
  fs.inode_percent = 3;
  fs.health = Health::Unresponsive;
  fs.latency_ms = 7;
  fs.options = {"rw", "vers=4.2"};
  EXPECT_EQ(
      orv_core::jsjson::to_js_compact(to_json(fs)),
      R"({"mount":"/","source":"","fstype":"","network":false,"virtual":false,"totalKb":1,"usedKb":1,)"
      R"("usedPercent":100,"inodePercent":3,"health":"unresponsive","latencyMs":7,"options":["rw","vers=4.2"]})");
  EXPECT_EQ(keys(to_json(OsSummary{"unknown", {}, {}})), Keys{"kind"});
}

TEST(MonitorSample, NonFiniteFiguresAreNull) {
  Cpu cpu;
  // JSON has no form for NaN or infinity. The key stays with null, so a reader can tell a figure
  // that could not be expressed from one that was not set.
  cpu.percent = std::nan("");
  cpu.load = {std::numeric_limits<double>::infinity(), 1, 2};
  const Json j = to_json(cpu);
  ASSERT_TRUE(j.contains("percent"));
  EXPECT_TRUE(j["percent"].is_null());
  EXPECT_TRUE(j["load"][0].is_null());
  FsUsage fs;
  fs.used_percent = -std::numeric_limits<double>::infinity();
  EXPECT_TRUE(to_json(fs)["usedPercent"].is_null());
}

TEST(MonitorSample, EnumTexts) {
  // These texts are what readers of the JSON see, so renaming one changes the output format even
  // if the enum stays the same.
  const std::pair<Status, const char*> statuses[] = {
      {Status::Starting, "starting"},       {Status::Ok, "ok"},
      {Status::Unsupported, "unsupported"}, {Status::Error, "error"},
      {Status::Disabled, "disabled"},       {Status::Stale, "stale"}};
  for (auto [s, t] : statuses) EXPECT_EQ(status_text(s), t);
  const std::pair<Health, const char*> healths[] = {{Health::Ok, "ok"},
                                                    {Health::Slow, "slow"},
                                                    {Health::Unresponsive, "unresponsive"},
                                                    {Health::Unknown, "unknown"}};
  for (auto [h, t] : healths) EXPECT_EQ(health_text(h), t);
}

}  // namespace
}  // namespace orv_monitor::types
