/*
 * Checks the order in which file names are listed. locale_cmp compares keys built from a name's
 * elements, compare_entries adds folders first and a byte-wise tie-break, and sort_entries applies
 * that order to a whole list. The tests go from pairs of names to lists of entries and end with
 * the elements the keys are made of.
 */
#include "orv_sftp/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orv_sftp::FileEntry;
using orv_sftp::FileKind;
using orv_sftp::names::compare_entries;
using orv_sftp::names::locale_cmp;
using orv_sftp::names::sort_entries;

// An unset to_dir means that the link's target kind is not known, which differs from false.
FileEntry entry(std::string name, FileKind kind = FileKind::File, std::optional<bool> to_dir = {}) {
  FileEntry e;
  e.name = std::move(name);
  e.kind = kind;
  e.link_to_dir = to_dir;
  return e;
}

// Takes the list by value, so sorting does not disturb the caller's entries.
std::vector<std::string> sorted_names(std::vector<FileEntry> entries) {
  sort_entries(entries);
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Each name sorts strictly before the next, in both argument orders.
TEST(NameOrder, StrictlyAscendingChains) {
  // Digit runs compare by value, so "2" comes before "10" and "000" before "1". Case and accents
  // don't decide between different letters: "B" falls between "a" and "c", and "é" comes before
  // "f".
  const std::vector<std::vector<std::string>> chains = {
      {"2", "10"},
      {"file2", "file9", "file10", "file100"},
      {"a b", "ab"},
      {"_x", "-x", "1x", "x"},
      {"000", "1"},
      {"9", "²", "a"},                           // numeric characters between numbers and letters
      {"😀", "1", "a"},                          // emoji is a symbol
      {"z", "α", "я", "א", "ع", "ก", "가", "あ", "ア", "中"},  // script sequence
      {"file", "file.txt"},
      {"a", "B", "c"},                           // case is no primary difference
      {"é", "f"},
      {"파일2", "파일10", "한글"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      EXPECT_TRUE(locale_cmp(chain[i], chain[i + 1]) < 0) << chain[i] << " < " << chain[i + 1];
      EXPECT_TRUE(locale_cmp(chain[i + 1], chain[i]) > 0) << chain[i + 1] << " > " << chain[i];
    }
  }
}

TEST(NameOrder, EqualKeysFallBackToBytes) {
  const std::vector<std::pair<std::string, std::string>> equal = {
      {"file01", "file1"}, {"A", "a"}, {"e", "é"}, {"0", "000"}};
  // Equal keys still need a fixed order, or the listing could change between sorts. The bytes
  // decide: "file01" precedes "file1" because '0' is below '1', and "0" precedes "000" as its
  // prefix.
  for (const auto& [first, second] : equal) {
    EXPECT_TRUE(locale_cmp(first, second) == 0) << first << " = " << second;
    EXPECT_TRUE(compare_entries(entry(first), entry(second)) < 0) << first << " first by bytes";
  }
  // Decomposed and precomposed forms of a Hangul syllable have one key.
  EXPECT_TRUE(locale_cmp("\xea\xb0\x80", "\xe1\x84\x80\xe1\x85\xa1") == 0);
}

TEST(NameOrder, FoldersFirstAndStableSort) {
  // A link counts as a folder only when its target is known to be one. Links with false or no
  // value are sorted among the files by name.
  std::vector<FileEntry> entries = {
      entry("alpha"),
      entry("zeta", FileKind::Dir),
      entry("beta-link", FileKind::Link, true),
      entry("aaa-file-link", FileKind::Link, false),
      entry("aab-unknown-link", FileKind::Link),
      entry("fifo", FileKind::Other),
  };
  EXPECT_EQ(sorted_names(entries),
            (std::vector<std::string>{"beta-link", "zeta", "aaa-file-link", "aab-unknown-link", "alpha", "fifo"}));

  std::vector<FileEntry> same = {entry("x"), entry("x"), entry("x")};
  // The names are identical, so size serves only to tell the entries apart and show that their
  // input order is kept.
  same[0].size = 1;
  same[1].size = 2;
  same[2].size = 3;
  sort_entries(same);
  EXPECT_EQ(same[0].size, 1u);
  EXPECT_EQ(same[1].size, 2u);
  EXPECT_EQ(same[2].size, 3u);
}

TEST(NameOrder, ElementsOfAName) {
  using Kind = orv_sftp::names::Elem::Kind;
  const auto elems = orv_sftp::names::elements("A-007 ½");
  // Fatal, because the checks below index up to element 4.
  ASSERT_EQ(elems.size(), 5u);
  EXPECT_EQ(elems[0].kind, Kind::letter);
  EXPECT_EQ(elems[0].value, U'a');
  EXPECT_EQ(elems[0].script, 10);
  EXPECT_EQ(elems[1].kind, Kind::symbol);
  EXPECT_EQ(elems[1].value, 2u);
  EXPECT_EQ(elems[2].kind, Kind::number);
  // Leading zeros are dropped and the digits stay text, so "007" and "7" give the same key.
  EXPECT_EQ(elems[2].digits, "7");
  EXPECT_EQ(elems[3].value, 0u);  // blank
  // "½" is numeric but not a decimal digit, so it forms no number and keeps its code point as its
  // value.
  EXPECT_EQ(elems[4].kind, Kind::numeric);
  EXPECT_EQ(elems[4].value, 0xBDu);
  // Invalid UTF-8 is read, not refused.
  EXPECT_FALSE(orv_sftp::names::elements("\xff").empty());
}

}  // namespace
