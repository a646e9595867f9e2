// Tampering with a written day file: each edit must be named at the first
// line it breaks.
#include "orv_log/verify.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "orv_core/jsjson.hpp"
#include "orv_log/logger.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

using orv_core::Json;
using Lines = std::vector<std::string>;

// Whether the check must call a line "malformed", worked out with the full
// JSON reader: not one JSON object, a member it reads of the wrong type, a
// chain member without a usable mode or hash, or a "log.chain" record that
// names no sealing.
bool malformed_by_reader(std::string_view line) {
  auto doc = orv_core::json::parse(line);
  if (!doc || !doc->is_object()) return true;
  const Json& obj = *doc;
  // A missing member passes, but one that is null does not, since null is not a string.
  auto text_or_missing = [](const Json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() || it->is_string();
  };
  for (const char* key : {"event", "chain", "kid", "prev"}) {
    if (!text_or_missing(obj, key)) return true;
  }
  // Without a chain member no further rule applies, so an unchained "log.chain" record is not
  // looked at more closely.
  if (!obj.contains("chain")) return false;
  auto mode = chain::parse_mode(obj["chain"].get<std::string>());
  // "none" can be parsed as a mode but is not valid on a chained line. chain::split works on the
  // raw text rather than on the parsed object, and fails when it finds no usable hash.
  if (!mode || *mode == chain::Mode::None || !chain::split(line)) return true;
  if (obj.value("event", std::string()) == "log.chain") {
    auto d = obj.find("detail");
    // The mode is required here while kid may be missing, and "none" is accepted because this
    // record can announce the end of the chain.
    if (d == obj.end() || !d->is_object() || !text_or_missing(*d, "kid")) return true;
    auto m = d->find("mode");
    if (m == d->end() || !m->is_string() || !chain::parse_mode(m->get<std::string>())) return true;
  }
  return false;
}

class VerifyTest : public ::testing::TestWithParam<chain::Mode> {
 protected:
  void SetUp() override {
    keys = std::make_shared<key::LogKeyStore>(tmp.path(), std::make_shared<testing::MemorySealer>());
    logger::AuditLogger log(tmp.path(), "u", "h", keys);
    logger::LogConfig cfg;
    cfg.chain_mode = GetParam();
    log.configure(cfg);
    // The counter makes line n hold "i":n, which the tests use to find and change a value.
    for (int i = 1; i <= 8; ++i) log.info("t.line", orv_core::audit::detail(Json{{"i", i}}));
    log.flush();
    auto files = dayfile::list(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    path = files[0].path;
    original = testing::read_lines(path);
    ASSERT_EQ(original.size(), 8u);
  }

  // Starts from a copy of original every time, so the edits of one case do not carry over into the
  // next. A test that wants another starting point replaces original.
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
    // The hash covers the text without the hash member, so the old one has to go before the body
    // is built; chain::seal then adds the new one. seq and prev stay, so the line still fits
    // behind the one before it.
    obj.erase("hash");
    if (as_sha256) {
      obj["chain"] = "sha256";
      obj.erase("kid");
    }
    // The same text must serve for the hash and for the sealed line; another member order or
    // spacing would give another hash.
    std::string body = orv_core::jsjson::to_js_compact(obj);
    return chain::seal(body, chain::value(body, chain::Mode::Sha256, {}));
  }

  testing::TempDir tmp;
  std::shared_ptr<key::LogKeyStore> keys;
  std::filesystem::path path;
  Lines original;
};

// The baseline for the edits below: run() rewrites the file here too, so a pass shows that
// splitting it into lines and joining them again breaks nothing by itself.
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

TEST_P(VerifyTest, OnlyARepairThatNamesTheCutLineAndContinuesTheChainSetsItAside) {
  // The writer finds line 9 cut and sets it aside with the repair at line 10.
  const std::string cut = original[7].substr(0, original[7].size() / 2);
  testing::write_lines(path, original);
  testing::write_file(path, testing::read_file(path) + cut);
  {
    // A new logger on the same folder meets the unfinished line and writes the repair before its
    // own record.
    logger::AuditLogger log(tmp.path(), "u", "h", keys);
    logger::LogConfig cfg;
    cfg.chain_mode = GetParam();
    log.configure(cfg);
    log.info("t.line", orv_core::audit::detail(Json{{"i", 10}}));
    log.flush();
  }
  original = testing::read_lines(path);
  ASSERT_EQ(original.size(), 11u);
  ASSERT_EQ(orv_core::json::parse(original[9])->at("event"), "log.repair");

  auto r = run([](Lines&) {});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.repaired, 1u);
  // The repair is listed under the line it sets aside, not under its own, and bytes is the length
  // of the cut text without its newline.
  EXPECT_EQ(types::to_json(r)["days"][0]["repairs"], Json::parse(R"([{"line":9,"bytes":)" + std::to_string(cut.size()) + "}]"));

  struct Case {
    const char* name;
    std::function<void(Lines&)> tamper;
    std::size_t line;  // the first broken
    const char* reason;
  };
  // Changing the last character keeps the length, so a matching byte count alone must not be
  // enough. In the second case the repair follows a different cut line, in the third the record it
  // continues from is gone, and in the last a copy of it stands behind garbage in the middle of
  // the chain.
  const Case cases[] = {
      {"change the cut line", [](Lines& l) { l[8].back() = l[8].back() == 'x' ? 'y' : 'x'; }, 9, "malformed"},
      {"cut another line and move the repair", [](Lines& l) { l[7].resize(10); l.erase(l.begin() + 8); }, 8,
       "malformed"},
      {"remove the line before the cut one", [](Lines& l) { l.erase(l.begin() + 7); }, 8, "malformed"},
      {"set a line aside with a copied repair", [](Lines& l) { l[3] = "garbage"; l.insert(l.begin() + 4, l[9]); },
       4, "malformed"},
  };
  for (const auto& c : cases) {
    auto broken = run(c.tamper);
    EXPECT_FALSE(broken.ok) << c.name;
    ASSERT_TRUE(broken.first_broken.has_value()) << c.name;
    EXPECT_EQ(broken.first_broken->line, c.line) << c.name;
    EXPECT_EQ(broken.first_broken->reason, c.reason) << c.name;
  }
}

TEST_P(VerifyTest, DroppingTheChainUnannouncedIsAModeBreak) {
  // Line `n` without its chain members and with its detail changed: what
  // someone would write to slip an edit past the check.
  auto unchained = [&](std::size_t n) {
    auto obj = *orv_core::json::parse(original[n - 1]);
    obj["detail"]["i"] = 99;
    // seq is kept, so the line still fits its place and only the missing chain can be noticed.
    for (const char* k : {"chain", "kid", "prev", "hash"}) obj.erase(k);
    return orv_core::jsjson::to_js_compact(obj);
  };
  struct Case {
    const char* name;
    std::function<void(Lines&)> tamper;
    std::size_t broken;
    std::size_t unchained;
  };
  const Case cases[] = {
      {"one line", [&](Lines& l) { l[4] = unchained(5); }, 1, 1},
      {"the rest of the day", [&](Lines& l) { for (std::size_t n = 5; n <= 8; ++n) l[n - 1] = unchained(n); }, 1, 4},
      {"the last line", [&](Lines& l) { l[7] = unchained(8); }, 1, 1},
  };
  for (const auto& c : cases) {
    auto r = run(c.tamper);
    ASSERT_TRUE(r.first_broken.has_value()) << c.name;
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.first_broken->line, c.name == std::string("the last line") ? 8u : 5u) << c.name;
    EXPECT_EQ(r.first_broken->reason, "mode") << c.name;
    EXPECT_EQ(r.broken, c.broken) << c.name;
    EXPECT_EQ(r.unchained, c.unchained) << c.name;
  }
}

// Cases that only a keyed chain resists: an unkeyed one can be rewritten whole.
class KeyedVerifyTest : public VerifyTest {};

TEST_P(KeyedVerifyTest, OnlyARecordThatIsSealedRightAnnouncesTheEndOfTheChain) {
  // Without the key a forged "log.chain" record can only be sealed unkeyed.
  auto r = run([&](Lines& l) {
    auto obj = *orv_core::json::parse(original[3]);
    obj["event"] = "log.chain";
    obj["detail"] = Json{{"mode", "none"}, {"reason", "settings"}};
    obj["chain"] = "sha256";
    obj.erase("kid");
    obj.erase("hash");
    std::string body = orv_core::jsjson::to_js_compact(obj);
    l[3] = chain::seal(body, chain::value(body, chain::Mode::Sha256, {}));
    for (std::size_t n = 5; n <= 8; ++n) {
      auto next = *orv_core::json::parse(original[n - 1]);
      for (const char* k : {"chain", "kid", "prev", "hash"}) next.erase(k);
      l[n - 1] = orv_core::jsjson::to_js_compact(next);
    }
  });
  ASSERT_TRUE(r.first_broken.has_value());
  EXPECT_EQ(r.first_broken->line, 4u);
  EXPECT_EQ(r.first_broken->reason, "mode");
  EXPECT_EQ(r.broken, 2u);  // the forged record, and the first line it would have let through
}

TEST_P(VerifyTest, AMemberOfTheWrongTypeIsAMalformedLine) {
  // Line 3 with one member replaced by JSON text of another type.
  auto with = [&](const char* key, const char* json, bool as_chain_record) {
    // The stored hash is not renewed, so getting "malformed" as the reason also shows that types
    // are checked before the hash.
    auto obj = *orv_core::json::parse(original[2]);
    // For this check the detail matters only in a "log.chain" record, so the detail cases need
    // this event.
    if (as_chain_record) obj["event"] = "log.chain";
    obj[key] = *orv_core::json::parse(json);
    return orv_core::jsjson::to_js_compact(obj);
  };
  struct Case {
    const char* key;
    const char* json;
    bool as_chain_record;
  };
  const Case cases[] = {
      {"event", "0", false},
      {"event", "null", false},
      {"event", R"({"a":1})", false},
      {"chain", "1", false},
      {"chain", "true", false},
      {"kid", "7", false},
      {"prev", "[]", false},
      {"detail", R"("x")", true},
      {"detail", R"({"mode":1})", true},
      {"detail", R"({"mode":"bogus"})", true},
      {"detail", R"({"reason":"settings"})", true},
      {"detail", R"({"mode":"hmac","kid":{}})", true},
  };
  for (const auto& c : cases) {
    const std::string bad = with(c.key, c.json, c.as_chain_record);
    types::ChainVerifyResult r;
    ASSERT_NO_THROW(r = run([&](Lines& l) { l[2] = bad; })) << bad;
    ASSERT_TRUE(r.first_broken.has_value()) << bad;
    EXPECT_EQ(r.first_broken->file, path.filename().string()) << bad;
    EXPECT_EQ(r.first_broken->line, 3u) << bad;
    EXPECT_EQ(r.first_broken->reason, "malformed") << bad;
    EXPECT_LE(r.broken, 2u) << bad;
    EXPECT_EQ(types::to_json(r)["firstBroken"]["line"], 3) << bad;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, VerifyTest, ::testing::Values(chain::Mode::Hmac, chain::Mode::Sha256),
                         [](const auto& p) { return std::string(chain::as_str(p.param)); });
// gtest binds parameters to a suite by name, so the derived fixture can run with the keyed mode
// alone.
INSTANTIATE_TEST_SUITE_P(Modes, KeyedVerifyTest, ::testing::Values(chain::Mode::Hmac),
                         [](const auto& p) { return std::string(chain::as_str(p.param)); });

TEST(Verify, HmacLinesNeedTheirKey) {
  testing::TempDir tmp;
  auto keys = std::make_shared<key::LogKeyStore>(tmp.path(), std::make_shared<testing::MemorySealer>());
  {
    logger::AuditLogger log(tmp.path() / "logs", "u", std::nullopt, keys);
    log.info("a.b", {});
    log.flush();
  }
  // The same file is checked first without and then with the key store, so the key alone makes the
  // difference. A line that cannot be judged for lack of a key is "unknownKey", not "hash".
  auto r = verify::verify(tmp.path() / "logs", nullptr);
  ASSERT_TRUE(r.first_broken.has_value());
  EXPECT_EQ(r.first_broken->reason, "unknownKey");
  EXPECT_EQ(r.first_broken->line, 1u);
  EXPECT_TRUE(verify::verify(tmp.path() / "logs", keys.get()).ok);
}

TEST(Verify, EveryLineIsReadAsTheJsonReaderReadsIt) {
  // Lines of a day with every kind of record, edited at random (fixed seed)
  // with JSON's own pieces: the check must never throw, and must call a line
  // malformed exactly when the full reader would.
  const auto seeds = testing::read_lines(std::filesystem::path(VARNHELM_SOURCE_DIR) /
                                         "libs/orv-log/tests/fixtures/audit-2025-03-14.jsonl");
  ASSERT_FALSE(seeds.empty());
  // The long run of brackets goes past the nesting limit of 128, and the last entry needs the
  // count-and-character form because a "\0" literal would become an empty string. No piece holds a
  // newline, so an edited line stays one line.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", "\"", ":", ",", "\\", "\\u", "\\u00e9", "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\x",
      "0", "1", "-", ".", "e", "+", "01", "1e400", "18446744073709551616", "true", "nul", "null", " ", "\t",
      "\x01", "\x7f", "é", "😀", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "\xe0\x80", "\xff",
      "\xef\xbb\xbf", "\"chain\":1,", "\"event\":null,", "\"seq\":1.0,", "\"detail\":{\"mode\":\"none\"},",
      "\"event\":\"log.chain\",", "\"\\u0065vent\":0,", std::string(130, '['), std::string(1, '\0')};
  // mt19937 gives the same numbers on every platform, but the standard distributions need not,
  // hence the plain remainder below. n must not be zero: seeds is checked above, and the edit loop
  // stops once a line is empty.
  std::mt19937 rng(20250314);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t malformed = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string line = seeds[pick(seeds.size())];
    for (std::size_t e = 1 + pick(3); e > 0 && !line.empty(); --e) {
      const std::size_t at = pick(line.size());
      switch (pick(4)) {
        case 0:
          line.insert(at, pieces[pick(pieces.size())]);
          break;
        case 1:
          line.replace(at, 1 + pick(4), pieces[pick(pieces.size())]);
          break;
        case 2:
          line.erase(at, 1 + pick(8));
          break;
        default:
          line.resize(at);
          break;
      }
    }
    types::DayVerify day;
    // No key store is given, so well-formed lines may still break for other reasons; only
    // "malformed" is compared. It has to win over those reasons, or the two sides would disagree.
    ASSERT_NO_THROW(day = verify::verify_day("2025-03-14", "audit-2025-03-14.jsonl", line + "\n", nullptr))
        << line;
    const bool called = day.first_broken && day.first_broken->reason == "malformed";
    ASSERT_EQ(called, malformed_by_reader(line)) << line;
    malformed += called;
  }
  // Both outcomes are exercised.
  EXPECT_GT(malformed, 400u);
  EXPECT_LT(malformed, 3900u);
}

TEST(Verify, ReadsLinesAsStrictJson) {
  auto nested = [](std::size_t depth) {
    return R"({"seq":1,"detail":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const std::pair<std::string, bool> cases[] = {
      {R"({"seq":1,"event":"a"})", false},
      {R"( {"seq":1} )", false},
      {nested(127), false},  // 128 containers with the line itself
      {nested(128), true},
      {"\xef\xbb\xbf{\"seq\":1}", true},
      {R"({"seq":1,})", true},
      {R"({"seq":01})", true},
      {R"({"seq":1}{})", true},
      {R"({"seq":1,"event":"\ud83d\ude00"})", false},
      {R"({"seq":1,"event":"\ud83d"})", true},
      {R"({"seq":1,"event":"\u0065"})", false},
      {R"({"seq":1,"\u0065vent":0})", true},  // an escaped name is the same member
      {"{\"seq\":1,\"event\":\"\xed\xa0\x80\"}", true},
      {"{\"seq\":1,\"event\":\"\x1f\"}", true},
      {R"([{"seq":1}])", true},
      {R"({"event":"b","event":0})", true},  // the last of a repeated member counts
      {R"({"event":0,"event":"b"})", false},
  };
  for (const auto& [line, malformed] : cases) {
    // Checks the reference first, so a failure tells whether malformed_by_reader or verify_day is
    // off; the random test above relies on the former.
    ASSERT_EQ(malformed_by_reader(line), malformed) << line;
    auto day = verify::verify_day("2025-03-14", "audit-2025-03-14.jsonl", line, nullptr);
    EXPECT_EQ(day.first_broken && day.first_broken->reason == "malformed", malformed) << line;
  }
}

TEST(Verify, NamesTheGapsOfDroppedRecordsAlsoOfOlderFiles) {
  const std::string text =
      R"({"ts":"t1","level":"warn","event":"log.dropped","detail":{"count":2},"seq":1})" "\n"
      R"({"ts":"t2","level":"info","event":"a.b","seq":2})" "\n"
      R"({"ts":"t3","level":"warn","event":"log.dropped","detail":{"count":3,"from":"t0","to":"t2"},"seq":3})" "\n"
      R"({"ts":"t4","level":"warn","event":"log.dropped","detail":{"count":4},"seq":9})" "\n";
  auto day = verify::verify_day("2025-01-02", "audit-2025-01-02.jsonl", text, nullptr);
  EXPECT_EQ(day.broken, 1u);  // the last one is out of sequence: not a gap the log vouches for
  EXPECT_EQ(types::to_json(day)["gaps"],
            Json::parse(R"([{"line":1,"count":2,"from":null,"to":null},{"line":3,"count":3,"from":"t0","to":"t2"}])"));
  EXPECT_EQ(types::to_json(day)["repairs"], Json::array());
}

TEST(Verify, ToJsonNamesTheBreak) {
  auto day = verify::verify_day("2025-01-02", "audit-2025-01-02.jsonl", "not json\n", nullptr);
  // Only the day comes from the check; the totals are filled in by hand to test the JSON form
  // alone.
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
