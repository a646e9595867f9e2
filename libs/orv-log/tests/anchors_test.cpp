/*
 * Tests the check of a log against copies kept elsewhere: an anchor file and a syslog receiver's
 * copy. The fixture writes a log of ten lines, closes the logger and builds the syslog copy from
 * the finished day file. The tests then check the log untouched, then edited, shortened and
 * deleted, and last against a file whose members have the wrong types.
 */
#include "orv_log/anchors.hpp"

#include <gtest/gtest.h>

#include "orv_log/logger.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

class AnchorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = std::make_shared<key::LogKeyStore>(tmp.path(), std::make_shared<testing::MemorySealer>());
    logger::LogConfig cfg;
    cfg.anchor_every = 3;
    cfg.anchor_dir = tmp.path() / "anchors";
    {
      // The inner scope destroys the logger before its files are read below.
      logger::AuditLogger log(logs(), "u", "host/1", keys);
      log.configure(cfg);
      for (int i = 0; i < 9; ++i) log.info("t.n", orv_core::audit::detail(orv_core::Json{{"i", i}}));
      log.checkpoint();  // line 10, anchored too
    }
    anchor_file = cfg.anchor_dir / anchors::anchor_file_name("host/1");
    day = dayfile::list(logs())[0];
    lines = testing::read_lines(day.path);
    // A syslog receiver's copy: its own prefix, then the audit line.
    std::vector<std::string> copy;
    for (const auto& l : lines) copy.push_back("Mar  1 12:00:00 host varnhelm[42]: " + l);
    // This line ends in JSON but is no audit event, so the check must not count it as a copy.
    copy.push_back("Mar  1 12:00:01 host other: not an audit line {\"x\":1}");
    testing::write_lines(copy_file(), copy);
  }
  std::filesystem::path logs() const { return tmp.path() / "logs"; }
  std::filesystem::path copy_file() const { return tmp.path() / "syslog-copy.log"; }

  testing::TempDir tmp;
  std::shared_ptr<key::LogKeyStore> keys;
  std::filesystem::path anchor_file;
  dayfile::DayFile day;
  std::vector<std::string> lines;
};

TEST_F(AnchorsTest, FileNameKeepsOnlySafeCharacters) {
  EXPECT_EQ(anchors::anchor_file_name("ws-01.corp"), "anchors-ws-01.corp.jsonl");
  // The slash in "host/1" would otherwise name a directory.
  EXPECT_EQ(anchor_file.filename(), "anchors-host_1.jsonl");
  EXPECT_EQ(anchors::anchor_file_name(std::nullopt), "anchors.jsonl");
}

TEST_F(AnchorsTest, AnUntouchedLogMatchesItsAnchorsAndSyslogCopy) {
  auto r = anchors::check_anchors(logs(), {anchor_file, copy_file()}, keys.get());
  EXPECT_TRUE(r.ok);
  // Four anchors, and ten audit lines in the syslog copy.
  EXPECT_EQ(r.checked, 4u + 10u);
  EXPECT_EQ(r.matched, r.checked);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].anchors, 4u);
  EXPECT_EQ(r.files[1].copies, 10u);
  auto j = anchors::to_json(r);
  EXPECT_EQ(j["files"][1]["file"], "syslog-copy.log");
  EXPECT_EQ(j["problems"].size(), 0u);
}

TEST_F(AnchorsTest, FindsChangedAndRemovedLines) {
  // Someone cuts the day to its first five lines and edits the third one
  // (keeping its old chain value): the copies kept elsewhere disagree.
  std::vector<std::string> cut(lines.begin(), lines.begin() + 5);
  cut[2].replace(cut[2].find("\"i\":2"), 5, "\"i\":7");
  testing::write_lines(day.path, cut);
  auto r = anchors::check_anchors(logs(), {anchor_file, copy_file(), tmp.path() / "absent.log"}, keys.get());
  EXPECT_FALSE(r.ok);
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& p : r.problems) got.emplace_back(p.kind, p.seq);
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"changed", 3}, {"missing", 6}, {"missing", 9}, {"missing", 10},                   // anchors
      {"changed", 3}, {"missing", 6}, {"missing", 7}, {"missing", 8}, {"missing", 9}, {"missing", 10},  // copy
      {"unreadable", 0}};
  EXPECT_EQ(got, expected);
  // Index 4 is the first problem from the syslog copy, after the four from the anchor file.
  EXPECT_EQ(r.problems[4].line, 3u);
  EXPECT_EQ(r.problems[4].file, "syslog-copy.log");
  EXPECT_FALSE(r.problems[0].message.empty());

  std::filesystem::remove(day.path);
  auto gone = anchors::check_anchors(logs(), {anchor_file}, keys.get());
  // With the day file gone, each of the four anchors is a problem of its own.
  ASSERT_EQ(gone.problems.size(), 4u);
  EXPECT_EQ(gone.problems[0].kind, "dayMissing");
}

TEST_F(AnchorsTest, MembersOfTheWrongTypeAreProblemsNotFailures) {
  // An anchor file comes from elsewhere: a member of another type counts as
  // missing, so the line names no day of ours.
  const std::filesystem::path odd = tmp.path() / "odd.jsonl";
  // Five lines give four problems. The last line names a day that exists, so its unusable hash is
  // reported as a change and not as a missing day.
  testing::write_lines(odd, {R"({"type":1,"seq":1})",
                             R"({"type":"anchor","seq":1,"day":5,"hash":"x"})",
                             R"({"seq":1,"event":0,"ts":[]})",
                             R"({"seq":1,"event":"log.checkpoint","ts":"2025","detail":{"day":false}})",
                             R"({"type":"anchor","seq":1,"day":")" + day.day + R"(","hash":{}})"});
  anchors::AnchorReport r;
  ASSERT_NO_THROW(r = anchors::check_anchors(logs(), {odd}, keys.get()));
  std::vector<std::string> kinds;
  for (const auto& p : r.problems) kinds.push_back(p.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"dayMissing", "dayMissing", "dayMissing", "changed"}));
}

}  // namespace
}  // namespace orv_log
