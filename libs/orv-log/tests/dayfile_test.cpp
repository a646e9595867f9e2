/*
 * Tests how day files are named, how days are counted back, and how pruning uses both to pick
 * files.
 */
#include "orv_log/dayfile.hpp"

#include <gtest/gtest.h>

#include "orv_log/retention.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

TEST(DayFile, NamesAndDays) {
  EXPECT_EQ(dayfile::file_name("2025-03-01"), "audit-2025-03-01.jsonl");
  EXPECT_EQ(dayfile::day_of("audit-2025-03-01.jsonl"), "2025-03-01");
  // A day that isn't in the calendar, a one-digit month, and a wrong suffix, prefix or extra
  // ending.
  for (const char* bad : {"audit-2025-02-30.jsonl", "audit-2025-3-01.jsonl", "audit-2025-03-01.json",
                          "x-2025-03-01.jsonl", "audit-2025-03-01.jsonl.tmp"}) {
    EXPECT_FALSE(dayfile::day_of(bad).has_value()) << bad;
  }
  // The day before March 1 depends on the leap year.
  EXPECT_EQ(dayfile::days_before("2025-03-01", 1), "2025-02-28");
  EXPECT_EQ(dayfile::days_before("2024-03-01", 1), "2024-02-29");
  // Ten days back is December 31, and thirty more make December 1.
  EXPECT_EQ(dayfile::days_before("2025-01-10", 40), "2024-12-01");
}

TEST(DayFile, LocalTimeTexts) {
  auto noon = testing::local_noon(2025, 7, 4) + std::chrono::milliseconds(5);
  EXPECT_EQ(dayfile::local_day(noon), "2025-07-04");
  auto ts = dayfile::rfc3339_local(noon);
  EXPECT_EQ(ts.substr(0, 23), "2025-07-04T12:00:00.005");
  // The 23 characters up to the milliseconds are followed by a six-character offset such as
  // +00:00.
  EXPECT_EQ(ts.size(), 29u);
}

TEST(Retention, DeletesOnlyDayFilesOlderThanTheCutOff) {
  testing::TempDir tmp;
  for (const char* n : {"audit-2025-01-30.jsonl", "audit-2025-01-31.jsonl", "audit-2025-03-02.jsonl",
                        "audit-2024-13-01.jsonl", "other.jsonl"}) {
    testing::write_file(tmp.path() / n, "");
  }
  // Zero days turns pruning off.
  EXPECT_EQ(retention::prune(tmp.path(), 0, "2025-03-02"), 0u);
  // The cut-off day itself is kept. The file with month 13 stays too, although its name sorts
  // before the cut-off, because it names no real day.
  EXPECT_EQ(retention::prune(tmp.path(), 30, "2025-03-02"), 1u);  // cut-off 2025-01-31
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "audit-2025-01-30.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "audit-2025-01-31.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "audit-2024-13-01.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "other.jsonl"));
}

}  // namespace
}  // namespace orv_log
