/*
 * Checks how walk_compare lists two trees side by side and merges them into one ordered list of
 * rows, with unreadable folders and unusable names kept apart as errors. Each side is a root path
 * plus a file system, so the same walk runs here over local disks, in-memory fakes and real SFTP
 * servers. Fakes record which folders were read, which shows where the walk went down and where it
 * stopped. Gates hold listings open to prove that they overlap, or that a cancelled walk returns
 * without them. The last part counts how listings are spread over several SFTP sessions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <pwd.h>
#include <unistd.h>

#include "compare_fakes.hpp"
#include "sftp_peer.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/compare/walk.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"
#include "test_support/wait.hpp"

namespace orv_sftp::compare {
namespace {

using namespace std::chrono_literals;
using testing::dir;
using testing::FakeFs;
using testing::file;
using testing::Gate;

// Keeps the rows in the order of the result, so the comparisons below check sorting as well as
// content.
std::vector<std::string> paths(const WalkResult& r) {
  std::vector<std::string> out;
  for (auto& i : r.items) out.push_back(i.rel_path);
  return out;
}

// Recursion is off in default options, which is why the tests that want a single level pass a
// plain CompareOptions.
CompareOptions recursive() {
  CompareOptions o;
  o.recursive = true;
  return o;
}

class CompareWalk : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  std::shared_ptr<FakeFs> left = std::make_shared<FakeFs>();
  std::shared_ptr<FakeFs> right = std::make_shared<FakeFs>();
  // Both roots and the stop token can be replaced; no progress function is passed.
  std::expected<WalkResult, Cancelled> walk(CompareOptions o = recursive(), std::string lroot = "/L",
                                            std::string rroot = "/R", std::stop_token stop = {}) {
    return walk_compare(WalkSide{std::move(lroot), left}, WalkSide{std::move(rroot), right}, o, WalkHooks{stop, {}});
  }
};

TEST_F(CompareWalk, LocalTreesWithLinksFifosAndOddNames) {
  test_support::ScratchDir l{"walk-l"}, r{"walk-r"};
  namespace fsys = std::filesystem;
  auto put = [](const fsys::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; };
  for (auto* root : {&l, &r}) {
    fsys::create_directories(*root / "both" / "deep");
    put(*root / "both" / "deep" / "x", "1");
    // A backslash, a colon and a trailing space are ordinary characters in a name here and must
    // come through unchanged in the row's path.
    put(*root / "a\\b c:d ", "same");
  }
  put(l / "both" / "only-left", "");
  fsys::create_directories(l / "target");
  put(l / "target" / "inside", "");
  // The target is relative and lies in the same tree, so following the link would be possible and
  // would show up as a row "link/inside".
  fsys::create_directory_symlink("target", l / "link");
  ASSERT_EQ(::mkfifo((l / "fifo").c_str(), 0600), 0);
  fsys::create_directories(r / "right-dir" / "sub");

  std::atomic<std::uint64_t> seen{0};
  // The left root ends in "/./", which must not leak into the relative paths.
  auto result = walk_compare(WalkSide{l.path().string() + "/./", local_fs()}, WalkSide{r.path().string(), local_fs()},
                             recursive(), WalkHooks{{}, [&](std::uint64_t n) { seen.store(std::max(seen.load(), n)); }});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->errors.empty());
  EXPECT_FALSE(result->truncated);
  // The link is a row of its own and is never gone into.
  EXPECT_EQ(paths(*result), (std::vector<std::string>{"a\\b c:d ", "both", "both/deep", "both/deep/x", "both/only-left",
                                                      "fifo", "link", "right-dir", "right-dir/sub", "target",
                                                      "target/inside"}));
  // Finds a row by its path and returns a copy of it; an unknown path gives an empty item.
  auto status = [&](std::string_view rel) {
    for (auto& i : result->items) {
      if (i.rel_path == rel) return i;
    }
    return CompareItem{};
  };
  EXPECT_EQ(status("a\\b c:d ").status, Status::Same);
  EXPECT_EQ(status("fifo").left->kind, FileKind::Other);
  EXPECT_EQ(status("link").left->kind, FileKind::Link);
  EXPECT_EQ(status("right-dir/sub").status, Status::RightOnly);
  // The walk makes eleven rows, and seen holds the largest count reported.
  EXPECT_GE(seen.load(), 10u);
}

TEST_F(CompareWalk, WorkerCountFollowsTheSlowerSide) {
  auto local = local_fs();
  // Built without a session, since only its limits are asked for here.
  auto remote = sftp_fs(nullptr);
  // A side that allows 0 at once still gets one worker; with none, the work would never be done.
  FakeFs zero(0);
  EXPECT_EQ(worker_count(*local, *local), 8u);
  EXPECT_EQ(worker_count(*local, *remote), 4u);
  EXPECT_EQ(worker_count(*remote, *remote), 4u);
  EXPECT_EQ(worker_count(zero, *local), 1u);
  // A walk lists more folders at once over SFTP than it hashes files.
  EXPECT_EQ(walk_worker_count(*local, *local), 8u);
  EXPECT_EQ(walk_worker_count(*local, *remote), kSftpFoldersAtOnce);
  EXPECT_EQ(walk_worker_count(*remote, *remote), kSftpFoldersAtOnce);
  EXPECT_EQ(walk_worker_count(zero, *remote), 1u);
}

TEST_F(CompareWalk, BothSidesAreListedAtOnceWhicheverIsSlower) {
  // Both listings held at the gate together prove that they overlap.
  for (const auto& [lc, rc] : {std::pair{4u, 8u}, std::pair{8u, 4u}, std::pair{4u, 4u}}) {
    auto gate = std::make_shared<Gate>();
    auto l = std::make_shared<FakeFs>(lc);
    auto r = std::make_shared<FakeFs>(rc);
    // One gate for both sides: it sees two waiting only if neither listing waits for the other to
    // finish.
    l->gate = r->gate = gate;
    l->dirs["/L"] = {file("a")};
    r->dirs["/R"] = {file("a"), file("b")};
    auto running = std::async(std::launch::async, [&] {
      return walk_compare(WalkSide{"/L", l}, WalkSide{"/R", r}, recursive(), WalkHooks{});
    });
    // Not an ASSERT, because the gate must be opened even after a failure; otherwise the future's
    // destructor would wait for the held walk.
    EXPECT_TRUE(gate->await_waiting_for(2, 30s)) << lc << "/" << rc;
    gate->open();
    auto result = running.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(paths(*result), (std::vector<std::string>{"a", "b"})) << lc << "/" << rc;
  }
}

TEST_F(CompareWalk, RecursionAndOneSidedFolders) {
  left->dirs["/L"] = {dir("sub"), dir("mine")};
  left->dirs["/L/sub"] = {file("f")};
  left->dirs["/L/mine"] = {file("g")};
  right->dirs["/R"] = {dir("sub")};
  right->dirs["/R/sub"] = {file("f")};

  auto flat = walk(CompareOptions{});
  ASSERT_TRUE(flat);
  EXPECT_EQ(paths(*flat), (std::vector<std::string>{"mine", "sub"}));
  // "sub" and "mine" became rows, but without recursion neither was read.
  EXPECT_EQ(left->reads(), std::vector<std::string>{"/L"});

  auto deep = walk();
  ASSERT_TRUE(deep);
  EXPECT_EQ(paths(*deep), (std::vector<std::string>{"mine", "mine/g", "sub", "sub/f"}));
  // The left-only folder is read on the left only, without an error.
  EXPECT_TRUE(deep->errors.empty());
  // The list covers both walks: /R for the flat one, then /R and /R/sub for the deep one. /R/mine
  // was never asked for.
  EXPECT_EQ(right->reads(), (std::vector<std::string>{"/R", "/R", "/R/sub"}));
  EXPECT_EQ(deep->items[1].status, Status::LeftOnly);
}

TEST_F(CompareWalk, UnreadableFoldersBecomeErrorsInLocaleOrder) {
  // Missing roots: no rows, one error each (read at once, so in either order).
  auto none = walk();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  ASSERT_EQ(none->errors.size(), 2u);
  // The side decides which error is which, as the two roots may fail in either order.
  const bool left_first = none->errors[0].side == "left";
  EXPECT_EQ(to_json(none->errors[left_first ? 0 : 1]).dump(),
            R"({"relPath":"","side":"left","message":"Path not found"})");
  EXPECT_EQ(none->errors[left_first ? 1 : 0].side, "right");

  left->dirs["/L"] = {dir("z"), dir("a9"), dir("a10")};
  right->dirs["/R"] = {dir("z"), dir("a9"), dir("a10")};
  // Only the left gets these folders, so each of the three fails on the right. Their file "in"
  // yields no row below: a folder that can't be read on one side is not reported as full of
  // left-only files.
  for (auto d : {"z", "a9", "a10"}) left->dirs[std::string("/L/") + d] = {file("in")};
  auto some = walk();
  ASSERT_TRUE(some);
  EXPECT_EQ(paths(*some), (std::vector<std::string>{"a9", "a10", "z"}));  // rows: numeric order
  std::vector<std::string> order;
  for (auto& e : some->errors) order.push_back(e.rel_path + ":" + e.side);
  // Here "a10" comes before "a9" because the character 1 sorts before 9, while the rows above
  // compare 9 with 10 as numbers.
  EXPECT_EQ(order, (std::vector<std::string>{"a10:right", "a9:right", "z:right"}));  // errors: digit by digit
}

TEST_F(CompareWalk, SkippedNamesAreReportedWithTheirSide) {
  // A slash or ".." in an entry's name would lead out of the folder being listed, so such entries
  // become errors and "ok" is the only row.
  left->dirs["/L"] = {file("ok"), file("x/y"), file("..")};
  right->dirs["/R"] = {file("x/y"), file(std::string("q\"\0", 3))};
  auto r = walk();
  ASSERT_TRUE(r);
  EXPECT_EQ(paths(*r), std::vector<std::string>{"ok"});
  ASSERT_EQ(r->errors.size(), 4u);
  std::vector<std::string> got;
  for (auto& e : r->errors) got.push_back(e.side + " " + e.message);
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(left Skipped a name that can't be used: "x/y")",
                     R"(left Skipped a name that can't be used: "..")",
                     R"(left Skipped a name that can't be used: "x/y")",
                     R"(right Skipped a name that can't be used: "q\"\u0000")",
                 }));
}

TEST(CompareJsQuote, EscapesLikeJson) {
  EXPECT_EQ(js_quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(js_quote("\n\t\x1f"), R"("\n\t\u001f")");
  // Text outside ASCII and the slash are passed through as they are, without escapes.
  EXPECT_EQ(js_quote("한/é"), "\"한/é\"");
}

TEST_F(CompareWalk, RowLimitTruncatesAndStopsDescending) {
  left->dirs["/L"] = {dir("d"), file("a"), file("b")};
  // An empty listing, unlike a missing one, is no error; every left entry is then simply
  // left-only.
  right->dirs["/R"] = {};
  left->dirs["/L/d"] = {file("x")};
  CompareOptions o = recursive();
  o.max_entries = 1;
  auto r = walk(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->items.size(), 1u);
  // "d" is never read: once the limit of one row is hit, going down could add nothing.
  EXPECT_EQ(left->reads(), std::vector<std::string>{"/L"});
}

TEST_F(CompareWalk, DriveRootsCompareNamesWithoutCase) {
  // "/C:" and "/D:/x" both start with a slash, one letter and a colon, so Readme and README share
  // a row, and case_names keeps the right side's spelling. "/Cx:" has two letters and "C:/x" lacks
  // the slash; there the names stay apart as two rows.
  for (auto [lroot, rroot, rows] : std::initializer_list<std::tuple<const char*, const char*, std::size_t>>{
           {"/C:", "/D:/x", 1}, {"/Cx:", "C:/x", 2}}) {
    left->dirs[lroot] = {file("Readme")};
    right->dirs[rroot] = {file("README")};
    auto r = walk(CompareOptions{}, lroot, rroot);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items.size(), rows) << lroot;
    if (rows == 1) {
      EXPECT_EQ(r->items[0].case_names->right, "README");
    }
  }
}

TEST_F(CompareWalk, CancellationEndsTheWalkAtOnce) {
  std::stop_source early;
  // Stopped before it begins, the walk must not list even the root.
  early.request_stop();
  EXPECT_FALSE(walk(recursive(), "/L", "/R", early.get_token()));
  EXPECT_TRUE(left->reads().empty());

  // Only the left is held; the right can list at once.
  left->gate = std::make_shared<Gate>();
  left->dirs["/L"] = {file("a")};
  right->dirs["/R"] = {};
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] { return walk(recursive(), "/L", "/R", stop.get_token()); });
  left->gate->await_waiting(1);
  stop.request_stop();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);  // while the listing is still held
  EXPECT_FALSE(running.get());
  // Lets the abandoned listing finish. Its worker then gives up its share of left, and the
  // fixture's own pointer is the last one.
  left->gate->open();
  ASSERT_TRUE(test_support::eventually([&] { return left.use_count() == 1; }));
}

TEST_F(CompareWalk, LocalAgainstSftpWithAFolderTheUserCannotRead) {
  const auto* user = test_support::test_user();
  if (!user) GTEST_SKIP() << "needs root to make the test user";
  const passwd* pw = ::getpwnam(user->name.c_str());
  ASSERT_TRUE(pw);
  test_support::ScratchDir l{"walk-peer-l"}, r{"walk-peer-r"};
  namespace fsys = std::filesystem;
  for (auto* root : {&l, &r}) {
    for (auto d : {"open", "locked"}) {
      fsys::create_directory(*root / d);
      std::ofstream(*root / d / "f") << "x";
    }
  }
  // Everything on the right, the root included, goes to the test user. Mode 0 on "locked" then
  // denies even its owner, while the left copy stays readable.
  for (auto rel : {"", "open", "open/f", "locked", "locked/f"}) {
    ASSERT_EQ(::chown((r / rel).c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  ::chmod((r / "locked").c_str(), 0);
  orv_sftp::testing::SftpServer server({}, user->name);
  auto client = server.open();
  ASSERT_TRUE(client);
  auto result = walk_compare(WalkSide{l.path().string(), local_fs()},
                             WalkSide{r.path().string(), sftp_fs(fs::over_session(std::move(*client)))}, recursive(),
                             WalkHooks{});
  ASSERT_TRUE(result);
  // "locked/f" has no row although the left could list it; the folder itself stays, with one error
  // for the right.
  EXPECT_EQ(paths(*result), (std::vector<std::string>{"locked", "open", "open/f"}));
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_EQ(to_json(result->errors[0]).dump(), R"({"relPath":"locked","side":"right","message":"Permission denied"})");
}

// A session over sftp-server that counts its listings. The browser's one
// opens further sessions each over a server of its own, closed at once when
// `closed` says so, and holds its listings after the first until they are
// open, so that the walk has them while it still has folders to list.
class CountedFs final : public fs::RemoteFs {
 public:
  explicit CountedFs(bool closed = false, bool browsers = true) : closed_(closed), browsers_(browsers) {
    auto client = servers_.emplace_back(std::make_unique<orv_sftp::testing::SftpServer>())->open();
    EXPECT_TRUE(client);
    // Only a further session is ended here, never the browser's. That must happen before the
    // client is moved into inner_.
    if (closed && !browsers) client->close_session();
    inner_ = fs::over_session(std::move(*client));
  }

  std::vector<std::shared_ptr<RemoteFs>> open_sessions(std::size_t count) override {
    // Further sessions are made with browsers set to false, so their listings never wait. They are
    // kept under their own type so that the test can read their counts.
    for (std::size_t i = 0; i < count; ++i) further.push_back(std::make_shared<CountedFs>(closed_, false));
    // Set after all sessions exist, which releases the listing waiting in readdir.
    opened.store(true);
    return {further.begin(), further.end()};
  }
  fs::FsResult<std::vector<fs::RDirent>> readdir(std::string_view path) override {
    // fetch_add returns the count before adding, so 1 picks out the second listing. The first must
    // go through unheld, since it finds the folders that keep the walk busy.
    if (browsers_ && listings.fetch_add(1) == 1) EXPECT_TRUE(test_support::eventually([&] { return opened.load(); }));
    // Counted before the listing is tried, so an attempt on an ended session counts too.
    if (!browsers_) listings.fetch_add(1);
    return inner_->readdir(path);
  }

  // From here on, calls just pass through to the wrapped session; listings alone are counted.
  fs::FsResult<fs::RStat> stat(std::string_view p) override { return inner_->stat(p); }
  fs::FsResult<void> mkdir(std::string_view p, std::uint32_t m) override { return inner_->mkdir(p, m); }
  fs::FsResult<void> unlink(std::string_view p) override { return inner_->unlink(p); }
  fs::FsResult<void> rename(std::string_view a, std::string_view b) override { return inner_->rename(a, b); }
  fs::FsResult<void> replace(std::string_view a, std::string_view b) override { return inner_->replace(a, b); }
  fs::FsResult<void> utimes(std::string_view p, std::uint64_t a, std::uint64_t m) override {
    return inner_->utimes(p, a, m);
  }
  fs::FsResult<void> chmod(std::string_view p, std::uint32_t m) override { return inner_->chmod(p, m); }
  fs::FsResult<std::unique_ptr<fs::Reader>> open_read(std::string_view p) override { return inner_->open_read(p); }
  fs::FsResult<std::unique_ptr<fs::Writer>> create_write(std::string_view p, std::uint32_t m) override {
    return inner_->create_write(p, m);
  }
  fs::FsResult<std::unique_ptr<fs::Writer>> create_new(std::string_view p, std::uint32_t m) override {
    return inner_->create_new(p, m);
  }
  bool ended() const override { return inner_->ended(); }

  std::atomic<int> listings{0};
  std::atomic<bool> opened{false};
  std::vector<std::shared_ptr<CountedFs>> further;

 private:
  bool closed_;
  bool browsers_;
  std::vector<std::unique_ptr<orv_sftp::testing::SftpServer>> servers_;
  // Declared after servers_ and so destroyed before it: the session goes away while its server
  // still exists.
  std::shared_ptr<fs::RemoteFs> inner_;
};

TEST(CompareWalkSessions, AnSftpSideListsOverFurtherSessionsAndSetsAsideThoseThatEnd) {
  orv_i18n::set_language("en");
  test_support::ScratchDir tree{"walk-sessions"};
  // Forty folders, each with a "sub" and a file in it, make 120 rows. The folders to list are 81
  // on each side: the root, 40 at the top and 40 below.
  for (int d = 0; d < 40; ++d) {
    std::filesystem::create_directories(tree / ("d" + std::to_string(d)) / "sub");
    std::ofstream(tree / ("d" + std::to_string(d)) / "sub" / "f") << d;
  }
  // The first round has working further sessions, the second has ones that ended at once. The rows
  // must be the same and free of errors both times.
  for (const bool closed : {false, true}) {
    auto browser = std::make_shared<CountedFs>(closed);
    auto result = walk_compare(WalkSide{tree.path().string(), local_fs()},
                               WalkSide{tree.path().string(), sftp_fs(browser)}, recursive(), WalkHooks{});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->items.size(), 120u) << closed;
    EXPECT_TRUE(std::ranges::all_of(result->items, [](const CompareItem& i) { return i.status == Status::Same; }));
    EXPECT_TRUE(result->errors.empty()) << (result->errors.empty() ? "" : result->errors[0].message);
    // The browser's own session takes one of the kSftpConcurrency places.
    ASSERT_EQ(browser->further.size(), kSftpConcurrency - 1);
    int further = 0;
    for (const auto& f : browser->further) further += f->listings.load();
    // Holds in both rounds: ended sessions must have been tried as well, or the round would not
    // show that they are set aside.
    EXPECT_GT(further, 0) << closed;
    // Every folder is listed once over the browser's session or a further
    // one; a listing on one that had ended is asked again of the browser's.
    EXPECT_EQ(browser->listings.load() + (closed ? 0 : further), 81) << closed;
  }
}

}  // namespace
}  // namespace orv_sftp::compare
