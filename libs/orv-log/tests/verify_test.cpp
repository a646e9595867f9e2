// Tampering with a written day file: each edit must be named at the first
// line it breaks.
#include "orv_log/verify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "orv_core/jsjson.hpp"
#include "orv_log/logger.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

using orv_core::Json;
using Lines = std::vector<std::string>;

class VerifyTest : public ::testing::TestWithParam<chain::Mode> {
 protected:
  void SetUp() override {
    keys = std::make_shared<key::LogKeyStore>(tmp.path(), std::make_shared<testing::MemorySealer>());
    logger::AuditLogger log(tmp.path(), "u", "h", keys);
    logger::LogConfig cfg;
    cfg.chain_mode = GetParam();
    log.configure(cfg);
    for (int i = 1; i <= 8; ++i) log.info("t.line", orv_core::audit::detail(Json{{"i", i}}));
    log.flush();
    auto files = dayfile::list(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    path = files[0].path;
    original = testing::read_lines(path);
    ASSERT_EQ(original.size(), 8u);
  }

  types::ChainVerifyResult run(const std::function<void(Lines&)>& tamper) {
    Lines lines = original;
    tamper(lines);
    testing::write_lines(path, lines);
    return verify::verify(tmp.path(), keys.get());
  }

  // Line `n` (1-based) with its detail changed and, as someone without the
  // log key would do, its hash recomputed in sha256 form.
  std::string reforged(std::size_t n, bool as_sha256) {
    auto obj = *orv_core::json::parse(original[n - 1]);
    obj["detail"]["i"] = 99;
    obj.erase("hash");
    if (as_sha256) {
      obj["chain"] = "sha256";
      obj.erase("kid");
    }
    std::string body = orv_core::jsjson::to_js_compact(obj);
    return chain::seal(body, chain::value(body, chain::Mode::Sha256, {}));
  }

  testing::TempDir tmp;
  std::shared_ptr<key::LogKeyStore> keys;
  std::filesystem::path path;
  Lines original;
};

TEST_P(VerifyTest, AnUntouchedFileVerifies) {
  auto r = run([](Lines&) {});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lines, 8u);
  EXPECT_FALSE(r.first_broken.has_value());
}

TEST_P(VerifyTest, NamesTheFirstBrokenLine) {
  struct Case {
    const char* name;
    std::function<void(Lines&)> tamper;
    std::size_t line;
    const char* reason;
  };
  const Case cases[] = {
      {"edit a value", [](Lines& l) { l[3].replace(l[3].find("\"i\":4"), 5, "\"i\":5"); }, 4, "hash"},
      {"delete a line", [](Lines& l) { l.erase(l.begin() + 3); }, 4, "sequence"},
      {"delete the first line", [](Lines& l) { l.erase(l.begin()); }, 1, "sequence"},
      {"swap two lines", [](Lines& l) { std::swap(l[4], l[5]); }, 5, "sequence"},
      {"cut a line short", [](Lines& l) { l[6].resize(l[6].size() / 2); }, 7, "malformed"},
      {"insert a copy", [](Lines& l) { l.insert(l.begin() + 2, l[1]); }, 3, "sequence"},
  };
  for (const auto& c : cases) {
    auto r = run(c.tamper);
    ASSERT_TRUE(r.first_broken.has_value()) << c.name;
    EXPECT_EQ(r.first_broken->line, c.line) << c.name;
    EXPECT_EQ(r.first_broken->reason, c.reason) << c.name;
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.first_broken->message.empty());
    EXPECT_LE(r.broken, 2u) << c.name;  // the check picks the chain up again
  }
}

TEST_P(VerifyTest, AReforgedLineIsCaught) {
  // Without the key the forger can only write an unkeyed hash: in hmac mode
  // the line then switches mode unannounced; in sha256 mode the hash holds
  // but the next line no longer links to it.
  bool hmac = GetParam() == chain::Mode::Hmac;
  auto r = run([&](Lines& l) { l[2] = reforged(3, hmac); });
  ASSERT_TRUE(r.first_broken.has_value());
  EXPECT_EQ(r.first_broken->line, hmac ? 3u : 4u);
  EXPECT_EQ(r.first_broken->reason, hmac ? "mode" : "prev");
}

INSTANTIATE_TEST_SUITE_P(Modes, VerifyTest, ::testing::Values(chain::Mode::Hmac, chain::Mode::Sha256),
                         [](const auto& p) { return std::string(chain::as_str(p.param)); });

TEST(Verify, HmacLinesNeedTheirKey) {
  testing::TempDir tmp;
  auto keys = std::make_shared<key::LogKeyStore>(tmp.path(), std::make_shared<testing::MemorySealer>());
  {
    logger::AuditLogger log(tmp.path() / "logs", "u", std::nullopt, keys);
    log.info("a.b", {});
    log.flush();
  }
  auto r = verify::verify(tmp.path() / "logs", nullptr);
  ASSERT_TRUE(r.first_broken.has_value());
  EXPECT_EQ(r.first_broken->reason, "unknownKey");
  EXPECT_EQ(r.first_broken->line, 1u);
  EXPECT_TRUE(verify::verify(tmp.path() / "logs", keys.get()).ok);
}

TEST(Verify, ToJsonNamesTheBreak) {
  auto day = verify::verify_day("2025-01-02", "audit-2025-01-02.jsonl", "not json\n", nullptr);
  types::ChainVerifyResult r;
  r.ok = false;
  r.lines = 1;
  r.broken = 1;
  r.first_broken = day.first_broken;
  r.days.push_back(day);
  auto j = types::to_json(r);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["firstBroken"]["line"], 1);
  EXPECT_EQ(j["firstBroken"]["reason"], "malformed");
  EXPECT_EQ(j["firstBroken"]["file"], "audit-2025-01-02.jsonl");
  EXPECT_EQ(j["days"][0]["sealed"], false);
}

}  // namespace
}  // namespace orv_log
