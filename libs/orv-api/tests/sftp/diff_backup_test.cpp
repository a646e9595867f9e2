/*
 * Checks a store that keeps copies of file contents in a folder beside a JSON index, and the
 * pruning rule behind it. The first test runs `prune` on plain lists in memory; the later ones
 * mostly go through a `DiffBackups` on a scratch folder made anew for each test. Times are passed
 * in as arguments, so ages are exact to the millisecond and nothing waits. Several tests delete
 * copies or rewrite the index by hand, then check what the next call makes of it.
 */
#include "orv_api/diff_backup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_sftp/diff.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = orv_api::diff_backup;
using orv_core::Json;

// Milliseconds since the epoch. The expected index text further down spells this number out, so
// the two must change together.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kMiB = 1024 * 1024;

// No file stands behind such an entry. Its size is only claimed, so a test can ask for 60 MiB or
// UINT64_MAX without writing a byte.
db::Entry entry(std::string id, std::string key, std::int64_t at, std::uint64_t size = 1) {
  return db::Entry{std::move(id), std::move(key), "label", at, size, std::string(64, '0')};
}

std::vector<std::string> ids_of(const std::vector<db::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// Zero-padded to the 32 digits of a real id; the 33rd byte of the buffer is for the terminator.
std::string hex_id(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Gives 0 when the path can't be read, which equals none of the expected modes, so a missing file
// fails the check too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class DiffBackup : public ::testing::Test {
 protected:
  // Must stay above `store`, which is built from its path: members are initialised in the order
  // they are declared.
  apitest::TempDir data{"diff-backup"};
  db::DiffBackups store{data.path()};
};

TEST_F(DiffBackup, PruneTakesAgeThenCountThenSize) {
  // Age: exactly the limit stays, one millisecond more goes, the future stays.
  std::vector<db::Entry> aged = {entry(hex_id(1), "k", kNow - db::kMaxAgeMs - 1),
                                 entry(hex_id(2), "k", kNow - db::kMaxAgeMs), entry(hex_id(3), "k", kNow + 1000),
                                 entry(hex_id(4), "k", INT64_MIN)};
  // The removed ids come back and the list itself shrinks. For the INT64_MIN entry, now minus its
  // time doesn't fit in 64 bits, yet it must count as too old.
  EXPECT_EQ(db::prune(aged, kNow), (std::vector<std::string>{hex_id(1), hex_id(4)}));
  EXPECT_EQ(ids_of(aged), (std::vector<std::string>{hex_id(2), hex_id(3)}));
  // The same overflow the other way round: an entry from the far future must not wrap into a great
  // age.
  std::vector<db::Entry> far = {entry(hex_id(1), "k", INT64_MAX)};
  EXPECT_TRUE(db::prune(far, INT64_MIN).empty());

  // Eleven copies of one file drop its oldest; the other file's stay.
  std::vector<db::Entry> many;
  // Makes 14 entries, 11 under "a" and 3 under "b", all of one time. The place in the list then
  // decides which is oldest, so only the first "a" goes and 13 remain.
  for (int i = 0; i < 11; ++i) {
    many.push_back(entry(hex_id(100 + i), "a", kNow));
    if (i < 3) many.push_back(entry(hex_id(200 + i), "b", kNow));
  }
  EXPECT_EQ(db::prune(many, kNow), (std::vector<std::string>{hex_id(100)}));
  EXPECT_EQ(many.size(), 13u);

  // Size: a fourth copy of 60 MiB removes the oldest, leaving 180 MiB; one
  // entry alone is never removed for size.
  std::vector<db::Entry> big;
  // Each copy has its own key, so the limit on copies of one file plays no part; only the total of
  // 240 MiB does.
  for (int i = 0; i < 4; ++i) big.push_back(entry(hex_id(i), "k" + std::to_string(i), kNow, 60 * kMiB));
  EXPECT_EQ(db::prune(big, kNow), (std::vector<std::string>{hex_id(0)}));
  EXPECT_EQ(ids_of(big), (std::vector<std::string>{hex_id(1), hex_id(2), hex_id(3)}));
  // The two sizes add up to more than 64 bits hold. The first in the list goes although its id is
  // the higher one, and the last one stays however large.
  std::vector<db::Entry> huge = {entry(hex_id(9), "k", kNow, UINT64_MAX), entry(hex_id(8), "k", kNow, UINT64_MAX)};
  EXPECT_EQ(db::prune(huge, kNow), (std::vector<std::string>{hex_id(9)}));
  EXPECT_EQ(ids_of(huge), (std::vector<std::string>{hex_id(8)}));
}

TEST_F(DiffBackup, AddKeepsOwnerOnlyFilesAndReusesOnlyTheNewestEqualCopy) {
  auto first = store.add("local:/f", "one", "A", kNow);
  ASSERT_TRUE(first && *first);
  // Equal to the newest copy, so the old entry comes back as it was: neither the new label nor the
  // later time is taken over.
  auto again = store.add("local:/f", "two", "A", kNow + 5);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->id, (*first)->id);
  EXPECT_EQ((*again)->at, kNow);
  EXPECT_EQ((*again)->label, "one");

  ASSERT_TRUE(store.add("local:/f", "b", "B", kNow + 1));
  // "B" is now the newest, so this "A" becomes a third copy even though the first one holds the
  // same content.
  ASSERT_TRUE(store.add("local:/f", "a", "A", kNow + 2));
  auto listed = store.list("local:/f", kNow + 3);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed.front().at, kNow + 2);  // newest first
  EXPECT_EQ(listed.back().id, (*first)->id);

  const auto& e = **first;
  EXPECT_EQ(e.id.size(), 32u);
  EXPECT_EQ(e.size, 1u);
  EXPECT_EQ(e.sha256, orv_sftp::diff::sha256_hex("A"));
  EXPECT_EQ(apitest::read_file(store.file_of(e.id)), "A");
  EXPECT_EQ(mode_of(store.dir()), 0700u);
  EXPECT_EQ(mode_of(store.file_of(e.id)), 0600u);
  EXPECT_EQ(mode_of(store.dir() / "index.json"), 0600u);
  const std::string index = apitest::read_file(store.dir() / "index.json");
  EXPECT_EQ(index.find_first_of(" \n"), std::string::npos);  // compact
  // Fixes the order of the fields up to the digest, and shows that the index begins with the
  // oldest entry while `list` begins with the newest.
  EXPECT_TRUE(index.starts_with(R"([{"id":")" + e.id +
                                R"(","key":"local:/f","label":"one","at":1700000000000,"size":1,"sha256":")"));

  // The newest copy's file is gone: equal content makes a new copy.
  fs::remove(store.file_of(listed.front().id));
  auto fresh = store.add("local:/f", "a", "A", kNow + 4);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_NE((*fresh)->id, listed.front().id);
}

TEST_F(DiffBackup, ContentOverTheLimitIsNotKeptAndAnUnmakeableFolderFailsTheAdd) {
  // One byte over the limit is no error: the call succeeds with an empty optional, and the folder
  // isn't even made.
  auto none = store.add("k", "l", std::string(db::kMaxCopyBytes + 1, 'x'), kNow);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(store.dir()));

  // Works only because the folder does not exist yet: a plain file takes its path, so it can't be
  // created.
  apitest::write_file(store.dir(), "not a folder");
  auto failed = store.add("k", "l", "x", kNow);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("diff-backups"), std::string::npos);
}

TEST_F(DiffBackup, IndexEntriesThatDoNotReadAreSkipped) {
  const std::string a = hex_id(1), b = hex_id(2), c = hex_id(3);
  // All three ids have a file, so an entry that is left out is left out for its form and not for a
  // missing copy.
  for (const auto& id : {a, b, c}) apitest::write_file(store.file_of(id), "x");
  const std::string sha(64, 'f');
  apitest::write_file(store.dir() / "index.json",
                      R"([{"id":")" + a + R"(","key":"k","label":"l","at":1,"size":1,"sha256":")" + sha +
                          R"(","extra":0},)"
                          R"({"id":")" +
                          b +
                          R"(","key":"k","label":"l","at":1,"size":1},)"  // no sha256
                          R"({"id":")" +
                          b +
                          R"(","key":"k","label":"l","at":1,"size":"1","sha256":"x"},)"              // string size
                          R"({"id":"../../x","key":"k","label":"l","at":1,"size":1,"sha256":"x"},)"  // not an id
                          R"({"id":")" +
                          b +
                          R"(","key":"k","label":"l","at":1.5,"size":1,"sha256":"x"},)"  // fractional at
                          R"({"id":")" +
                          b +
                          R"(","key":"k","label":"l","at":1,"size":-1,"sha256":"x"},)"  // negative size
                          R"([")" +
                          c + R"(","k","l",2,1,")" + sha + R"("], 7])");
  // `a` passes despite its unknown field, and `c` is written as an array with the values in field
  // order. The bare 7 at the end is skipped like the broken objects.
  EXPECT_EQ(ids_of(store.load()), (std::vector<std::string>{a, c}));
  EXPECT_EQ(store.usage(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));

  for (const char* text : {"", "{}", "[", "\"x\""}) {
    apitest::write_file(store.dir() / "index.json", text);
    EXPECT_TRUE(store.load().empty()) << text;
  }
}

TEST_F(DiffBackup, ReadTakesOnlyHexIdsOfListedCopies) {
  auto added = store.add("k", "l", "bytes", kNow);
  ASSERT_TRUE(added && *added);
  const std::string id = (*added)->id;
  auto read = store.read(id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, "bytes");
  EXPECT_EQ(read->first.key, "k");

  // These are the names the ids "" and "x y" would give with ".bak" added, so refusing them can't
  // be put down to a missing file.
  apitest::write_file(store.dir() / ".bak", "outside");
  apitest::write_file(store.dir() / "x y.bak", "outside");
  // The last two come closest: an id one digit short, and one of the right form that the index
  // doesn't list.
  for (std::string bad : {std::string(), std::string(".."), std::string("../index.json"), std::string("x y"),
                          std::string("a/b"), id.substr(0, 31), hex_id(77)}) {
    EXPECT_FALSE(store.read(bad)) << bad;
  }
  fs::remove(store.file_of(id));
  EXPECT_FALSE(store.read(id));
}

TEST_F(DiffBackup, ListHidesMissingCopiesAndPrunesOldOnes) {
  // Ten milliseconds past the age limit as of kNow. The test doesn't tell whether a later `add` or
  // the `list` removes it, only that entry and file are gone afterwards.
  auto old = store.add("k", "l", "old", kNow - db::kMaxAgeMs - 10);
  auto kept = store.add("k", "l", "kept", kNow);
  auto gone = store.add("k", "l", "gone", kNow + 1);
  ASSERT_TRUE(old && kept && gone);
  fs::remove(store.file_of((*gone)->id));

  auto listed = store.list("k", kNow + 2);
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{(*kept)->id}));
  EXPECT_FALSE(fs::exists(store.file_of((*old)->id)));
  // The hidden entry stays in the index.
  EXPECT_EQ(ids_of(store.load()), (std::vector<std::string>{(*kept)->id, (*gone)->id}));
  EXPECT_TRUE(store.list("other", kNow).empty());
}

TEST_F(DiffBackup, ClearCountsTheIndexAndRemovesUnnamedCopies) {
  std::vector<std::string> ids;
  for (const char* content : {"1", "2", "3"}) {
    auto e = store.add("k", "l", content, kNow);
    ASSERT_TRUE(e && *e);
    ids.push_back((*e)->id);
    // With the files gone, the count of 3 from `clear` can only come from the index; the stray
    // copy below is removed but not counted.
    fs::remove(store.file_of((*e)->id));
  }
  const fs::path stray = store.file_of(hex_id(42));
  apitest::write_file(stray, "left by a damaged index");
  apitest::write_file(store.dir() / "notes.txt", "not ours");
  EXPECT_EQ(store.clear(), 3u);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(store.dir() / "index.json"));
  EXPECT_TRUE(fs::exists(store.dir() / "notes.txt"));
  EXPECT_EQ(store.clear(), 0u);
}

TEST_F(DiffBackup, KeysKeepPathsAsGiven) {
  EXPECT_EQ(db::local_key("/a/../b"), "local:/a/../b");
  EXPECT_EQ(db::remote_key("", "/x"), "remote::/x");
  EXPECT_EQ(db::remote_key("s1", "C:\\y"), "remote:s1:C:\\y");
  // Also pins the unit: a clock in seconds would give a number about a thousand times smaller than
  // kNow.
  EXPECT_GT(db::now_ms(), kNow);
}

}  // namespace
