// The SFTP client through open_subsystem against OpenSSH's sftp-server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <random>

#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/sftp.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using session::SshConnection;
using sftp::Attrs;
using sftp::SftpClient;
using sftp::Status;
namespace fs = std::filesystem;

// The suite shares one server, one key and one directory, since starting sshd takes far longer
// than opening a connection. Each test opens its own connection. Files stay in the shared
// directory until the suite ends, so a new test must pick names the others do not use.
class SftpPeer : public ::testing::Test {
 protected:
  // Password login is enabled beside the key because the permission test signs in as a second
  // account by password.
  static void SetUpTestSuite() {
    // Other accounts need search permission on this directory. Without it the permission test
    // would be refused here and never reach the folders whose modes it sets.
    root_ = new TempDir("sftp-peer");
    ::chmod(root_->path().c_str(), 0755);
    sshd_ = new Sshd(SshdOptions{.password = true,
                                 .sftp_subsystem = "/usr/lib/openssh/sftp-server"});
    key_ = new KeyPair(make_key(sshd_->dir(), "id", "ed25519"));
    sshd_->authorize(key_->public_line);
    ASSERT_TRUE(sshd_->start()) << sshd_->log();
  }
  // The server goes first: its destructor stops the processes before the directory they serve is
  // removed.
  static void TearDownTestSuite() {
    delete sshd_;
    delete key_;
    delete root_;
  }

  // Signs in with the suite's key as the user running the tests. A failure is recorded and null
  // returned, so callers assert on the pointer before using it.
  static std::shared_ptr<SshConnection> connect_as_owner() {
    auto account = key_account(current_user(), *key_);
    auto opened = connect::open_client(options(), server(sshd_->port(), current_user()), &account,
                                       trusting_env(*sshd_));
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }

  // Opens one channel and starts a client on it; calling it again on the same connection gives an
  // independent session. EXPECT is used because gtest's ASSERT macros need a function returning
  // void, so failure is also signalled by an empty optional.
  static std::optional<SftpClient> sftp_on(SshConnection& c) {
    auto stream = c.open_subsystem("sftp", 20s);
    EXPECT_TRUE(stream) << (stream ? "" : stream.error().text);
    if (!stream) return std::nullopt;
    auto client = SftpClient::open(std::move(*stream));
    EXPECT_TRUE(client) << (client ? "" : client.error().display());
    if (!client) return std::nullopt;
    // The client sits inside the result object, so a plain return of *client would ask for a copy.
    return std::move(*client);
  }

  static std::string path(const fs::path& rel) { return (root_->path() / rel).string(); }

  // Plain pointers, so that setup and teardown decide the lifetimes and no destructor runs during
  // static destruction.
  static TempDir* root_;
  static Sshd* sshd_;
  static KeyPair* key_;
};
TempDir* SftpPeer::root_ = nullptr;
Sshd* SftpPeer::sshd_ = nullptr;
KeyPair* SftpPeer::key_ = nullptr;

TEST_F(SftpPeer, SubsystemChannelsOpenAndRefuse) {
  auto c = connect_as_owner();
  ASSERT_TRUE(c);
  // The refusal has to come back as an error on this one channel; the steps below go on using the
  // same connection.
  auto refused = c->open_subsystem("no-such-subsystem", 20s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("refused"), std::string::npos) << refused.error().text;

  // Two sessions side by side on one connection, and the connection still
  // serves commands.
  auto a = sftp_on(*c);
  auto b = sftp_on(*c);
  ASSERT_TRUE(a && b);
  for (const char* ext : {"posix-rename@openssh.com", "statvfs@openssh.com", "fsync@openssh.com",
                          "hardlink@openssh.com", "limits@openssh.com"}) {
    EXPECT_TRUE(a->has_extension(ext)) << ext;
  }
  ASSERT_TRUE(a->limits());
  // The bound is strict: a chunk of exactly 32 * 1024 = 32768 bytes would fail.
  EXPECT_GT(a->read_chunk(), 32u * 1024);
  // The two sessions are given different spellings of one folder. Equal answers show that both
  // work and that the trailing "/." is resolved.
  auto ha = a->realpath(root_->path().string() + "/.");
  auto hb = b->realpath(root_->path().string());
  ASSERT_TRUE(ha && hb);
  EXPECT_EQ(*ha, *hb);
  auto out = c->exec_run("echo ok", std::nullopt, 100, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "ok\n");
}

// Sessions opened one after another, each after a refused request or not,
// while the earlier ones stay open and keep answering.
TEST_F(SftpPeer, RepeatedSubsystemOpensAfterRefusals) {
  auto c = connect_as_owner();
  ASSERT_TRUE(c);
  std::vector<SftpClient> open;
  // Rounds 0, 2 and 4 start with a refusal. Each round adds a client and then asks all open ones,
  // so the six rounds make 1 + 2 + ... + 6 = 21 realpath calls.
  for (int round = 0; round < 6; ++round) {
    if (round % 2 == 0) {
      ASSERT_FALSE(c->open_subsystem("no-such-subsystem", 20s));
    }
    auto s = sftp_on(*c);
    ASSERT_TRUE(s) << "round " << round;
    open.push_back(std::move(*s));
    for (auto& each : open) {
      auto home = each.realpath(root_->path().string());
      ASSERT_TRUE(home) << home.error().display();
    }
  }
}

TEST_F(SftpPeer, ReadsAndWritesMebibytesByteForByte) {
  auto c = connect_as_owner();
  ASSERT_TRUE(c);
  auto s = sftp_on(*c);
  ASSERT_TRUE(s);
  // 5242880 + 12345 = 5255225 bytes. The odd total cannot be a multiple of an even chunk size, so
  // the last read or write is a short one.
  std::string content(5 * 1024 * 1024 + 12345, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& ch : content) ch = static_cast<char>(rng());

  Attrs mode;
  // A umask of 022 takes nothing from 0640, so the mode can be compared exactly below.
  mode.permissions = 0640;
  auto w = s->create_write(path("big.bin"), sftp::kCreat | sftp::kTrunc | sftp::kExcl, mode);
  ASSERT_TRUE(w) << w.error().display();
  // In pieces of uneven sizes, as a transfer loop hands them over.
  for (std::size_t at = 0; at < content.size();) {
    // Sizes run from 100000 to 177776 until the remainder is smaller. At offset 0 the piece is
    // 100000 bytes; at 100000 it is 100000 + 22223 = 122223.
    const std::size_t n = std::min<std::size_t>(content.size() - at, 100000 + at % 77777);
    ASSERT_TRUE(w->write(std::string_view(content).substr(at, n)));
    at += n;
  }
  ASSERT_TRUE(w->fsync());
  ASSERT_TRUE(w->close());
  // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of binary data, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(test_support::read_file(root_->path() / "big.bin") == content);
  EXPECT_EQ(test_support::file_mode(root_->path() / "big.bin"), 0640u);
  // EXCL refuses an existing file.
  EXPECT_FALSE(s->create_write(path("big.bin"), sftp::kCreat | sftp::kExcl, {}));

  auto r = s->open_read(path("big.bin"));
  ASSERT_TRUE(r);
  std::string back;
  // An empty chunk marks the end of the file; an error is a separate result and stops the test.
  for (;;) {
    auto chunk = r->read();
    ASSERT_TRUE(chunk) << chunk.error().display();
    if (chunk->empty()) break;
    back += *chunk;
  }
  ASSERT_TRUE(r->close());
  // Checked apart from the bytes because a failure here prints both sizes, while the next line
  // reports just false.
  EXPECT_EQ(back.size(), content.size());
  EXPECT_TRUE(back == content);
}

// The steps build on one another: each uses the names and contents the earlier ones left in "d",
// so moving one changes what later checks find.
TEST_F(SftpPeer, FolderAndNameOperations) {
  auto c = connect_as_owner();
  ASSERT_TRUE(c);
  auto s = sftp_on(*c);
  ASSERT_TRUE(s);
  Attrs dir_mode;
  dir_mode.permissions = 0700;
  ASSERT_TRUE(s->mkdir(path("d"), dir_mode));
  EXPECT_EQ(test_support::file_mode(root_->path() / "d"), 0700u);
  // Version 3 of the protocol has no status for a name that already exists, so the general Failure
  // is expected.
  auto again = s->mkdir(path("d"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(Status::Failure)) << again.error().display();

  test_support::write_file(root_->path() / "d/a", "aaa");
  test_support::write_file(root_->path() / "d/b", "bb");
  Attrs only_mode;
  only_mode.permissions = 0604;
  ASSERT_TRUE(s->setstat(path("d/a"), only_mode));
  EXPECT_EQ(test_support::file_mode(root_->path() / "d/a"), 0604u);
  Attrs times;
  times.times = Attrs::Times{1000, 2000};
  ASSERT_TRUE(s->setstat(path("d/a"), times));
  // The second setstat carried times alone, so size 3 and mode 0604 also show that fields left
  // unset are not touched.
  auto st = s->stat(path("d/a"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 3u);
  // The permissions field also holds the file type: 0100604 & 07777 = 0604.
  EXPECT_EQ(*st->permissions & 07777, 0604u);
  EXPECT_EQ(st->times->mtime, 2000u);

  // RENAME keeps an existing target; posix-rename replaces it.
  auto plain = s->rename(path("d/a"), path("d/b"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(test_support::read_file(root_->path() / "d/b"), "bb");
  ASSERT_TRUE(s->posix_rename(path("d/a"), path("d/b")));
  EXPECT_EQ(test_support::read_file(root_->path() / "d/b"), "aaa");
  // Plain rename works here because "d/c" is still free.
  ASSERT_TRUE(s->rename(path("d/b"), path("d/c")));

  // The link comes first and its target second. The target is stored as given, so "c" is resolved
  // relative to the folder "d".
  ASSERT_TRUE(s->symlink(path("d/link"), "c"));
  EXPECT_EQ(s->readlink(path("d/link")).value(), "c");
  // 0170000 masks the file type. lstat sees the link itself (0120000), while stat follows it to
  // the regular file "c" (0100000).
  EXPECT_EQ(*s->lstat(path("d/link"))->permissions & 0170000, 0120000u);
  EXPECT_EQ(*s->stat(path("d/link"))->permissions & 0170000, 0100000u);
  ASSERT_TRUE(s->hardlink(path("d/c"), path("d/hard")));
  EXPECT_EQ(test_support::read_file(root_->path() / "d/hard"), "aaa");

  auto names = s->list(path("d"));
  ASSERT_TRUE(names);
  std::vector<std::string> seen;
  for (const auto& n : *names) seen.push_back(n.filename);
  // A directory has no promised order, so the names are sorted before comparing. "a" and "b" are
  // missing because the renames used them up.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "c", "hard", "link"}));

  auto vfs = s->statvfs(path("d"));
  ASSERT_TRUE(vfs);
  // The OR is nonzero when at least one of the two block sizes is.
  EXPECT_GT(vfs->frsize | vfs->bsize, 0u);

  auto gone = s->stat(path("d/none"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(Status::NoSuchFile));
  EXPECT_EQ(gone.error().display(), "No such file");
  EXPECT_FALSE(s->rmdir(path("d")));  // not empty
  // "d/link" dangles by the time its turn comes, since "d/c" is gone; remove acts on the link and
  // not on its target.
  for (const char* n : {"d/c", "d/hard", "d/link"}) ASSERT_TRUE(s->remove(path(n))) << n;
  ASSERT_TRUE(s->rmdir(path("d")));
  EXPECT_FALSE(fs::exists(root_->path() / "d"));
}

TEST_F(SftpPeer, ALongFolderListsWholeInTheServersOrder) {
  // Many batches, so that several reads are in flight at once.
  fs::create_directories(root_->path() / "long");
  for (int i = 0; i < 2500; ++i) test_support::write_file(root_->path() / "long" / ("f" + std::to_string(i)), "");
  auto c = connect_as_owner();
  ASSERT_TRUE(c);
  auto s = sftp_on(*c);
  ASSERT_TRUE(s);

  // The reference order: one readdir at a time, each awaited before the next, until an empty batch
  // marks the end.
  std::vector<std::string> one_by_one;
  auto handle = s->opendir(path("long"));
  ASSERT_TRUE(handle);
  for (;;) {
    auto batch = s->readdir(*handle);
    ASSERT_TRUE(batch);
    if (batch->empty()) break;
    for (const auto& n : *batch) one_by_one.push_back(n.filename);
  }
  ASSERT_TRUE(s->close(*handle));
  // 2500 files plus "." and "..".
  ASSERT_EQ(one_by_one.size(), 2502u);

  auto names = s->list(path("long"));
  ASSERT_TRUE(names);
  std::vector<std::string> listed;
  for (const auto& n : *names) listed.push_back(n.filename);
  // Order counts in this comparison, so batches joined in a different sequence would fail even
  // with no name missing.
  EXPECT_EQ(listed, one_by_one);
}

TEST_F(SftpPeer, ListingsOneAfterAnotherNeverWaitOutTheLoopsIdlePoll) {
  // The connection's loop also takes in replies while it looks for server
  // messages, after the channel's step; with nothing else in flight only
  // the loop itself can pass such a reply on, at once rather than when its
  // idle poll (a second) runs out.
  fs::create_directories(root_->path() / "small");
  for (int i = 0; i < 100; ++i) test_support::write_file(root_->path() / "small" / ("f" + std::to_string(i)), "");
  auto c = connect_as_owner();
  ASSERT_TRUE(c);
  auto s = sftp_on(*c);
  ASSERT_TRUE(s);

  std::chrono::milliseconds worst{0};
  for (int i = 0; i < 400; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto names = s->list(path("small"));
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 102u);
  }
  // The slowest of 400 listings is judged, so a single one that waited out the one-second poll
  // fails the test. 700 ms still leaves room for a busy machine.
  EXPECT_LT(worst, 700ms);
}

TEST_F(SftpPeer, PermissionDeniedForAnotherUser) {
  const TestUser* user = test_user();
  // test_user gives null when not running as root or when the account could not be set up.
  if (!user) GTEST_SKIP() << "needs root for the test user";
  fs::create_directories(root_->path() / "locked");
  // Written before the folder's mode drops to 0000.
  test_support::write_file(root_->path() / "locked/secret", "s");
  ::chmod((root_->path() / "locked").c_str(), 0000);
  // Mode 0555 allows listing and entering but not creating, so the refusal below comes from the
  // missing write permission.
  fs::create_directories(root_->path() / "readonly");
  ::chmod((root_->path() / "readonly").c_str(), 0555);

  auto account = password_account(user->name, user->password);
  auto opened = connect::open_client(options(), server(sshd_->port(), user->name), &account,
                                     trusting_env(*sshd_));
  ASSERT_TRUE(opened) << opened.error().message();
  auto s = sftp_on(*opened->connection);
  ASSERT_TRUE(s);
  auto listing = s->list(path("locked"));
  ASSERT_FALSE(listing);
  EXPECT_TRUE(listing.error().is(Status::PermissionDenied)) << listing.error().display();
  // Mode 0000 also removes search permission, so even the stat of an existing file inside is
  // denied.
  EXPECT_TRUE(s->stat(path("locked/secret")).error().is(Status::PermissionDenied));
  auto w = s->create_write(path("readonly/x"), sftp::kCreat, {});
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(Status::PermissionDenied));
  EXPECT_EQ(w.error().display(), "Permission denied");
  ::chmod((root_->path() / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace orv_ssh::testing
