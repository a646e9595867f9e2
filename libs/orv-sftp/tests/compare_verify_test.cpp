/*
 * Checks how raw options become verification settings, and how verify_content turns rows the walk
 * found equal into final verdicts. It works on the rows in place: a row stays Same, becomes
 * ContentDiffers when the digests disagree, or becomes Unverified when the file is over the limit
 * or a digest can't be had. The fakes answer from a table of digests keyed by full path and record
 * each call, which lets the tests see what was hashed and in what groups. The last test repeats
 * the main verdicts with real files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "compare_fakes.hpp"
#include "orv_sftp/compare/verify.hpp"
#include "test_support/scratch.hpp"

namespace orv_sftp::compare {
namespace {

using orv_core::Json;
using testing::FakeFs;

// Builds the row that verification starts from: a regular file of the same size on both sides,
// marked Same. Tests change one field of it to see the row left alone.
CompareItem same_files(std::string rel, std::uint64_t size) {
  CompareItem i;
  i.rel_path = std::move(rel);
  i.status = Status::Same;
  i.left = EntryMeta{FileKind::File, size, 0};
  i.right = EntryMeta{FileKind::File, size, 0};
  return i;
}

// Only the JSON value true switches verification on; the text "true" and the number 1 do not. The
// limit is read apart from the switch, so a disabled setting can still carry the limit 5.
TEST(CompareParseVerify, SettingsFromRawOptions) {
  struct Case {
    const char* raw;
    bool enabled;
    std::uint64_t max;
  };
  // Fractions are cut off, so 1.9 gives 1, and values above the maximum are brought down to it. A
  // negative number or a text gives the default, whereas 0 is kept as a real limit.
  for (const Case& c : {
           Case{"null", false, kDefaultHashMaxBytes},
           Case{"[1]", false, kDefaultHashMaxBytes},
           Case{R"({"verifyContent": true})", true, kDefaultHashMaxBytes},
           Case{R"({"verifyContent": "true", "hashMaxBytes": 5})", false, 5},
           Case{R"({"verifyContent": 1, "hashMaxBytes": 0})", false, 0},
           Case{R"({"hashMaxBytes": -0.0})", false, 0},
           Case{R"({"hashMaxBytes": 1.9})", false, 1},
           Case{R"({"hashMaxBytes": 1e15})", false, kMaxHashMaxBytes},
           Case{R"({"hashMaxBytes": 18446744073709551615})", false, kMaxHashMaxBytes},
           Case{R"({"hashMaxBytes": -1})", false, kDefaultHashMaxBytes},
           Case{R"({"hashMaxBytes": "7"})", false, kDefaultHashMaxBytes},
       }) {
    auto s = parse_verify(Json::parse(c.raw));
    EXPECT_EQ(s.enabled, c.enabled) << c.raw;
    EXPECT_EQ(s.max_bytes, c.max) << c.raw;
  }
}

// Progress can come from several workers at once, so calls is filled under mu. Tests read it
// without the lock, and only after verify has returned.
class CompareVerify : public ::testing::Test {
 protected:
  std::shared_ptr<FakeFs> left = std::make_shared<FakeFs>();
  std::shared_ptr<FakeFs> right = std::make_shared<FakeFs>();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::mutex mu;

  // The settings are in the order limit, switch; by default verification is on. The roots /L and
  // /R are the prefixes the digest tables must use.
  std::expected<void, Cancelled> verify(std::vector<CompareItem>& rows, VerifySettings s = {kDefaultHashMaxBytes, true},
                                        std::stop_token stop = {}) {
    return verify_content(rows, WalkSide{"/L", left}, WalkSide{"/R", right}, s, stop,
                          [&](std::uint64_t done, std::uint64_t total) {
                            std::lock_guard lock(mu);
                            calls.emplace_back(done, total);
                          });
  }
};

TEST_F(CompareVerify, VerdictsAndWhatIsNeverHashed) {
  // "gone" has a digest on the left alone, so the pair can't be judged and ends as Unverified
  // rather than as different.
  left->digests = {{"/L/eq", "1"}, {"/L/ne", "1"}, {"/L/gone", "1"}, {"/L/d/deep", "5"}};
  right->digests = {{"/R/eq", "1"}, {"/R/ne", "2"}, {"/R/d/deep", "5"}};
  std::vector<CompareItem> rows{same_files("eq", 3), same_files("ne", 3), same_files("gone", 3),
                                same_files("d/deep", 3), same_files("empty", 0)};
  CompareItem different = same_files("diff", 3);
  different.status = Status::Different;
  CompareItem links = same_files("link", 3);
  // The link, the row already marked Different and the empty file must all keep their status
  // without being hashed.
  links.left->kind = links.right->kind = FileKind::Link;
  rows.push_back(different);
  rows.push_back(links);

  ASSERT_TRUE(verify(rows));
  std::vector<Status> got;
  for (auto& r : rows) got.push_back(r.status);
  EXPECT_EQ(got, (std::vector<Status>{Status::Same, Status::ContentDiffers, Status::Unverified, Status::Same,
                                      Status::Same, Status::Different, Status::Same}));
  // Four of the seven rows are hashed: eq, ne, gone and d/deep.
  EXPECT_EQ(left->hashed(), 4);
  // An opening report of 0 out of 4, then one for each pair.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{4}));
  std::vector<std::uint64_t> done;
  for (std::size_t i = 1; i < calls.size(); ++i) done.push_back(calls[i].first);
  // Pairs may finish in any order, so only the set of counts is fixed.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(CompareVerify, SizeLimitAndDisabled) {
  left->digests = right->digests = {{"/L/at", "1"}, {"/R/at", "1"}};
  // The limit is inclusive: at a limit of 10, the 10-byte file is hashed and the 11-byte one is
  // not.
  std::vector<CompareItem> rows{same_files("at", 10), same_files("over", 11)};
  ASSERT_TRUE(verify(rows, {10, true}));
  EXPECT_EQ(rows[0].status, Status::Same);
  EXPECT_EQ(rows[1].status, Status::Unverified);
  EXPECT_EQ(left->hashed(), 1);

  calls.clear();
  // With a limit of 0 the file is Unverified, and as nothing is left to hash, not even the opening
  // report is sent.
  std::vector<CompareItem> zero{same_files("at", 10)};
  ASSERT_TRUE(verify(zero, {0, true}));
  EXPECT_EQ(zero[0].status, Status::Unverified);
  EXPECT_TRUE(calls.empty());

  // Switched off, verification leaves the row as Same instead of marking it Unverified. The hash
  // count below is still the 1 from the first run.
  std::vector<CompareItem> off{same_files("at", 10)};
  ASSERT_TRUE(verify(off, {kDefaultHashMaxBytes, false}));
  EXPECT_EQ(off[0].status, Status::Same);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(left->hashed(), 1);
}

TEST_F(CompareVerify, ASideThatHashesManyFilesACallGetsRunsOfThem) {
  // Runs as long as the side takes, but an equal share of the four permits
  // when that is less, so none stands idle; each file keeps its own verdict.
  struct Case {
    int files;
    std::vector<std::size_t> calls;  // sorted
  };
  // A quarter of 100 is 25, more than the 16 the side takes, so there are six runs of 16 and one
  // of 4. A quarter of 40 is 10, giving four runs of 10. For 6 files the quarter is 1.5, rounded
  // up to 2, giving three runs.
  for (const Case& c : {Case{100, {4, 16, 16, 16, 16, 16, 16}}, Case{40, {10, 10, 10, 10}}, Case{6, {2, 2, 2}}}) {
    // New fakes for each case, so the recorded calls start from nothing.
    left = std::make_shared<FakeFs>();
    right = std::make_shared<FakeFs>();
    right->per_call = 16;
    std::vector<CompareItem> rows;
    std::vector<Status> want;
    for (int i = 0; i < c.files; ++i) {
      const std::string name = "f" + std::to_string(i);
      rows.push_back(same_files(name, 1));
      left->digests["/L/" + name] = "1";
      // Skipping here adds nothing to want, so want is indexed by files present on the right:
      // want[3] belongs to file 4. File 23 fits both patterns and counts as gone.
      if (i % 5 == 3) continue;  // gone on the right
      right->digests["/R/" + name] = i % 7 == 2 ? "2" : "1";
      want.push_back(i % 7 == 2 ? Status::ContentDiffers : Status::Same);
    }
    ASSERT_TRUE(verify(rows));
    auto sizes = right->digest_calls();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.calls) << c.files;
    // The left side is called once per run as well, so both sides work through the same groups.
    EXPECT_EQ(left->digest_calls().size(), c.calls.size()) << c.files;
    for (int i = 0, k = 0; i < c.files; ++i) {
      // k moves on only for files that have an entry in want, in step with the loop that filled
      // it.
      const Status expected = i % 5 == 3 ? Status::Unverified : want[static_cast<std::size_t>(k++)];
      EXPECT_EQ(rows[static_cast<std::size_t>(i)].status, expected) << c.files << " " << i;
    }
  }
}

TEST(CompareVerifyPair, BothDigestsRunAtOnceWhicheverSideIsSlower) {
  // Both digests held at the gate together prove that they overlap.
  for (const auto& [lc, rc] : {std::pair{4u, 8u}, std::pair{8u, 4u}, std::pair{4u, 4u}}) {
    auto gate = std::make_shared<testing::Gate>();
    auto l = std::make_shared<FakeFs>(lc);
    auto r = std::make_shared<FakeFs>(rc);
    l->digests = {{"/L/a", "1"}};
    r->digests = {{"/R/a", "1"}};
    l->on_sha256 = r->on_sha256 = [gate](std::string_view) { gate->wait(); };
    std::vector<CompareItem> rows{same_files("a", 1)};
    auto running = std::async(std::launch::async, [&] {
      return verify_content(rows, WalkSide{"/L", l}, WalkSide{"/R", r}, {kDefaultHashMaxBytes, true}, {}, {});
    });
    // A plain EXPECT, because leaving the test here would block forever: the future's destructor
    // waits for a run that the closed gate still holds.
    EXPECT_TRUE(gate->await_waiting_for(2, std::chrono::seconds(30))) << lc << "/" << rc;
    gate->open();
    EXPECT_TRUE(running.get());
    EXPECT_EQ(rows[0].status, Status::Same) << lc << "/" << rc;
  }
}

TEST_F(CompareVerify, CancellationAfterTheLastPairStillCancels) {
  left->digests = {{"/L/a", "1"}};
  right->digests = {{"/R/a", "1"}};
  std::stop_source stop;
  std::vector<CompareItem> rows{same_files("a", 1)};
  // Calls verify_content directly because the stop has to come from inside the progress report for
  // 1 of 1. No pair is left to notice it by then, so the result itself must still turn into a
  // cancellation.
  auto r = verify_content(rows, WalkSide{"/L", left}, WalkSide{"/R", right}, {kDefaultHashMaxBytes, true},
                          stop.get_token(), [&](std::uint64_t done, std::uint64_t) {
                            if (done == 1) stop.request_stop();
                          });
  EXPECT_FALSE(r);
}

TEST_F(CompareVerify, LocalFilesWithEqualSizes) {
  test_support::ScratchDir l{"verify-l"}, r{"verify-r"};
  auto put = [](const std::filesystem::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; };
  put(l / "same", "hello");
  put(r / "same", "hello");
  put(l / "differs", "hello");
  // Same length as "hello", so only the content can tell the two apart.
  put(r / "differs", "jello");
  put(l / "right-deleted", "x");
  // The rows claim that all three files exist on both sides. "right-deleted" is absent on the
  // right, like a file removed between the walk and the hashing, and must end as Unverified.
  std::vector<CompareItem> rows{same_files("differs", 5), same_files("right-deleted", 1), same_files("same", 5)};
  ASSERT_TRUE(verify_content(rows, WalkSide{l.path().string(), local_fs()}, WalkSide{r.path().string(), local_fs()},
                             {kDefaultHashMaxBytes, true}, {}, {}));
  EXPECT_EQ(rows[0].status, Status::ContentDiffers);
  EXPECT_EQ(rows[1].status, Status::Unverified);
  EXPECT_EQ(rows[2].status, Status::Same);
}

}  // namespace
}  // namespace orv_sftp::compare
