#include "orv_log/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "orv_log/anchors.hpp"
#include "orv_log/verify.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

using orv_core::Json;
using orv_core::audit::AuditFields;
using orv_core::audit::Level;
using testing::MemorySealer;
using testing::TempDir;
using testing::TestClock;

class Recorder final : public orv_core::audit::AuditListener {
 public:
  void on_event(const Json& event, std::string_view line) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
    lines.emplace_back(line);
  }
  std::mutex mutex;
  std::vector<Json> events;
  std::vector<std::string> lines;
};

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest()
      : sealer(std::make_shared<MemorySealer>()),
        keys(std::make_shared<key::LogKeyStore>(tmp.path(), sealer)),
        clock(testing::local_noon(2025, 3, 14)) {}

  std::unique_ptr<logger::AuditLogger> make(logger::LogConfig config = {}) {
    logger::LoggerOptions opts;
    opts.clock = clock.fn();
    auto l = std::make_unique<logger::AuditLogger>(logs(), "alice", "ws-01", keys, opts);
    l->configure(config);
    return l;
  }
  std::filesystem::path logs() const { return tmp.path() / "logs"; }
  std::filesystem::path day_file(std::chrono::system_clock::time_point t) const {
    return logs() / dayfile::file_name(dayfile::local_day(t));
  }
  std::vector<Json> events_of(std::chrono::system_clock::time_point t) const {
    std::vector<Json> out;
    for (const auto& l : testing::read_lines(day_file(t))) out.push_back(*orv_core::json::parse(l));
    return out;
  }

  TempDir tmp;
  std::shared_ptr<MemorySealer> sealer;
  std::shared_ptr<key::LogKeyStore> keys;
  TestClock clock;
};

TEST_F(LoggerTest, WritesOneCompactChainedLinePerEvent) {
  auto log = make();
  AuditFields f;
  f.conn_id = "c1";
  f.server = Json{{"id", "s1"}, {"name", "web"}, {"host", "10.0.0.5"}, {"port", 22}};
  f.user = Json{{"username", "root"}, {"credential", "key"}};
  f.detail = Json{{"b", 1}, {"a", "x"}};
  log->info("ssh.connect", std::move(f));
  log->warn("ssh.hostKey", orv_core::audit::detail(Json{{"fp", "SHA256:abc"}}));
  log->flush();

  auto lines = testing::read_lines(day_file(clock.now()));
  ASSERT_EQ(lines.size(), 2u);
  auto first = *orv_core::json::parse(lines[0]);
  std::vector<std::string> keys_in_order;
  for (auto& [k, v] : first.items()) keys_in_order.push_back(k);
  EXPECT_THAT(keys_in_order, ::testing::ElementsAre("ts", "level", "event", "connId", "server", "user", "detail",
                                                    "host", "osUser", "seq", "chain", "kid", "prev", "hash"));
  EXPECT_EQ(first["level"], "info");
  EXPECT_EQ(first["detail"].dump(), R"({"b":1,"a":"x"})");  // insertion order kept
  EXPECT_EQ(first["osUser"], "alice");
  EXPECT_EQ(first["host"], "ws-01");
  EXPECT_EQ(first["chain"], "hmac");
  EXPECT_EQ(first["prev"], chain::genesis(dayfile::local_day(clock.now())));
  EXPECT_TRUE(std::regex_match(first["ts"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")));
  auto second = *orv_core::json::parse(lines[1]);
  EXPECT_EQ(second["level"], "warn");
  EXPECT_EQ(second["seq"], 2);
  EXPECT_EQ(second["prev"], first["hash"]);
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);

  struct stat st{};
  ASSERT_EQ(::stat(day_file(clock.now()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, LevelsAndEnabledDecideWhatIsWritten) {
  struct Case {
    bool enabled;
    bool detailed;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {true, false, {"info", "warn", "error"}},
      {true, true, {"debug", "info", "warn", "error"}},
      {false, true, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    logger::LoggerOptions opts;
    opts.clock = clock.fn();
    logger::AuditLogger log(dir.path(), "u", std::nullopt, keys, opts);
    logger::LogConfig cfg;
    cfg.enabled = c.enabled;
    cfg.detailed = c.detailed;
    log.configure(cfg);
    for (auto level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) log.log(level, "x.y", {});
    log.flush();
    std::vector<std::string> got;
    for (const auto& l : testing::read_lines(dir.path() / dayfile::file_name(dayfile::local_day(clock.now())))) {
      auto e = *orv_core::json::parse(l);
      EXPECT_FALSE(e.contains("host"));
      got.push_back(e["level"]);
    }
    EXPECT_EQ(got, c.written) << c.enabled << c.detailed;
  }
}

TEST_F(LoggerTest, ListenersSeeEveryWrittenLineInOrder) {
  auto log = make();
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  log->add_listener(a);
  log->add_listener(b);
  for (int i = 0; i < 20; ++i) log->info("t.n", orv_core::audit::detail(Json{{"i", i}}));
  log->flush();
  auto lines = testing::read_lines(day_file(clock.now()));
  EXPECT_EQ(a->lines, lines);
  EXPECT_EQ(b->lines, lines);
  EXPECT_EQ(a->events[5]["detail"]["i"], 5);
  EXPECT_EQ(a->events[5]["hash"], orv_core::json::parse(lines[5])->at("hash"));
}

TEST_F(LoggerTest, ListenersGetALineOnlyOnceItIsInTheFile) {
  auto log = make();
  struct OnDisk final : orv_core::audit::AuditListener {
    std::filesystem::path path;
    std::atomic<int> seen{0};
    std::atomic<int> missing{0};
    void on_event(const Json&, std::string_view line) override {
      ++seen;
      if (testing::read_file(path).find(std::string(line) + "\n") == std::string::npos) ++missing;
    }
  };
  auto on_disk = std::make_shared<OnDisk>();
  on_disk->path = day_file(clock.now());
  log->add_listener(on_disk);
  for (int i = 0; i < 300; ++i) log->info("t.n", orv_core::audit::detail(Json{{"i", i}}));
  log->flush();
  EXPECT_EQ(on_disk->seen, 300);
  EXPECT_EQ(on_disk->missing, 0);
}

TEST_F(LoggerTest, FlushReturnsOnceEverythingQueuedBeforeItIsWritten) {
  auto log = make();
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::atomic<int> short_counts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log->info("t.n", orv_core::audit::detail(Json{{"t", t}, {"i", i}}));
      log->flush();
      // Lines of the other threads may still be on their way; none of ours.
      const std::string text = testing::read_file(day_file(clock.now()));
      const std::string mine = "\"detail\":{\"t\":" + std::to_string(t) + ",";
      int n = 0;
      for (auto at = text.find(mine); at != std::string::npos; at = text.find(mine, at + 1)) ++n;
      if (n != kEach) ++short_counts;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(short_counts, 0);
  EXPECT_EQ(testing::read_lines(day_file(clock.now())).size(), std::size_t{kThreads * kEach});
  EXPECT_TRUE(verify::verify(logs(), keys.get()).ok);
}

TEST_F(LoggerTest, AWriteThatFailsHalfwayKeepsTheWholeLinesAndCountsTheRest) {
  auto log = make();
  std::mutex m;
  std::vector<std::pair<std::error_code, std::filesystem::path>> errors;
  log->set_error_callback([&](const std::error_code& ec, const std::filesystem::path& p) {
    std::lock_guard lock(m);
    errors.emplace_back(ec, p);
  });
  // Holds the writer inside the listener while the next lines queue up, so
  // that they are written together.
  struct Gate final : orv_core::audit::AuditListener {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    bool inside = false;
    std::vector<std::string> lines;
    void on_event(const Json&, std::string_view line) override {
      std::unique_lock lock(m);
      lines.emplace_back(line);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
    }
  };
  auto gate = std::make_shared<Gate>();
  log->add_listener(gate);
  const auto path = day_file(clock.now());
  log->info("a.b", {});
  log->flush();  // acknowledged: must survive what follows
  const auto line_size = std::filesystem::file_size(path);

  {
    std::unique_lock lock(gate->m);
    gate->hold = true;
    gate->inside = false;
  }
  log->info("a.b", {});
  {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->inside; });
  }
  for (int i = 0; i < 5; ++i) log->info("a.b", {});
  // Room for one more line and half of the next.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 2 * line_size + line_size + line_size / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  {
    std::lock_guard lock(gate->m);
    gate->hold = false;
  }
  gate->cv.notify_all();
  log->flush();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  {
    std::lock_guard lock(m);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, std::errc::file_too_large);
    EXPECT_EQ(errors[0].second, path);
  }
  // The three whole lines stay and reached the listener; the cut one is
  // gone from the file.
  auto text = testing::read_file(path);
  EXPECT_TRUE(text.ends_with('\n'));
  auto lines = testing::read_lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(gate->lines, lines);

  // The next line tells the four lost events first, and the chain holds.
  log->info("a.after", {});
  log->flush();
  lines = testing::read_lines(path);
  ASSERT_EQ(lines.size(), 5u);
  auto told = *orv_core::json::parse(lines[3]);
  EXPECT_EQ(told["event"], "log.dropped");
  EXPECT_EQ(told["detail"]["count"], 4);
  EXPECT_EQ(told["detail"]["error"], std::make_error_code(std::errc::file_too_large).message());
  EXPECT_EQ(orv_core::json::parse(lines[4])->at("event"), "a.after");
  EXPECT_EQ(gate->lines.back(), lines[4]);
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lost, 4u);
  ASSERT_EQ(r.days.size(), 1u);
  ASSERT_EQ(r.days[0].gaps.size(), 1u);
  EXPECT_EQ(r.days[0].gaps[0].line, 4u);
}

TEST_F(LoggerTest, SecretsAreScrubbedFromDetail) {
  auto log = make();
  log->info("x.y", orv_core::audit::detail(Json{{"password", "hunter2"},
                                                {"nested", {{"apiKey", "k-123"}, {"ok", "fine"}}},
                                                {"url", "https://bob:s3cret@example.com/x"}}));
  log->flush();
  auto text = testing::read_file(day_file(clock.now()));
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("k-123"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  auto e = events_of(clock.now())[0];
  EXPECT_EQ(e["detail"]["password"], "[omitted]");
  EXPECT_EQ(e["detail"]["nested"]["ok"], "fine");
}

TEST_F(LoggerTest, DayChangeSealsTheDayAndPrunesOldFiles) {
  std::filesystem::create_directories(logs());
  testing::write_file(logs() / "audit-2024-01-01.jsonl", "{}\n");
  testing::write_file(logs() / "notes.txt", "keep");
  std::filesystem::create_directories(logs() / "ai");
  logger::LogConfig cfg;
  cfg.retention_days = 30;
  auto log = make(cfg);
  auto day1 = clock.now();
  log->info("a.one", {});
  log->info("a.two", {});
  clock.advance(std::chrono::hours(24));
  log->info("b.one", {});
  log->flush();

  EXPECT_FALSE(std::filesystem::exists(logs() / "audit-2024-01-01.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(logs() / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(logs() / "ai"));
  auto first = events_of(day1);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2]["event"], "log.checkpoint");
  EXPECT_EQ(first[2]["detail"]["count"], 2);
  EXPECT_EQ(first[2]["detail"]["last"], first[1]["hash"]);
  auto second = events_of(clock.now());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["seq"], 1);
  auto result = verify::verify(logs(), keys.get());
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.days.size(), 2u);
  EXPECT_TRUE(result.days[0].sealed);
  EXPECT_FALSE(result.days[1].sealed);
}

TEST_F(LoggerTest, ARestartContinuesTheDaysChain) {
  {
    auto log = make();
    log->info("a.b", {});
    log->info("a.c", {});
    log->checkpoint();
  }
  {
    auto log = make();
    log->info("a.d", {});
    log->dispose();
    log->info("a.dropped", {});
    log->flush();  // returns at once after dispose
  }
  auto events = events_of(clock.now());
  ASSERT_EQ(events.size(), 4u);  // dispose writes nothing
  EXPECT_EQ(events[2]["event"], "log.checkpoint");
  EXPECT_EQ(events[3]["event"], "a.d");
  EXPECT_EQ(events[3]["seq"], 4);
  EXPECT_EQ(events[3]["prev"], events[2]["hash"]);
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.days[0].sealed);
}

TEST_F(LoggerTest, AHalfWrittenLastLineIsSetAsideAndTheRepairRecorded) {
  {
    auto log = make();
    log->info("a.b", {});
    log->flush();
  }
  auto path = day_file(clock.now());
  auto text = testing::read_file(path);
  const std::string cut = R"({"ts":"2025-03-14T12:00)";
  testing::write_file(path, text + cut);
  auto log = make();
  log->info("a.c", {});
  log->flush();
  auto lines = testing::read_lines(path);
  ASSERT_EQ(lines.size(), 4u);  // a.b, the cut line, the repair, a.c
  EXPECT_EQ(lines[1], cut);
  auto repair = *orv_core::json::parse(lines[2]);
  EXPECT_EQ(repair["event"], "log.repair");
  EXPECT_EQ(repair["level"], "warn");
  EXPECT_EQ(repair["detail"]["line"], 2);
  EXPECT_EQ(repair["detail"]["bytes"], cut.size());
  EXPECT_EQ(repair["detail"]["sha256"], chain::value(cut, chain::Mode::Sha256, {}));
  EXPECT_EQ(repair["prev"], orv_core::json::parse(lines[0])->at("hash"));
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.repaired, 1u);
  ASSERT_EQ(r.days[0].repairs.size(), 1u);
  EXPECT_EQ(r.days[0].repairs[0].line, 2u);

  // Opened again, the file needs no further repair.
  log.reset();
  log = make();
  log->info("a.d", {});
  log->flush();
  EXPECT_EQ(testing::read_lines(path).size(), 5u);
  EXPECT_EQ(verify::verify(logs(), keys.get()).repaired, 1u);
}

TEST_F(LoggerTest, AMistypedLineInTheDayFileDoesNotStopTheWriter) {
  // The writer reads the day file back when it opens it; what it finds there
  // may have been edited.
  const std::string kHash(64, 'a');
  for (const std::string& last : std::vector<std::string>{R"({"event":0})", R"({"seq":1,"chain":1})",
                                 R"({"seq":1,"event":"a","chain":"hmac","kid":5,"hash":")" + kHash + "\"}"}) {
    std::filesystem::remove_all(logs());
    testing::write_file(day_file(clock.now()), last + "\n");
    {
      auto log = make();
      log->info("a.after", {});
      log->flush();
    }
    auto lines = testing::read_lines(day_file(clock.now()));
    ASSERT_EQ(lines.size(), 2u) << last;
    auto after = *orv_core::json::parse(lines[1]);
    EXPECT_EQ(after["event"], "a.after") << last;
    EXPECT_EQ(after["seq"], 2) << last;
    auto r = verify::verify(logs(), keys.get());
    ASSERT_TRUE(r.first_broken.has_value()) << last;
    EXPECT_EQ(r.first_broken->line, 1u) << last;
    EXPECT_EQ(r.first_broken->reason, "malformed") << last;
  }
}

TEST_F(LoggerTest, ChainChangesAreAnnouncedUnderTheOldSealing) {
  auto log = make();
  log->info("a.one", {});
  logger::LogConfig sha;
  sha.chain_mode = chain::Mode::Sha256;
  log->configure(sha);
  log->info("a.two", {});
  log->flush();
  auto rotated = keys->rotate();
  ASSERT_TRUE(rotated);
  log->configure({});
  log->info("a.three", {});
  log->info("a.four", {});
  logger::LogConfig off;
  off.hash_chain = false;
  log->configure(off);
  log->info("a.five", {});
  log->configure({});
  log->info("a.six", {});
  log->flush();

  auto e = events_of(clock.now());
  std::vector<std::string> names;
  for (auto& x : e) names.push_back(x["event"]);
  EXPECT_THAT(names, ::testing::ElementsAre("a.one", "log.chain", "a.two", "log.chain", "a.three", "a.four",
                                            "log.chain", "a.five", "a.six"));
  EXPECT_EQ(e[1]["chain"], "hmac");
  EXPECT_EQ(e[1]["detail"]["mode"], "sha256");
  EXPECT_EQ(e[3]["chain"], "sha256");
  EXPECT_EQ(e[3]["detail"]["kid"], *rotated);
  EXPECT_EQ(e[3]["detail"]["reason"], "rotate");
  EXPECT_EQ(e[4]["kid"], *rotated);
  EXPECT_FALSE(e[7].contains("hash"));
  EXPECT_EQ(e[8]["prev"], chain::genesis(dayfile::local_day(clock.now())));
  EXPECT_FALSE(keys->info().pending.has_value());
  EXPECT_EQ(keys->info().retired, 1u);

  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok) << (r.first_broken ? r.first_broken->message : "");
  EXPECT_EQ(r.unchained, 1u);
}

TEST_F(LoggerTest, WithoutAKeyTheChainFallsBackToSha256AndSaysSo) {
  sealer->available = false;
  auto log = make();
  log->info("a.one", {});
  log->info("a.two", {});
  log->flush();
  auto e = events_of(clock.now());
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0]["event"], "log.key.unavailable");
  EXPECT_EQ(e[0]["level"], "warn");
  EXPECT_EQ(e[1]["chain"], "sha256");
  EXPECT_EQ(e[2]["chain"], "sha256");
  EXPECT_TRUE(verify::verify(logs(), nullptr).ok);
}

TEST_F(LoggerTest, AnchorsAreWrittenEveryNLinesAndAtCheckpoints) {
  logger::LogConfig cfg;
  cfg.anchor_every = 2;
  cfg.anchor_dir = tmp.path() / "anchors";
  auto log = make(cfg);
  for (int i = 0; i < 5; ++i) log->info("a.b", {});
  log->checkpoint();
  log->checkpoint();  // nothing new to seal
  auto anchors = testing::read_lines(cfg.anchor_dir / "anchors-ws-01.jsonl");
  ASSERT_EQ(anchors.size(), 3u);  // lines 2, 4 and the checkpoint, line 6
  auto events = events_of(clock.now());
  auto a0 = *orv_core::json::parse(anchors[0]);
  EXPECT_EQ(a0["type"], "anchor");
  EXPECT_EQ(a0["seq"], 2);
  EXPECT_EQ(a0["hash"], events[1]["hash"]);
  EXPECT_EQ(a0["day"], dayfile::local_day(clock.now()));
  auto report = anchors::check_anchors(logs(), {cfg.anchor_dir / "anchors-ws-01.jsonl"}, keys.get());
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.matched, 3u);
}

TEST_F(LoggerTest, WriteFailuresReachTheCallbackAndNeverTheCaller) {
  std::filesystem::create_directories(tmp.path());
  testing::write_file(tmp.path() / "blocked", "a file where the folder should be");
  logger::LoggerOptions opts;
  opts.clock = clock.fn();
  logger::AuditLogger log(tmp.path() / "blocked", "u", std::nullopt, keys, opts);
  std::mutex m;
  std::vector<std::pair<std::error_code, std::filesystem::path>> errors;
  log.set_error_callback([&](const std::error_code& ec, const std::filesystem::path& p) {
    std::lock_guard lock(m);
    errors.emplace_back(ec, p);
  });
  log.info("a.b", {});
  log.flush();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second, tmp.path() / "blocked");
  EXPECT_TRUE(errors[0].first);

  logger::LogConfig moved;
  moved.dir = tmp.path() / "elsewhere";
  log.configure(moved);
  EXPECT_EQ(log.dir(), tmp.path() / "elsewhere");
  EXPECT_EQ(log.shared()->ai_dir(), tmp.path() / "elsewhere" / "ai");
  log.info("a.c", {});
  log.flush();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "elsewhere" / dayfile::file_name(dayfile::local_day(clock.now()))));
}

TEST_F(LoggerTest, AFullQueueDropsAndReportsTheCount) {
  logger::LoggerOptions opts;
  opts.clock = clock.fn();
  opts.queue_limit = 3;
  logger::AuditLogger log(logs(), "u", std::nullopt, keys, opts);
  log.configure({});
  log.flush();
  // Hold the writer on a slow listener so the queue fills up.
  struct Slow final : orv_core::audit::AuditListener {
    std::mutex gate;
    void on_event(const Json&, std::string_view) override { std::lock_guard lock(gate); }
  };
  auto slow = std::make_shared<Slow>();
  log.add_listener(slow);
  {
    std::unique_lock hold(slow->gate);
    log.info("a.first", {});
    while (true) {  // wait until the writer is inside the listener
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (std::filesystem::exists(day_file(clock.now()))) break;
    }
    for (int i = 0; i < 10; ++i) log.info("a.more", {});
  }
  log.flush();
  auto e = events_of(clock.now());
  std::size_t more = 0;
  std::optional<Json> dropped;
  for (auto& x : e) {
    if (x["event"] == "a.more") ++more;
    if (x["event"] == "log.dropped") dropped = x;
  }
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(more + (*dropped)["detail"]["count"].get<std::size_t>(), 10u);
  EXPECT_EQ((*dropped)["detail"]["from"], dayfile::rfc3339_local(clock.now()));
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lost, (*dropped)["detail"]["count"].get<std::size_t>());
}

TEST(LogConfig, ReadsTheSettingsSection) {
  auto c = logger::LogConfig::from_section(Json{{"enabled", false},
                                                 {"level", "detailed"},
                                                 {"retentionDays", 0},
                                                 {"dir", "/var/log/x"},
                                                 {"hashChain", true},
                                                 {"chainMode", "sha256"},
                                                 {"anchorEvery", 7},
                                                 {"anchorDir", "/mnt/anchors"}});
  EXPECT_FALSE(c.enabled);
  EXPECT_TRUE(c.detailed);
  EXPECT_EQ(c.retention_days, 0u);
  EXPECT_EQ(c.dir, "/var/log/x");
  EXPECT_EQ(c.chain_mode, chain::Mode::Sha256);
  EXPECT_EQ(c.anchor_every, 7u);
  EXPECT_EQ(c.anchor_dir, "/mnt/anchors");
  auto d = logger::LogConfig::from_section(Json{{"level", "Detailed"}, {"retentionDays", -1}});
  EXPECT_FALSE(d.detailed);
  EXPECT_EQ(d.retention_days, 90u);
  EXPECT_EQ(d.chain_mode, chain::Mode::Hmac);
}

}  // namespace
}  // namespace orv_log
