/*
 * Checks how two listings of one folder are merged into rows with a status, a list of subfolders
 * to walk next and a list of skipped names. No disk or server is involved: the tests build
 * RawEntry lists by hand, send them through merge and compare the rows, often as short strings
 * from rows_of. The last test checks the glob matcher behind the ignore patterns on its own.
 */
#include "orv_sftp/compare/merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace orv_sftp::compare;

// mtime is in milliseconds, whereas the tolerance given to merge is in seconds.
RawEntry file(std::string name, std::uint64_t size = 1, double mtime = 0) {
  return RawEntry{std::move(name), size, mtime, FileKind::File};
}
RawEntry dir(std::string name, std::uint64_t size = 0, double mtime = 0) {
  return RawEntry{std::move(name), size, mtime, FileKind::Dir};
}

// By default names pair only when spelled alike, nothing is ignored and times are not compared, so
// tolerance matters only once compare_mtime is true. The prefix is the folder's path below the
// root; it is put before each name and also takes part in ignore matching.
DirMerge merge(const std::vector<RawEntry>& left, const std::vector<RawEntry>& right,
               CaseMode mode = CaseMode::None, std::vector<std::string> ignore = {},
               std::string_view prefix = "", bool compare_mtime = false, double tolerance = 2) {
  return merge_dir_fold(prefix, left, right, compare_mtime, tolerance, IgnoreMatcher::from(ignore), mode);
}

// Joins path and status with a colon, so a file named "c:" appears as "c::rightOnly".
std::vector<std::string> rows_of(const DirMerge& m) {
  std::vector<std::string> out;
  for (const auto& item : m.items) out.push_back(item.rel_path + ":" + std::string(name_of(item.status)));
  return out;
}

TEST(CompareMerge, PairsNamesInListingOrder) {
  const DirMerge m = merge({file("a"), file("b")}, {file("b"), file("c")});
  EXPECT_EQ(rows_of(m), (std::vector<std::string>{"a:leftOnly", "b:same", "c:rightOnly"}));
  // Counts entries read on both sides, 2 + 2, not the three rows they make.
  EXPECT_EQ(m.scanned, 4u);
  EXPECT_TRUE(m.items[0].left && !m.items[0].right);
  EXPECT_TRUE(m.items[1].left && m.items[1].right);
  EXPECT_TRUE(!m.items[2].left && m.items[2].right);
  // size_differs is an optional, so this checks that it is unset, not that it holds false.
  EXPECT_FALSE(m.items[1].size_differs);
}

TEST(CompareMerge, DuplicatesKeepFirstPositionAndLastFacts) {
  // The second "x" replaces the size 1 with 7 but stays in the first slot, before "y". It still
  // counts as scanned, hence 3.
  const DirMerge m = merge({file("x", 1), file("y"), file("x", 7)}, {});
  EXPECT_EQ(rows_of(m), (std::vector<std::string>{"x:leftOnly", "y:leftOnly"}));
  EXPECT_EQ(m.items[0].left->size, 7u);
  EXPECT_EQ(m.scanned, 3u);
}

TEST(CompareMerge, UnusableNamesAreSkippedLeftFirst) {
  // The length is given because a string built from the bare literal would end at the NUL.
  const std::string nul("a\0b", 3);
  const DirMerge m = merge({file("."), file("ok"), file(".."), file("")},
                           {file("a/b"), file(nul), file("..."), file("a\\b"), file("c:"), file(" d ")});
  // Names that are empty, "." or "..", or hold a slash or a NUL cannot be one path component.
  // "..." is an ordinary name, and so are those with backslashes, colons or outer blanks.
  EXPECT_EQ(m.skipped, (std::vector<std::string>{".", "..", "", "a/b", nul}));
  EXPECT_EQ(rows_of(m), (std::vector<std::string>{"ok:leftOnly", "...:rightOnly", "a\\b:rightOnly",
                                                  "c::rightOnly", " d :rightOnly"}));
  // 4 + 6 entries: skipped names count as scanned too.
  EXPECT_EQ(m.scanned, 10u);
}

TEST(CompareMerge, CasePairsFollowTheCaseMode) {
  EXPECT_EQ(rows_of(merge({file("Readme")}, {file("README")})),
            (std::vector<std::string>{"Readme:leftOnly", "README:rightOnly"}));

  // The row takes the spelling of the side that the mode does not name: Right gives the left
  // "Readme", Left gives "README". Both uses the left spelling.
  const DirMerge right = merge({file("Readme")}, {file("README")}, CaseMode::Right);
  ASSERT_EQ(right.items.size(), 1u);
  EXPECT_EQ(right.items[0].rel_path, "Readme");
  // Both spellings are kept, since the row's path can show only one of them.
  ASSERT_TRUE(right.items[0].case_names);
  EXPECT_EQ(right.items[0].case_names->left, "Readme");
  EXPECT_EQ(right.items[0].case_names->right, "README");
  EXPECT_EQ(right.items[0].status, Status::Same);

  EXPECT_EQ(merge({file("Readme")}, {file("README")}, CaseMode::Left, {}, "d").items.at(0).rel_path,
            "d/README");
  EXPECT_EQ(merge({file("Readme")}, {file("README")}, CaseMode::Both).items.at(0).rel_path, "Readme");

  // Two left names share a lowercase form: nothing pairs.
  EXPECT_EQ(rows_of(merge({file("Readme"), file("README")}, {file("readme")}, CaseMode::Both)),
            (std::vector<std::string>{"Readme:leftOnly", "README:leftOnly", "readme:rightOnly"}));
  // An exact match on the other side wins over a case pair.
  EXPECT_EQ(rows_of(merge({file("a"), file("B")}, {file("A"), file("a")}, CaseMode::Both)),
            (std::vector<std::string>{"a:same", "B:leftOnly", "A:rightOnly"}));
  // Full Unicode lowercase: Ä and ä pair.
  const DirMerge umlaut = merge({file("\xC3\x84")}, {file("\xC3\xA4")}, CaseMode::Right);
  ASSERT_EQ(umlaut.items.size(), 1u);
  EXPECT_TRUE(umlaut.items[0].case_names);
}

TEST(CompareMerge, Classification) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With a tolerance of 2 s, a gap of 2000 ms is still Same and 2001 ms is Different. Folders
  // match whatever their sizes and times, and differing kinds are a TypeMismatch before anything
  // else is compared. A NaN time counts as no difference.
  const struct {
    const char* what;
    RawEntry l;
    RawEntry r;
    bool compare_mtime;
    Status status;
    // Set only for Different: true when the sizes differ, false when the time alone made the
    // difference.
    std::optional<bool> size_differs;
    // Names the side with the later time, and only when the gap exceeds the tolerance. A row that
    // differs by size alone leaves it empty.
    std::optional<Newer> newer;
  } cases[] = {
      {"equal", file("f", 5, 0), file("f", 5, 2000), true, Status::Same, {}, {}},
      {"at the tolerance", file("f", 5, 2000), file("f", 5, 0), true, Status::Same, {}, {}},
      {"beyond, left newer", file("f", 5, 2001), file("f", 5, 0), true, Status::Different, false, Newer::Left},
      {"beyond, right newer", file("f", 5, 0), file("f", 5, 2001), true, Status::Different, false, Newer::Right},
      {"size and time", file("f", 5, 0), file("f", 6, 9000), true, Status::Different, true, Newer::Right},
      {"size only", file("f", 5, 0), file("f", 6, 0), true, Status::Different, true, {}},
      {"times ignored", file("f", 5, 0), file("f", 5, 1e9), false, Status::Same, {}, {}},
      {"NaN time", file("f", 5, nan), file("f", 5, 0), true, Status::Same, {}, {}},
      {"folders", dir("f", 4, 0), dir("f", 9, 1e9), true, Status::Same, {}, {}},
      {"folder and file", dir("f"), file("f"), false, Status::TypeMismatch, {}, {}},
      {"link and file", RawEntry{"f", 1, 0, FileKind::Link}, file("f"), false, Status::TypeMismatch, {}, {}},
      {"links by size", RawEntry{"f", 1, 0, FileKind::Link}, RawEntry{"f", 2, 0, FileKind::Link}, false,
       Status::Different, true, {}},
      {"others alike", RawEntry{"f", 0, 0, FileKind::Other}, RawEntry{"f", 0, 0, FileKind::Other}, false,
       Status::Same, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DirMerge m = merge({c.l}, {c.r}, CaseMode::None, {}, "", c.compare_mtime, 2);
    // Must hold before items[0] is read, as an empty list would make that access undefined.
    ASSERT_EQ(m.items.size(), 1u);
    EXPECT_EQ(m.items[0].status, c.status);
    EXPECT_EQ(m.items[0].size_differs, c.size_differs);
    EXPECT_EQ(m.items[0].newer, c.newer);
  }
  // Fractional tolerance in seconds.
  EXPECT_EQ(merge({file("f", 1, 600)}, {file("f", 1, 0)}, CaseMode::None, {}, "", true, 0.5).items[0].status,
            Status::Different);
}

TEST(CompareMerge, DescendOnlyIntoFolders) {
  const DirMerge m = merge({dir("both"), dir("lonly"), dir("mixed"), file("f")},
                           {dir("both"), file("mixed"), dir("ronly")}, CaseMode::None, {}, "p");
  // Three of five names: "mixed" is a folder on one side only and a file on the other, so it is
  // not entered, and "f" is no folder at all. A folder present on one side alone is still walked,
  // with only that side's flag set.
  ASSERT_EQ(m.descend.size(), 3u);
  EXPECT_EQ(m.descend[0].rel, "p/both");
  EXPECT_TRUE(m.descend[0].left && m.descend[0].right);
  EXPECT_EQ(m.descend[1].rel, "p/lonly");
  EXPECT_TRUE(m.descend[1].left && !m.descend[1].right);
  EXPECT_EQ(m.descend[2].rel, "p/ronly");
  EXPECT_TRUE(!m.descend[2].left && m.descend[2].right);
}

TEST(CompareMerge, IgnorePatternsByNameAndPath) {
  // *.tmp by name at any depth.
  EXPECT_EQ(rows_of(merge({file("x.tmp"), file("x.txt")}, {}, CaseMode::None, {"*.tmp"}, "a/b")),
            (std::vector<std::string>{"a/b/x.txt:leftOnly"}));
  // build/* drops what is below the root's build, not build itself nor src/build/x.
  const std::vector<std::string> below{"build/*"};
  // A pattern with a slash is held against the whole path from the root. "build" has no slash and
  // stays, "build/x" matches, and "src/build/x" does not because it starts differently.
  EXPECT_EQ(rows_of(merge({dir("build")}, {}, CaseMode::None, below)), (std::vector<std::string>{"build:leftOnly"}));
  EXPECT_TRUE(merge({file("x")}, {}, CaseMode::None, below, "build").items.empty());
  EXPECT_EQ(merge({file("x")}, {}, CaseMode::None, below, "src/build").items.size(), 1u);
  // A bare name drops the folder everywhere, and with it every descent.
  const DirMerge named = merge({dir("build")}, {dir("build")}, CaseMode::None, {"build"}, "deep/er");
  EXPECT_TRUE(named.items.empty());
  // An ignored folder must vanish from descend as well as from the rows, or its contents would
  // still be walked and reported.
  EXPECT_TRUE(named.descend.empty());
  // A case pair is dropped when either spelling matches.
  EXPECT_TRUE(merge({file("Out")}, {file("OUT")}, CaseMode::Both, {"OUT"}).items.empty());
}

// The pattern must cover the whole text, case counts, and * may match nothing or run across
// slashes, as "*.tmp" does on "d/x.tmp". Only * and ? are special: brackets and backslashes stand
// for themselves. ? takes one UTF-16 unit, so an emoji needs two.
TEST(CompareGlob, Matches) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a?c", "abc", true},          {"a?c", "ac", false},         {"a?c", "ABC", false},
      {"*", "", true},               {"", "", true},               {"", "a", false},
      {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYbZ", false},   {"*.tmp", "d/x.tmp", true},
      {"**", "x", true},             {"a*", "a", true},            {"*a", "ba", true},
      {"?", "\xC3\xA9", true},        // é is one UTF-16 unit
      {"?", "\xF0\x9F\x98\x80", false},  // an astral character is two
      {"??", "\xF0\x9F\x98\x80", true},
      {"[ab]", "a", false},          {"\\*", "\\x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

}  // namespace
