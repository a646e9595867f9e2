// The exact bytes of a day file and its anchor file. Day files written by
// earlier releases must keep verifying, and lines written now must be the
// same bytes those releases wrote, so the fixtures are compared byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <filesystem>

#include "orv_log/anchors.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/verify.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

using orv_core::Json;

const std::filesystem::path kFixtures = std::filesystem::path(VARNHELM_SOURCE_DIR) / "libs/orv-log/tests/fixtures";

// Two fixed keys; the second becomes current through a rotation.
class FixedKeys final : public key::KeySource {
 public:
  FixedKeys() {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      keys_[i].id = i == 0 ? "00000000000000a1" : "00000000000000b2";
      keys_[i].key = secret::WipedBytes(key::kKeyBytes);
      for (std::size_t b = 0; b < key::kKeyBytes; ++b) keys_[i].key.data()[b] = static_cast<std::uint8_t>(0xA1 + i + b);
      keys_[i].created = "2025-03-14T12:00:00.000+00:00";
    }
  }
  std::expected<key::LogKey, std::string> current() override { return keys_[current_]; }
  std::optional<key::LogKey> pending() override {
    if (!pending_) return std::nullopt;
    return keys_[*pending_];
  }
  std::expected<void, std::string> promote(std::string_view id) override {
    if (!pending_ || keys_[*pending_].id != id) return std::unexpected(std::string("not pending"));
    current_ = *pending_;
    pending_.reset();
    return {};
  }
  std::optional<key::LogKey> find(std::string_view id) override {
    for (const auto& k : keys_) {
      if (k.id == id) return k;
    }
    return std::nullopt;
  }
  void rotate() { pending_ = 1; }

 private:
  std::array<key::LogKey, 2> keys_;
  std::size_t current_ = 0;
  std::optional<std::size_t> pending_;
};

// Local time is UTC while the test runs, so that the stamps are the fixture's.
class UtcZone {
 public:
  UtcZone() {
    if (const char* tz = ::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

constexpr std::string_view kDay = "2025-03-14";

// A day that goes through every kind of line: fields of every JSON type and
// escape, a mode change, a key rotation, the chain switched off and on again,
// and a checkpoint, anchored every third line.
void write_day(const std::filesystem::path& logs, const std::filesystem::path& anchors,
               const std::shared_ptr<FixedKeys>& keys) {
  testing::TestClock clock(std::chrono::system_clock::from_time_t(1741953600));  // 12:00 UTC
  logger::LoggerOptions opts;
  opts.clock = clock.fn();
  logger::AuditLogger log(logs, "alice", "ws-01", keys, opts);
  logger::LogConfig cfg;
  cfg.detailed = true;
  cfg.anchor_every = 3;
  cfg.anchor_dir = anchors;
  log.configure(cfg);
  auto tick = [&] { clock.advance(std::chrono::milliseconds(1234)); };

  orv_core::audit::AuditFields f;
  f.conn_id = "c-1";
  f.server = Json{{"id", "s1"}, {"name", "웹 서버"}, {"host", "10.0.0.5"}, {"port", 22}};
  f.user = Json{{"username", "root"}, {"credential", "key"}};
  f.detail = Json{{"b", 1}, {"a", "x"}};
  log.info("ssh.connect", std::move(f));
  tick();
  log.warn("t.text", orv_core::audit::detail(Json{{"quote", "say \"hi\" \\ / tab\tline\nend"},
                                                   {"ctl", std::string("\x01\x1f\x7f", 3)},
                                                   {"emoji", "😀 é"},
                                                   {"sep", "\u2028\u2029"}}));
  tick();
  log.error("t.numbers", orv_core::audit::detail(Json{{"2", "two"},
                                                       {"1", "one"},
                                                       {"z", Json::array({1, -2, 3.5, 1e21, 0.1, nullptr, true, false,
                                                                          Json::object(), Json::array()})},
                                                       {"big", 18446744073709551615ull},
                                                       {"neg", -9223372036854775807ll}}));
  tick();
  log.log(orv_core::audit::Level::Debug, "t.debug", {});
  tick();
  log.info("t.plain", {});
  tick();
  logger::LogConfig sha = cfg;
  sha.chain_mode = chain::Mode::Sha256;
  log.configure(sha);
  log.info("t.sha", orv_core::audit::detail(Json{{"n", 1}}));
  tick();
  log.flush();
  keys->rotate();
  log.configure(cfg);
  log.info("t.rotated", {});
  tick();
  logger::LogConfig off = cfg;
  off.hash_chain = false;
  log.configure(off);
  log.info("t.off", {});
  tick();
  log.configure(cfg);
  log.info("t.on", {});
  tick();
  log.checkpoint();
}

TEST(DayFileFormat, WritesTheFixtureBytes) {
  UtcZone utc;
  testing::TempDir tmp;
  auto keys = std::make_shared<FixedKeys>();
  write_day(tmp.path() / "logs", tmp.path() / "anchors", keys);
  EXPECT_EQ(testing::read_file(tmp.path() / "logs" / dayfile::file_name(kDay)),
            testing::read_file(kFixtures / "audit-2025-03-14.jsonl"));
  EXPECT_EQ(testing::read_file(tmp.path() / "anchors" / "anchors-ws-01.jsonl"),
            testing::read_file(kFixtures / "anchors-ws-01.jsonl"));
}

TEST(DayFileFormat, TheFixtureVerifiesAndMatchesItsAnchors) {
  testing::TempDir tmp;
  std::filesystem::copy_file(kFixtures / "audit-2025-03-14.jsonl", tmp.path() / dayfile::file_name(kDay));
  auto keys = std::make_shared<FixedKeys>();
  auto r = verify::verify(tmp.path(), keys.get());
  EXPECT_TRUE(r.ok) << (r.first_broken ? r.first_broken->reason : "");
  ASSERT_EQ(r.days.size(), 1u);
  EXPECT_EQ(r.unchained, 1u);
  EXPECT_TRUE(r.days[0].sealed);
  EXPECT_EQ(r.days[0].modes, (std::vector<std::string>{"hmac", "sha256"}));
  auto a = anchors::check_anchors(tmp.path(), {kFixtures / "anchors-ws-01.jsonl"}, keys.get());
  EXPECT_TRUE(a.ok);
  EXPECT_GT(a.matched, 0u);
}

}  // namespace
}  // namespace orv_log
