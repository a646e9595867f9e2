#include "orv_sftp/compare/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace orv_sftp::compare;

// Each text sorts strictly before the next, in both argument orders.
template <class Cmp>
void expect_ascending(const std::vector<std::vector<std::string>>& chains, Cmp cmp) {
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      SCOPED_TRACE(chain[i] + " < " + chain[i + 1]);
      EXPECT_TRUE(cmp(chain[i], chain[i + 1]) < 0);
      EXPECT_TRUE(cmp(chain[i + 1], chain[i]) > 0);
    }
  }
}

TEST(CompareOrder, NameChains) {
  expect_ascending(
      {
          {"file9", "file10", "file100"},
          {"a01", "a1"},        // equal numbers, then code units
          {"0", "00", "1"},
          {"1a", "a"},          // numbers before letters
          {"_x", "-x", ".x"},   // punctuation list order
          {"x y", "x_y"},       // space before symbol
          {"A", "a"},           // equal keys, then code units
          {"e", "\xC3\xA9"},    // e, é
          {"Strasse", "Stra\xC3\x9F" "e"},  // ß expands to ss: code units decide
          {"!a", "~a", "\xE2\x82\xAC" "a"},   // list position before code point + 1000
          {"\ta", " a"},        // tab before space
      },
      [](const std::string& a, const std::string& b) { return cmp_name(a, b); });
}

TEST(CompareOrder, BackslashColonAndBlanksAreOrdinaryNameCharacters) {
  // ":" is position 4, "\" position 19; blanks are space keys before both.
  expect_ascending({{"a b", "a:b", "a\\b", "ab"}, {" x", "x", "x "}},
                   [](const std::string& a, const std::string& b) { return cmp_name(a, b); });
}

TEST(CompareOrder, LocaleCompareLevels) {
  expect_ascending(
      {
          {"a10", "a9"},                           // digits one by one
          {"a", "A"},                              // lowercase first
          {"e", "\xC3\xA9", "f"},                  // e, é, f
          {"resume", "r\xC3\xA9sum\xC3\xA9"},      // unaccented first
          {"abc", "Abc", "ABC"},
      },
      [](const std::string& a, const std::string& b) { return locale_compare(a, b); });
  EXPECT_TRUE(locale_compare("a", "\xEF\xBD\x81") == 0);  // fullwidth a
  EXPECT_TRUE(locale_compare("Stra\xC3\x9F" "e", "strasse") > 0);
}

TEST(CompareOrder, ScriptsInTheirFixedOrder) {
  expect_ascending({{"z", "\xCE\xB1",        // Greek alpha
                     "\xD0\xB0",             // Cyrillic a
                     "\xD8\xA7",             // Arabic alef
                     "\xEA\xB0\x80",         // Hangul ga
                     "\xE3\x81\x82",         // hiragana a
                     "\xE4\xB8\x80"}},       // Han one
                   [](const std::string& a, const std::string& b) { return cmp_name(a, b); });
  EXPECT_EQ(script_rank(U'\x1F00'), 1);
  EXPECT_EQ(script_rank(U'\x1E9E'), 0);
  EXPECT_EQ(script_rank(U'\x20001'), 10);
}

TEST(CompareOrder, EqualKeysAcrossSpellings) {
  const struct {
    const char* a;
    const char* b;
  } equal[] = {
      {"\xE3\x81\x8B\xE3\x81\x8C", "\xE3\x82\xAB\xE3\x82\xAC"},  // かが and カガ
      {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},               // 가 and its jamo
      {"Stra\xC3\x9F" "e", "Strasse"},
      {"\xC3\x86on", "aeon"},                                      // Æ
      {"\xC5\x81" "odz", "lodz"},                                  // Ł
      {"a\xC2\xA0" "b", "a b"},                                    // no-break space after NFKD
      {"\xEF\xBC\x91", "1"},                                       // fullwidth digit
  };
  for (const auto& c : equal) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(keys(c.a, true), keys(c.b, true));
  }
  // Only identical names are equal under cmp_name.
  EXPECT_TRUE(cmp_name("\xC3\x86on", "aeon") != 0);
  EXPECT_TRUE(cmp_name("same", "same") == 0);
}

TEST(CompareOrder, NumberKeysCarryTheirLength) {
  const auto k = keys("x007y0", true);
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[1].kind, Key::Kind::Number);
  EXPECT_EQ(k[1].digits, "000000017");
  EXPECT_EQ(k[3].digits, "00000000");
  const auto plain = keys("12", false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].digits, "000000011");
}

TEST(CompareOrder, RelativePaths) {
  expect_ascending({{"a", "a/x", "a b", "b"}, {"dir/file9", "dir/file10"}, {"a/b/c", "a/b0"}},
                   [](const std::string& a, const std::string& b) { return compare_rel_path(a, b); });
  EXPECT_TRUE(compare_rel_path("a/B", "a/B") == 0);
}

TEST(CompareOrder, SortItemsIsDepthFirstAndStable) {
  std::vector<CompareItem> rows;
  for (const char* rel : {"b", "a/x10", "a b", "a", "a/x9", "A", "a/x9"}) {
    CompareItem row;
    row.rel_path = rel;
    rows.push_back(row);
  }
  rows[4].status = Status::LeftOnly;   // first "a/x9"
  rows[6].status = Status::RightOnly;  // second "a/x9"
  sort_items(rows);
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row.rel_path);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "a/x9", "a/x9", "a/x10", "a b", "b"}));
  EXPECT_EQ(rows[2].status, Status::LeftOnly);
  EXPECT_EQ(rows[3].status, Status::RightOnly);
}

// sort_items ranks each distinct name once; it must agree with a plain stable
// sort by compare_rel_path on names that tie on keys, numbers, case, accents,
// scripts and ill-formed bytes.
TEST(CompareOrder, SortItemsMatchesComparePath) {
  const std::vector<std::string> pieces = {
      "a",  "A",     "\xC3\xA1", "a\xCC\x81", "file9", "file10", "x01",  "x1",       "\xC3\x86",
      "ae", "\xC3\x9F", "ss",    " ",         "_",     "-",      "a b",  "\xED\x95\x9C", "\xE3\x82\xA2",
      "\xE3\x81\x82", "\xFF",  "\xFE",      "0",     "00",     "Z9z",  "\xCE\xB1",  "\xD0\xB0"};
  std::mt19937 rng(7);
  std::vector<CompareItem> rows;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    CompareItem row;
    const int depth = 1 + static_cast<int>(rng() % 3);
    for (int d = 0; d < depth; ++d) {
      if (d > 0) row.rel_path += '/';
      row.rel_path += pieces[rng() % pieces.size()];
      if (rng() % 3 == 0) row.rel_path += pieces[rng() % pieces.size()];
    }
    row.left = EntryMeta{FileKind::File, i, 0};  // the original position, to check stability
    rows.push_back(row);
  }
  auto expected = rows;
  std::stable_sort(expected.begin(), expected.end(), [](const CompareItem& a, const CompareItem& b) {
    return compare_rel_path(a.rel_path, b.rel_path) < 0;
  });
  sort_items(rows);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].rel_path, expected[i].rel_path) << "at " << i;
    ASSERT_EQ(rows[i].left->size, expected[i].left->size) << "at " << i;
  }
}

// Folders as the walk lists them, each row a name of its folder and each
// subfolder listed after its row: the folders' rows come out as sort_items
// puts them all, also when a folder's own row is missing or a folder is given
// twice.
TEST(CompareOrder, SortFoldersMatchesSortItems) {
  const std::vector<std::string> pieces = {"a", "A", "\xC3\xA1", "file9", "file10", "x01", "x1", " ", "_", "a b",
                                           "\xED\x95\x9C", "\xFF", "0", "00", "Z9z"};
  std::mt19937 rng(11);
  std::vector<FolderRows> folders;
  std::vector<std::string> queue{""};
  std::uint64_t n = 0;
  while (!queue.empty() && folders.size() < 200) {
    FolderRows folder{queue.front(), {}};
    queue.erase(queue.begin());
    std::vector<std::string> names = pieces;
    std::shuffle(names.begin(), names.end(), rng);
    names.resize(3 + rng() % 8);
    for (const auto& name : names) {
      CompareItem row;
      row.rel_path = folder.rel.empty() ? name : folder.rel + "/" + name;
      const bool dir = rng() % 3 == 0 && folder.rel.size() < 12;
      row.left = EntryMeta{dir ? FileKind::Dir : FileKind::File, n++, 0};
      if (dir) queue.push_back(row.rel_path);
      folder.rows.push_back(row);
    }
    folders.push_back(folder);
  }
  ASSERT_GT(folders.size(), 20u);
  const auto expect_as_sort_items = [](std::vector<FolderRows> given) {
    std::vector<CompareItem> expected;
    for (const auto& folder : given) expected.insert(expected.end(), folder.rows.begin(), folder.rows.end());
    sort_items(expected);
    const std::vector<CompareItem> rows = sort_folders(std::move(given));
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].rel_path, expected[i].rel_path) << "at " << i;
      ASSERT_EQ(rows[i].left->size, expected[i].left->size) << "at " << i;
    }
  };
  expect_as_sort_items(folders);

  auto orphaned = folders;  // a folder whose row was left out
  auto& parent = orphaned.front().rows;
  parent.erase(std::find_if(parent.begin(), parent.end(), [](const CompareItem& r) { return r.left->kind == FileKind::Dir; }));
  expect_as_sort_items(orphaned);

  auto doubled = folders;  // the same folder twice, both with rows
  doubled.push_back(doubled[1]);
  for (auto& row : doubled.back().rows) row.left->size += 100000;
  expect_as_sort_items(doubled);

  EXPECT_TRUE(sort_folders({}).empty());
}

}  // namespace
