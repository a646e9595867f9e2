/*
 * Checks the folder readers, digests and path helpers of the comparison against real files in a
 * scratch directory. The local disk, an SFTP server and an sshd on the same machine all see the
 * same absolute paths, so what the local reader returns can serve as the reference for the remote
 * ones. Listings come back as RawEntry rows and are keyed by name before they are checked. For
 * digests over SFTP, a RemoteSha256 is asked first where one is given, and an empty answer from it
 * makes the side read the file's bytes itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "orv_i18n/message.hpp"
#include "orv_sftp/compare/fs.hpp"
#include "orv_sftp/diff.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "peer_helpers.hpp"
#include "sftp_peer.hpp"
#include "test_support/scratch.hpp"

namespace orv_sftp::compare {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// SHA-256 of the three bytes "abc" in lowercase hex, the form in which digests are expected back
// even when a tool prints them in uppercase.
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-256 of zero bytes of input, which a file without content must give.
constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. A set_mtime right after it is therefore not undone by a late write.
void write(const fsys::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets access and modification time alike, and a negative sec gives a time before 1970. The ASSERT
// returns from this helper only, so the calling test is marked as failed but goes on.
void set_mtime(const fsys::path& p, time_t sec, long nsec) {
  timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// Directory order is not fixed, so rows are looked up by name. emplace keeps the first of two
// equal names, so a duplicate shows up as a map smaller than expected. Check the size before using
// operator[], which quietly inserts a default entry for an absent name.
std::map<std::string, RawEntry> by_name(std::vector<RawEntry> entries) {
  std::map<std::string, RawEntry> out;
  for (auto& e : entries) out.emplace(e.name, e);
  return out;
}

class CompareFsTest : public ::testing::Test {
 protected:
  // The tests compare error texts with English sentences, so the language is set before each one.
  void SetUp() override { orv_i18n::set_language("en"); }
  // gtest builds a new fixture object for each test, so no test sees the files of another.
  test_support::ScratchDir dir{"compare-fs"};
};

TEST_F(CompareFsTest, LocalListingKindsSizesAndTimes) {
  write(dir / "plain.txt", "abc");
  fsys::create_directory(dir / "sub");
  // A file one level down must not turn up in the listing of the scratch directory, which covers
  // direct children only.
  write(dir / "sub" / "inner", "12345");
  // The target is stored as the relative text "sub", three bytes long, and that is the size
  // expected for the link below.
  fsys::create_directory_symlink("sub", dir / "link-dir");
  fsys::create_symlink("/nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // These characters are legal in POSIX names although other systems treat them specially. The
  // byte 0xFF can never occur in valid UTF-8.
  for (auto name : {"a\\b", "c:d", " spaced ", "bad\xff"}) write(dir / name, "x");
  write(dir / "old.txt", "");
  // One day before the epoch. This has to follow the write, which would set the time to now.
  set_mtime(dir / "old.txt", -86400, 0);
  // 1700000000 s and 500000 ns are 1700000000000.5 ms, so the check below shows both the unit and
  // that the fraction of a millisecond survives.
  set_mtime(dir / "plain.txt", 1700000000, 500000);

  auto listing = local_fs()->readdir(dir.path().string());
  ASSERT_TRUE(listing);
  auto e = by_name(std::move(*listing));
  // plain.txt, sub, link-dir, dangling, fifo, old.txt and the four oddly named files.
  ASSERT_EQ(e.size(), 10u);
  EXPECT_FALSE(e.contains(".") || e.contains(".."));

  EXPECT_EQ(e["plain.txt"].kind, FileKind::File);
  EXPECT_EQ(e["plain.txt"].size, 3u);
  EXPECT_DOUBLE_EQ(e["plain.txt"].mtime, 1700000000000.5);
  EXPECT_EQ(e["sub"].kind, FileKind::Dir);
  // A folder's size is reported as 0, whatever the file system gives for the directory itself.
  EXPECT_EQ(e["sub"].size, 0u);
  // Links are themselves: the size of the link text, never the target's.
  EXPECT_EQ(e["link-dir"].kind, FileKind::Link);
  EXPECT_EQ(e["link-dir"].size, 3u);
  EXPECT_EQ(e["dangling"].kind, FileKind::Link);
  EXPECT_EQ(e["fifo"].kind, FileKind::Other);
  EXPECT_LT(e["old.txt"].mtime, 0);
  for (auto name : {"a\\b", "c:d", " spaced "}) EXPECT_EQ(e[name].kind, FileKind::File) << name;
  EXPECT_TRUE(e.contains("bad\uFFFD"));  // rows are text
}

TEST_F(CompareFsTest, LocalListingFailuresAreKinded) {
  write(dir / "file", "x");
  auto fs = local_fs();
  auto missing = fs->readdir((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::NotFound);
  EXPECT_EQ(missing.error().text(), "Path not found");
  auto not_folder = fs->readdir((dir / "file").string());
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().kind, ReadError::Kind::NotFolder);
  EXPECT_EQ(not_folder.error().text(), "Not a folder");
  // Root may read a folder whatever its permission bits say, so this part would fail when run as
  // root.
  if (::geteuid() != 0) {
    fsys::create_directory(dir / "closed");
    fsys::permissions(dir / "closed", fsys::perms::none);
    auto closed = fs->readdir((dir / "closed").string());
    // Restored before the assertion, which leaves the test on failure and would otherwise leave
    // behind a folder that cannot be opened for clean-up.
    fsys::permissions(dir / "closed", fsys::perms::owner_all);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "Permission denied");
  }
}

// A specific kind picks its own sentence and drops the message, as "ignored" shows, while
// Kind::Other passes the message through.
TEST_F(CompareFsTest, ReadErrorTexts) {
  using K = ReadError::Kind;
  EXPECT_EQ((ReadError{"ignored", K::PermissionDenied}.text()), "Permission denied");
  EXPECT_EQ((ReadError{"server says no", K::Other}.text()), "server says no");
  EXPECT_EQ((ReadError{"", K::Other}.text()), "Couldn't read the folder");
}

TEST_F(CompareFsTest, LocalDigestsOnlyRegularFiles) {
  write(dir / "abc", "abc");
  write(dir / "empty", "");
  write(dir / "big", std::string(300000, 'z'));
  fsys::create_symlink("abc", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fs = local_fs();
  EXPECT_EQ(fs->sha256((dir / "abc").string(), {}).value(), kAbc);
  EXPECT_EQ(fs->sha256((dir / "empty").string(), {}).value(), kEmpty);
  // Spans several buffers.
  diff::Sha256 whole;
  // The reference is hashed in a single update, so a mistake at a buffer boundary in the file
  // reader would give a different digest.
  whole.update(std::string(300000, 'z'));
  EXPECT_EQ(fs->sha256((dir / "big").string(), {}).value(), whole.finish_hex());
  // A fifo must neither hang the run nor be read; a link is not followed.
  EXPECT_FALSE(fs->sha256((dir / "fifo").string(), {}));
  EXPECT_FALSE(fs->sha256((dir / "link").string(), {}));
  auto missing = fs->sha256((dir / "missing").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::NotFound);

  std::stop_source stop;
  // Stopping before the call makes the outcome independent of timing: even a three-byte file must
  // come back as cancelled.
  stop.request_stop();
  auto cancelled = fs->sha256((dir / "abc").string(), stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "cancelled");
  // Cancellation has no kind of its own, so a caller can tell it from other failures only by the
  // message.
  EXPECT_EQ(cancelled.error().kind, ReadError::Kind::Other);
}

TEST_F(CompareFsTest, JoinAndRoots) {
  auto local = local_fs();
  // No session is needed here, since only join and concurrency are called on this side.
  auto remote = sftp_fs(nullptr);
  struct Join {
    std::string_view base, name, local, remote;
  };
  // The sides differ in two cases. With an empty base the local result stays relative ("a") while
  // the remote one becomes "/a". An absolute name replaces the base locally, but remotely it is
  // appended as it is, giving "/x//abs". A base that ends in a slash gets no second one on either
  // side.
  for (const Join& j : {Join{"/", "a", "/a", "/a"}, Join{"/x", "a", "/x/a", "/x/a"},
                        Join{"/x/", "a", "/x/a", "/x/a"}, Join{"", "a", "a", "/a"},
                        Join{"/x", "/abs", "/abs", "/x//abs"}}) {
    EXPECT_EQ(local->join(j.base, j.name), j.local) << j.base << " + " << j.name;
    EXPECT_EQ(remote->join(j.base, j.name), j.remote) << j.base << " + " << j.name;
  }
  EXPECT_EQ(local->concurrency(), 8u);
  EXPECT_EQ(remote->concurrency(), 4u);

  // In "/a/./b/../c/" the "." goes, ".." removes b and the last slash is dropped, leaving "/a/c".
  // A ".." at the root stays at the root. "/a\b/.." gives "/" because the backslash does not
  // separate: "a\b" is one component.
  for (auto [in, out] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/a/./b/../c/", "/a/c"}, {"/../x", "/x"}, {"//a//b", "/a/b"}, {"/", "/"}, {"/a\\b/..", "/"}}) {
    EXPECT_EQ(normalize_remote_root(in), out) << in;
  }
  // The local rules give the same kind of result. A leading double slash collapses to one, and a
  // backslash stays part of the name.
  for (auto [in, out] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/a/./b/../c/", "/a/c"}, {"/..", "/"}, {"//srv/x/../y", "/srv/y"}, {"/a\\b", "/a\\b"}}) {
    EXPECT_EQ(resolve_local_root(in), out) << in;
  }
  // The form is a slash, one letter of either case and a colon, followed by the end or by a slash
  // or backslash. "/C:x" fails on what follows the colon, "/1:" on the digit and "C:/data" on the
  // absent leading slash.
  for (auto [path, drive] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"/C:", true}, {"/c:/data", true}, {"/D:\\x", true}, {"/Cx:", false}, {"C:/data", false},
           {"/C:x", false}, {"/1:", false}, {"/", false}}) {
    EXPECT_EQ(has_drive_form(path), drive) << path;
  }
}

TEST(CompareDigestCommand, QuotingAndOutputParsing) {
  const std::vector<std::string_view> quoted{"it's here.txt", "$(x) `y` \"z\"", "-n"};
  // A single quote cannot stand inside single quotes, so it closes them, adds \' and opens them
  // again. Everything else, such as $( ) and backticks, is literal between the quotes, and "--"
  // keeps "-n" from being read as an option.
  EXPECT_EQ(sha256_command(quoted), "sha256sum -- 'it'\\''s here.txt' '$(x) `y` \"z\"' '-n'");
  const std::string hex(kAbc);
  std::string upper = hex;
  // The cast to unsigned char is required, as toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other(64, 'b');
  using Digests = std::vector<std::optional<std::string>>;
  const std::optional<std::string> none;
  // digests[i] belongs to paths[i], with an empty optional where the output holds no usable line
  // for that path.
  struct Case {
    std::string output;
    std::vector<std::string_view> paths;
    Digests digests;
  };
  // Lines are matched to paths in the order asked. With paths a, b and output b, a, the line for b
  // counts and a stays empty. A line is also rejected for 63 or 65 hex digits, for a digit such as
  // "g", for an absent final newline (output may have been cut off) and for an unknown escape such
  // as \q.
  for (const Case& c : std::vector<Case>{
           {hex + "  /x/y\n", {"/x/y"}, {hex}},
           {upper + " */x/y\n", {"/x/y"}, {hex}},
           // A file the tool could not read has no line; the others keep theirs.
           {hex + "  /a\n" + other + "  /c\n", {"/a", "/b", "/c"}, {hex, none, other}},
           {other + "  /c\n", {"/a", "/b", "/c"}, {none, none, other}},
           // GNU escapes a name with a backslash or a line break.
           {"\\" + hex + "  /x/a\\nb\\\\c\n" + other + "  /y\n", {"/x/a\nb\\c", "/y"}, {hex, other}},
           {"\\" + hex + "  /x/a\\rb\n", {"/x/a\rb"}, {hex}},
           // Others print it as it is, line break and all.
           {hex + "  /x/a\nb\n" + other + "  /x/a\n", {"/x/a\nb", "/x/a"}, {hex, other}},
           // The same digest for two files is no reason to mix them up.
           {hex + "  /x/b\n" + hex + "  /x/a\n", {"/x/a", "/x/b"}, {none, hex}},
           {hex.substr(1) + "  /f\n", {"/f"}, {none}},
           {hex + "0  /f\n", {"/f"}, {none}},
           {hex.substr(1) + "g  /f\n", {"/f"}, {none}},
           {hex + "  /f", {"/f"}, {none}},
           {"\\" + hex + "  /f\\q\n", {"/f\\q"}, {none}},
           {"no digest here\n", {"/f", "/g"}, {none, none}},
           {"", {"/f"}, {none}},
       }) {
    EXPECT_EQ(parse_sha256sums(c.output, c.paths), c.digests) << c.output;
  }
}

// The SFTP side over OpenSSH's sftp-server.
class CompareSftpFs : public CompareFsTest {
 protected:
  std::shared_ptr<fs::RemoteFs> remote() {
    auto client = server_.open();
    EXPECT_TRUE(client);
    return fs::over_session(std::move(*client));
  }
  // Destroyed before the scratch directory, which belongs to the base class.
  orv_sftp::testing::SftpServer server_;
};

// Plays the digest command of a server: it gives the same answer for each path and records what it
// was asked, so a test can tell whether it was consulted.
class FixedDigest final : public RemoteSha256 {
 public:
  explicit FixedDigest(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::vector<std::optional<std::string>> sha256sums(std::span<const std::string> paths) override {
    asked.insert(asked.end(), paths.begin(), paths.end());
    return std::vector<std::optional<std::string>>(paths.size(), answer_);
  }
  std::vector<std::string> asked;

 private:
  std::optional<std::string> answer_;
};

TEST_F(CompareSftpFs, ListingAndErrors) {
  write(dir / "f", "abc");
  fsys::create_directory(dir / "d");
  fsys::create_symlink("f", dir / "l");
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
  // The 0.9 s must vanish from the listing below: the time is cut to whole seconds, not rounded
  // up.
  set_mtime(dir / "f", 1700000000, 900000000);
  auto side = sftp_fs(remote());
  auto listing = side->readdir(dir.path().string());
  ASSERT_TRUE(listing) << listing.error().message;
  auto e = by_name(std::move(*listing));
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e["f"].kind, FileKind::File);
  EXPECT_EQ(e["f"].size, 3u);
  EXPECT_EQ(e["f"].mtime, 1700000000000.0);  // whole seconds
  EXPECT_EQ(e["d"].kind, FileKind::Dir);
  EXPECT_EQ(e["d"].size, 0u);
  EXPECT_EQ(e["l"].kind, FileKind::Link);
  EXPECT_EQ(e["p"].kind, FileKind::Other);

  auto missing = side->readdir((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::NotFound);
  EXPECT_EQ(missing.error().text(), "Path not found");
  // The server's own answer for a file: never NotFolder on this side.
  auto file = side->readdir((dir / "f").string());
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().kind, ReadError::Kind::NotFolder);
}

// Folders listed together come back each as it would alone, in the order
// asked: one that takes further rounds of reads (the server sends about a
// hundred names a reply), small and empty ones, failures among them and a
// path asked twice.
TEST_F(CompareSftpFs, FoldersListedTogether) {
  fsys::create_directory(dir / "big");
  // At about a hundred names a reply, 450 names take around five replies, so this folder is still
  // being read when the small ones are done.
  for (int i = 0; i < 450; ++i) write(dir / "big" / ("n" + std::to_string(i)), "x");
  fsys::create_directory(dir / "small");
  write(dir / "small" / "a", "a");
  write(dir / "small" / "b", "bb");
  fsys::create_directory(dir / "empty");
  write(dir / "f", "abc");
  // Indexes 1 and 4 must fail, the one absent and the other a file. Indexes 2 and 5 are the same
  // folder, and both must be filled.
  const std::vector<std::string> paths{(dir / "big").string(),     (dir / "missing").string(),
                                       (dir / "small").string(),   (dir / "empty").string(),
                                       (dir / "f").string(),       (dir / "small").string()};
  auto side = sftp_fs(remote());
  auto together = side->readdir_each(paths);
  ASSERT_EQ(together.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto alone = side->readdir(paths[i]);
    // Has to stop the test on a mismatch, because the code below takes the value or the error of
    // both results.
    ASSERT_EQ(together[i].has_value(), alone.has_value()) << paths[i];
    if (!alone) {
      EXPECT_EQ(together[i].error().kind, alone.error().kind) << paths[i];
      continue;
    }
    auto a = by_name(std::move(*alone));
    // This empties together[i]. The later look at together[1] still works because that entry
    // failed and left the loop above.
    auto t = by_name(std::move(*together[i]));
    ASSERT_EQ(t.size(), a.size()) << paths[i];
    for (const auto& [name, e] : a) {
      ASSERT_TRUE(t.contains(name)) << paths[i] << "/" << name;
      EXPECT_EQ(t[name].size, e.size);
      EXPECT_EQ(t[name].kind, e.kind);
    }
  }
  // Needed besides the loop: if both ways of listing stopped after the first reply, they would
  // still agree with each other.
  EXPECT_EQ(by_name(*side->readdir(paths[0])).size(), 450u);
  EXPECT_EQ(together[1].error().kind, ReadError::Kind::NotFound);
  EXPECT_EQ(by_name(*side->readdir(paths[2])).size(), 2u);
}

TEST_F(CompareSftpFs, DigestsStreamUnlessTheServerAnswers) {
  write(dir / "abc", "abc");
  // 1048576 bytes, so that the remote digest has to be put together from many reads.
  write(dir / "big", std::string(1 << 20, 'q'));
  auto session = remote();
  const std::string abc = (dir / "abc").string();
  const std::string big = (dir / "big").string();
  const auto local_big = local_fs()->sha256(big, {});
  ASSERT_TRUE(local_big);

  auto plain = sftp_fs(session);
  EXPECT_EQ(plain->sha256(abc, {}).value(), kAbc);
  EXPECT_EQ(plain->sha256(big, {}).value(), *local_big);
  auto missing = plain->sha256((dir / "none").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::NotFound);

  auto silent = std::make_shared<FixedDigest>(std::nullopt);
  // An empty answer is not an error: the bytes are read over SFTP and the digest is still right.
  EXPECT_EQ(sftp_fs_with_exec(session, silent)->sha256(abc, {}).value(), kAbc);
  EXPECT_EQ(silent->asked, std::vector<std::string>{abc});

  const std::string told(64, 'a');
  auto answering = std::make_shared<FixedDigest>(told);
  // This path does not exist, so the result can only be the given answer. When the server answers,
  // the file is not read as well.
  EXPECT_EQ(sftp_fs_with_exec(session, answering)->sha256((dir / "none").string(), {}).value(), told);

  std::stop_source stop;
  stop.request_stop();
  auto cancelled = plain->sha256(abc, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "cancelled");
}

// sha256sum over a real sshd: names the shell or GNU's output would mangle.
class CompareExecSha256 : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share both daemons and the key. The key must be
  // authorized on each before it starts taking logins.
  static void SetUpTestSuite() {
    sshd_ = new orv_ssh::testing::Sshd();
    // ForceCommand makes sshd run this echo in place of whatever the client asks for, so logins
    // work but no command ever prints a digest.
    hidden_ = new orv_ssh::testing::Sshd(orv_ssh::testing::SshdOptions{.extra = {"ForceCommand echo no digest here"}});
    key_ = new orv_ssh::testing::KeyPair(orv_ssh::testing::make_key(sshd_->dir(), "id", "ed25519"));
    sshd_->authorize(key_->public_line);
    hidden_->authorize(key_->public_line);
    ASSERT_TRUE(sshd_->start());
    ASSERT_TRUE(hidden_->start());
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete hidden_;
    delete key_;
  }
  // Returns null when the connection fails, so callers assert on the result before using it.
  static std::shared_ptr<orv_ssh::session::SshConnection> open(const orv_ssh::testing::Sshd& sshd) {
    using namespace orv_ssh::testing;
    auto env = trusting_env(sshd);
    auto account = key_account(current_user(), *key_);
    auto opened = orv_ssh::connect::open_client(options(), server(sshd.port(), current_user()), &account, env);
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }

  static orv_ssh::testing::Sshd* sshd_;
  static orv_ssh::testing::Sshd* hidden_;
  static orv_ssh::testing::KeyPair* key_;
  test_support::ScratchDir dir{"compare-exec"};
};
orv_ssh::testing::Sshd* CompareExecSha256::sshd_ = nullptr;
orv_ssh::testing::Sshd* CompareExecSha256::hidden_ = nullptr;
orv_ssh::testing::KeyPair* CompareExecSha256::key_ = nullptr;

TEST_F(CompareExecSha256, ManyFilesACommandEachWithItsOwnDigest) {
  auto ssh = open(*sshd_);
  ASSERT_TRUE(ssh);
  ExecSha256 exec(ssh);
  // Names the shell or GNU's output would mangle, among more files than one
  // command takes, with some that the server cannot hash between them.
  std::vector<std::string> names{"it's here.txt", "new\nline", "back\\slash", "$(touch pwned)", " -dash",
                                 "cr\rname", "missing", "folder", "not-utf8-\xff"};
  // Makes 29 names in all, with the plain ones last, so an answer that slips by one place after a
  // gap would show.
  for (int i = 0; i < 20; ++i) names.push_back("plain-" + std::to_string(i));
  fsys::create_directory(dir / "folder");
  std::vector<std::string> paths;
  for (const auto& name : names) {
    if (name != "missing" && name != "folder") write(dir / name, "content of " + name);
    paths.push_back((dir / name).string());
  }
  const auto digests = exec.sha256sums(paths);
  ASSERT_EQ(digests.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The name that is not UTF-8 belongs to a file that exists, yet it gets no digest here. The
    // other two are an absent file and a folder.
    if (names[i] == "missing" || names[i] == "folder" || names[i].starts_with("not-utf8")) {
      EXPECT_EQ(digests[i], std::nullopt) << names[i];
    } else {
      EXPECT_EQ(digests[i], local_fs()->sha256(paths[i], {}).value()) << names[i];
    }
  }
  EXPECT_FALSE(fsys::exists(dir / "pwned"));
}

TEST_F(CompareExecSha256, WindowsHostsAndDriveRootsNeverExec) {
  auto ssh = open(*sshd_);
  ASSERT_TRUE(ssh);
  write(dir / "abc", "abc");
  ExecSha256 exec(ssh);
  // A drive-root path is a Windows layout even on a POSIX server.
  const std::vector<std::string> paths{"/C:/abc", (dir / "abc").string()};
  // The drive path costs only its own answer; the ordinary path in the same call still gets its
  // digest.
  EXPECT_EQ(exec.sha256sums(paths), (std::vector<std::optional<std::string>>{std::nullopt, std::string(kAbc)}));
  // A home folder in drive form marks the connection as a Windows host. This must come after the
  // check above, since from here on even the ordinary path gets no answer.
  ssh->note_sftp_home("/C:/Users/tester");
  ASSERT_TRUE(ssh->is_windows_host());
  EXPECT_EQ(exec.sha256sums(paths), (std::vector<std::optional<std::string>>(2)));
}

TEST_F(CompareExecSha256, AServerWithoutTheCommandFallsBackToReading) {
  auto ssh = open(*hidden_);
  ASSERT_TRUE(ssh);
  write(dir / "abc", "abc");
  auto exec = std::make_shared<ExecSha256>(ssh);
  const std::vector<std::string> paths{(dir / "abc").string()};
  EXPECT_EQ(exec->sha256sums(paths), (std::vector<std::optional<std::string>>(1)));
  // The bytes must come from another server, because ForceCommand on hidden_ would replace an SFTP
  // subsystem request too.
  orv_sftp::testing::SftpServer server;
  auto client = server.open();
  ASSERT_TRUE(client);
  auto side = sftp_fs_with_exec(fs::over_session(std::move(*client)), exec);
  EXPECT_EQ(side->sha256((dir / "abc").string(), {}).value(), kAbc);
}

}  // namespace
}  // namespace orv_sftp::compare
