/*
 * Checks how a channel document is parsed and verified, how a release is picked from it, and how
 * accepted publication times are kept on disk. Parsing tests start from one valid JSON value and
 * alter it, so that a refusal can be put down to the alteration. Selection tests skip the parser,
 * build the parsed struct directly and pass a fixed bucket. The record tests each work in their
 * own scratch folder, and within one test the order of the stored times matters.
 */
#include "orv_update/channel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include "orv_i18n/message.hpp"
#include "signing.hpp"
#include "test_support/scratch.hpp"

namespace orv_update::channel {
namespace {

using testing::Signer;

// The default rollout of 100 lies above the highest bucket, 99. The parser accepts an empty object
// as the manifest, so tests of other members need not fill one in.
Json release(const std::string& version, int rollout = 100) {
  return Json{{"version", version}, {"rollout", rollout}, {"manifest", Json::object()}};
}

// The channel and kid equal the arguments that what_of passes to the parser. An unchanged document
// therefore gives "<ok>", and a case has to break just one member.
Json channel_doc() {
  return Json{{"schema", 1}, {"product", "Varnhelm"}, {"channel", "stable"}, {"kid", "k1"},
              {"published", "2026-01-02T03:04:05Z"}, {"releases", Json::array({release("1.2.0")})}};
}

class ChannelTest : public ::testing::Test {
 protected:
  // what_of cuts the reason out of the English sentence. In another language the prefix would not
  // match and whole messages would be compared with the short reasons.
  void SetUp() override { orv_i18n::set_language("en"); }

  // The "what" of a refusal, "<channel>" for the other-channel refusal.
  std::string what_of(const Json& doc) {
    // The document is turned into text first, so a case such as 1.0 against 1 reaches the parser
    // as it would stand in a real file.
    auto r = parse_channel_file(doc.dump(), "stable", "k1");
    if (r) return "<ok>";
    // The refusal for another channel has its own kind, so it is sorted out before the check that
    // expects "schema".
    if (r.error().kind == "channel") return "<channel>";
    EXPECT_EQ(r.error().kind, "schema");
    const std::string prefix = "The update channel information is not valid (";
    const auto& m = r.error().message;
    // The 2 drops the two characters that close the sentence after the reason. A message without
    // the prefix is returned whole, so the failed comparison shows it in full.
    return m.starts_with(prefix) ? m.substr(prefix.size(), m.size() - prefix.size() - 2) : m;
  }
};

// Each row names a change and the reason it must give. Limits are tested on both sides: 200 and
// 201 blocked versions, 50 and 51 releases.
TEST_F(ChannelTest, MembersAreCheckedWithTheirWhat) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string what;
  };
  // Versions run from 1.0.1 to 1.0.n without repeats, so 51 entries are refused for their number
  // and not as duplicates.
  const auto releases = [](int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(release("1.0." + std::to_string(i + 1)));
    return a;
  };
  // Gives 0.0.0 up to 0.0.(n-1), each of them a valid version, so only the length of the list can
  // be at fault.
  const auto blocked = [](int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back("0.0." + std::to_string(i));
    return a;
  };
  // Numbers are judged by value: 1.0 passes as schema 1 and 50.0 as a rollout, while 50.5 does
  // not. A null minVersion is accepted, and a missing channel is refused in the same way as a
  // different one. Versions that differ only in build metadata, 1.2.0 and 1.2.0+b, do not count as
  // duplicates.
  const Case cases[] = {
      {"schema 1.0", [](Json& d) { d["schema"] = 1.0; }, "<ok>"},
      {"schema text", [](Json& d) { d["schema"] = "1"; }, "schema"},
      {"schema 2", [](Json& d) { d["schema"] = 2; }, "schema"},
      {"former product", [](Json& d) { d["product"] = "Ornivale"; }, "product"},
      {"other channel", [](Json& d) { d["channel"] = "beta"; }, "<channel>"},
      {"no channel", [](Json& d) { d.erase("channel"); }, "<channel>"},
      {"other kid", [](Json& d) { d["kid"] = "k2"; }, "kid"},
      {"offset", [](Json& d) { d["published"] = "2026-01-02T03:04:05+09:00"; }, "published"},
      {"min v", [](Json& d) { d["minVersion"] = "v1.0.0"; }, "minVersion"},
      {"min null", [](Json& d) { d["minVersion"] = nullptr; }, "<ok>"},
      {"blocked 200", [&](Json& d) { d["blocked"] = blocked(200); }, "<ok>"},
      {"blocked 201", [&](Json& d) { d["blocked"] = blocked(201); }, "blocked"},
      {"blocked v", [](Json& d) { d["blocked"] = Json::array({"v1.0.0"}); }, "blocked"},
      {"blocked text", [](Json& d) { d["blocked"] = "1.0.0"; }, "blocked"},
      {"no releases", [](Json& d) { d.erase("releases"); }, "releases"},
      {"empty releases", [](Json& d) { d["releases"] = Json::array(); }, "<ok>"},
      {"50 releases", [&](Json& d) { d["releases"] = releases(50); }, "<ok>"},
      {"51 releases", [&](Json& d) { d["releases"] = releases(51); }, "releases"},
      {"text release", [](Json& d) { d["releases"][0] = "1.2.0"; }, "releases entry"},
      {"v release", [](Json& d) { d["releases"][0]["version"] = "v1.2.0"; }, "release version"},
      {"duplicate", [](Json& d) { d["releases"].push_back(release("1.2.0")); }, "duplicate version"},
      {"build metadata differs", [](Json& d) { d["releases"].push_back(release("1.2.0+b")); }, "<ok>"},
      {"rollout 50.0", [](Json& d) { d["releases"][0]["rollout"] = 50.0; }, "<ok>"},
      {"rollout 50.5", [](Json& d) { d["releases"][0]["rollout"] = 50.5; }, "rollout"},
      {"rollout -1", [](Json& d) { d["releases"][0]["rollout"] = -1; }, "rollout"},
      {"rollout 101", [](Json& d) { d["releases"][0]["rollout"] = 101; }, "rollout"},
      {"notes number", [](Json& d) { d["releases"][0]["notes"] = 5; }, "notes"},
      {"no manifest", [](Json& d) { d["releases"][0].erase("manifest"); }, "manifest"},
  };
  for (const auto& c : cases) {
    // A fresh document for each row keeps one change from carrying over into the next.
    Json d = channel_doc();
    c.change(d);
    EXPECT_EQ(what_of(d), c.what) << c.name;
  }
  // The table can only alter members of an object, so a top level that is not an object is checked
  // on its own.
  EXPECT_EQ(what_of(Json::array()), "format");
}

// Notes that are too long or too many are trimmed and the document stays valid; only a wrong type,
// as in the table above, refuses it.
TEST_F(ChannelTest, NotesAreCutAndChosenByLanguage) {
  Json d = channel_doc();
  d["releases"][0]["notes"] = std::string(25000, 'n');
  Json i18n = Json::object();
  // Makes nine languages, l0 to l8, one more than the eight that are looked at.
  for (int i = 0; i < 9; ++i) i18n["l" + std::to_string(i)] = "notes " + std::to_string(i);
  i18n["l1"] = "";
  d["releases"][0]["notesI18n"] = i18n;
  auto f = parse_channel_file(d.dump(), "stable", "k1");
  ASSERT_TRUE(f);
  // This reference points into f, so it must not be used after f is assigned again further down.
  const auto& r = f->releases[0];
  EXPECT_EQ(r.notes.size(), 20000u);
  EXPECT_EQ(r.notes_i18n.size(), 7u);  // l0, l2..l7: the ninth is not looked at, l1 is empty
  EXPECT_FALSE(r.notes_i18n.contains("l8"));
  EXPECT_EQ(r.notes_for("l3"), "notes 3");
  // A language without an entry of its own falls back to the general notes.
  EXPECT_EQ(r.notes_for("l1"), r.notes);
  // The two names are 17 and 16 characters long, one on each side of the limit, and one entry is
  // left.
  d["releases"][0]["notesI18n"] = Json{{std::string(17, 'x'), "long name"}, {std::string(16, 'y'), "ok"}};
  f = parse_channel_file(d.dump(), "stable", "k1");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->releases[0].notes_i18n.size(), 1u);
}

TEST(Rfc3339, Table) {
  struct Case {
    const char* text;
    // An optional is needed because -1 is a valid result, one second before 1970, and could not
    // mark a failure.
    std::optional<std::int64_t> at;
  };
  // Lower-case t and z are accepted and a fraction is dropped, so 00:00:00.5 gives the whole
  // second. A zero offset of either sign counts as UTC; +09:00 is refused. 2000 has a 29 February
  // because it is divisible by 400, and 2100 has none. Second 60 is refused too, so a leap second
  // cannot be expressed.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29t00:00:00.5z", 1709164800},
      {"2026-01-02T03:04:05+00:00", 1767323045},
      {"2026-01-02T03:04:05-00:00", 1767323045},
      {"1969-12-31T23:59:59Z", -1},
      {"2026-01-02T03:04:05+09:00", std::nullopt},
      {"2026-01-02T03:04Z", std::nullopt},
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:60Z", std::nullopt},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_utc(c.text), c.at) << c.text;
}

// Builds the struct without the parser, so nothing checks the version texts. The order of the list
// is kept, since tests name the chosen release by its index.
ChannelFile file_of(std::vector<std::pair<std::string, std::uint32_t>> releases, std::string channel = "stable",
                    std::optional<std::string> min = std::nullopt, std::vector<std::string> blocked = {}) {
  ChannelFile f;
  f.channel = std::move(channel);
  f.min_version = std::move(min);
  f.blocked = std::move(blocked);
  for (auto& [v, r] : releases) f.releases.push_back(ChannelRelease{v, r, "", {}, Json::object()});
  return f;
}

TEST(SelectUpdate, Table) {
  // Puts the installation in bucket 80 whatever the version. A release is offered when its rollout
  // is above the bucket: 81 is, 80 is not.
  const auto bucket80 = [](std::string_view) { return 80u; };
  struct Case {
    const char* name;
    ChannelFile file;
    const char* running;
    // The index into the file's releases, not a rank by version; empty when nothing is offered.
    std::optional<std::size_t> chosen;
    bool must;
  };
  // In "highest eligible" 1.3.0 wins, which is index 1. Running 1.0.0 below a minimum of 1.1.0
  // makes the update a must, so a rollout of 30 no longer holds back bucket 80 and 1.2.0 is
  // chosen; a rollout of 0 still holds the release back, leaving a must with nothing chosen. A
  // running version that cannot be parsed takes any release, here 0.0.1, but is not forced by the
  // minimum. Build metadata does not rank, so the first of 1.1.0+a and 1.1.0+b stays.
  const Case cases[] = {
      {"highest eligible", file_of({{"1.1.0", 100}, {"1.3.0", 100}, {"1.2.0", 100}}), "1.0.0", 1, false},
      {"rollout above bucket", file_of({{"1.1.0", 81}}), "1.0.0", 0, false},
      {"rollout at bucket", file_of({{"1.1.0", 80}}), "1.0.0", std::nullopt, false},
      {"not newer", file_of({{"1.0.0", 100}, {"0.9.0", 100}}), "1.0.0", std::nullopt, false},
      {"pre-release on stable", file_of({{"2.0.0-rc.1", 100}}), "1.0.0", std::nullopt, false},
      {"pre-release on beta", file_of({{"2.0.0-rc.1", 100}}, "beta"), "1.0.0", 0, false},
      {"must update ignores bucket", file_of({{"1.1.0", 30}, {"1.2.0", 30}}, "stable", "1.1.0"), "1.0.0", 1, true},
      {"must update, rollout 0", file_of({{"1.1.0", 0}}, "stable", "1.1.0"), "1.0.0", std::nullopt, true},
      {"blocked running", file_of({{"1.1.0", 100}}, "stable", std::nullopt, {"1.0.0"}), "1.0.0", 0, true},
      {"blocked release", file_of({{"1.1.0", 100}}, "stable", std::nullopt, {"1.1.0"}), "1.0.0", std::nullopt, false},
      {"unparsable running", file_of({{"0.0.1", 100}}, "stable", "1.0.0"), "dev", 0, false},
      {"equal versions keep the first", file_of({{"1.1.0+a", 100}, {"1.1.0+b", 100}}), "1.0.0", 0, false},
  };
  for (const auto& c : cases) {
    const auto choice = select_update(c.file, c.running, bucket80);
    EXPECT_EQ(choice.chosen, c.chosen) << c.name;
    EXPECT_EQ(choice.must_update, c.must) << c.name;
  }
}

TEST(RolloutBucket, StableAndSpread) {
  EXPECT_EQ(rollout_bucket("", "1.0.0"), 99u);
  EXPECT_EQ(rollout_bucket("install-a", "1.0.0"), rollout_bucket("install-a", "1.0.0"));
  // SHA-256("varnhelm-rollout-v1\nid-1\n1.2.3"), its first eight bytes big-endian, modulo 100.
  EXPECT_EQ(rollout_bucket("id-1", "1.2.3"), 79u);
  // The version is part of the hash input, so the same installation moves from bucket 79 to 25 and
  // is not late for each release.
  EXPECT_EQ(rollout_bucket("id-1", "1.2.4"), 25u);
  std::set<std::uint32_t> seen;
  // With 400 ids over 100 buckets, about two buckets are expected to stay empty, so more than 90
  // leaves ample room. The ids are fixed, so the result is the same on each run.
  for (int i = 0; i < 400; ++i) seen.insert(rollout_bucket("install-" + std::to_string(i), "1.0.0"));
  EXPECT_GT(seen.size(), 90u);
  // The set is sorted, so its last element is the highest bucket seen.
  EXPECT_LE(*seen.rbegin(), 99u);
}

TEST(AntiRollback, StoresOnlyNewerTimes) {
  test_support::ScratchDir dir("orv-update-state");
  // Trailing slashes are dropped from the address, so both spellings of one feed share a single
  // record.
  const auto key = feed_key("stable", "https://f.example/updates//");
  EXPECT_EQ(key, "stable|https://f.example/updates");
  EXPECT_FALSE(last_accepted(dir.path(), key));
  remember_accepted(dir.path(), key, "t100", 100);
  EXPECT_EQ(last_accepted(dir.path(), key), 100);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "update-state.json").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: reading and writing for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(test_support::read_file(dir / "update-state.json")).begin().key(), "feeds");

  // Only a strictly later time replaces the record. The differing texts show which call wrote
  // last: neither the equal 100 nor the older 99 may leave its text.
  remember_accepted(dir.path(), key, "t100 again", 100);
  remember_accepted(dir.path(), key, "t99", 99);
  EXPECT_EQ(Json::parse(test_support::read_file(dir / "update-state.json"))["feeds"][key]["published"], "t100");
  // Time 5 is far below 100 and is still stored, because times are compared within one feed. The
  // next write, for the first feed, must keep this entry.
  remember_accepted(dir.path(), "beta|x", "other", 5);
  remember_accepted(dir.path(), key, "t101", 101);
  const auto doc = Json::parse(test_support::read_file(dir / "update-state.json"));
  EXPECT_EQ(doc["feeds"][key]["published"], "t101");
  EXPECT_EQ(doc["feeds"]["beta|x"]["at"], 5);
  EXPECT_EQ(doc["version"], 1);
}

TEST(AntiRollback, ABrokenRecordReadsAsNothing) {
  test_support::ScratchDir dir("orv-update-state");
  // In turn: cut-off JSON, a list at the top, a list where the feeds object belongs, a fractional
  // time, and a time one above the largest signed 64-bit value, which must not wrap into a
  // negative number.
  for (const char* text : {"{", "[]", R"({"feeds":[]})", R"({"feeds":{"k":{"at":1.5}}})",
                           R"({"feeds":{"k":{"at":9223372036854775808}}})"}) {
    test_support::write_file(dir / "update-state.json", text);
    EXPECT_FALSE(last_accepted(dir.path(), "k")) << text;
  }
  // Writing replaces the unusable feeds member but keeps members it does not know, here "other".
  test_support::write_file(dir / "update-state.json", R"({"other":true,"feeds":[]})");
  remember_accepted(dir.path(), "k", "p", 7);
  const auto doc = Json::parse(test_support::read_file(dir / "update-state.json"));
  EXPECT_EQ(doc["other"], true);
  EXPECT_EQ(doc["feeds"]["k"]["at"], 7);
}

TEST_F(ChannelTest, VerifiedFileMustBeSignedByAKeyForItsChannel) {
  Signer stable_key;
  Signer dev_key;
  // The first key is bound to two channels. The dev key names none and is marked by the false, so
  // it counts only when the caller passes true to verify_channel_file.
  const std::vector<keys::UpdateKey> list{stable_key.key("k1", {"stable", "beta"}), dev_key.key("dev", {}, false)};
  // The signature covers the exact bytes, so the same string, indentation included, goes to both
  // signing and verification.
  const std::string bytes = channel_doc().dump(2);
  auto ok = verify_channel_file(bytes, stable_key.sign(bytes), list, false, "stable");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->kid, "k1");
  EXPECT_EQ(ok->published_at, 1767323045);

  // Document, request and signature all agree on "preview", so the refusal can only come from the
  // key's channel list.
  Json preview = channel_doc();
  preview["channel"] = "preview";
  const std::string pbytes = preview.dump();
  EXPECT_EQ(verify_channel_file(pbytes, stable_key.sign(pbytes), list, false, "preview").error().kind, "key-channel");

  // With false the dev key is reported as if it were not in the list at all; with true the same
  // bytes and signature pass.
  Json dev = channel_doc();
  dev["kid"] = "dev";
  const std::string dbytes = dev.dump();
  EXPECT_EQ(verify_channel_file(dbytes, dev_key.sign(dbytes), list, false, "stable").error().kind, "unknown-kid");
  EXPECT_TRUE(verify_channel_file(dbytes, dev_key.sign(dbytes), list, true, "stable"));

  // Turns 1.2.0 into 9.2.0, which is still valid JSON and a valid version, so only the old
  // signature gives the change away.
  std::string tampered = bytes;
  tampered[tampered.find("1.2.0")] = '9';
  EXPECT_EQ(verify_channel_file(tampered, stable_key.sign(bytes), list, false, "stable").error().kind, "signature");
}

}  // namespace
}  // namespace orv_update::channel
