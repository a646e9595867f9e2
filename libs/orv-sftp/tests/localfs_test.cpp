/*
 * Checks the operations on the local disk: turning paths into absolute normal form, wording system
 * errors, listing, making, removing and renaming. Paths are checked before the disk is touched,
 * and a failure comes back as a translated message that usually ends in the path, with a code for
 * refused permission. Much of the file guards against loss: links are never followed when
 * deleting, and a rename never replaces. Messages are compared word for word, so the language is
 * set to English first.
 */
#include "orv_sftp/localfs.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace localfs = orv_sftp::localfs;
using localfs::Platform;
using orv_sftp::FileEntry;
using orv_sftp::FileKind;

// Wraps an errno value the way failed system calls are reported, so error texts can be tested
// without causing the failure.
std::error_code os(int e) { return {e, std::system_category()}; }

// Works on real files in a scratch folder of its own, as the rules tested here depend on what the
// file system does.
class LocalFs : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }

  // Keyed by name, so a test can look up entries whatever their order. The order itself has its
  // own test.
  std::map<std::string, FileEntry> listed() const {
    auto listing = localfs::list(dir_.path().string());
    EXPECT_TRUE(listing.has_value());
    std::map<std::string, FileEntry> out;
    if (listing)
      for (auto& e : listing->entries) out.emplace(e.name, e);
    return out;
  }

  test_support::ScratchDir dir_;
};

TEST(LocalPaths, RequireAbs) {
  orv_i18n::set_language("en");
  struct Case {
    const char* in;
    Platform platform;
    const char* out;  // nullptr: refused
  };
  // Both path styles are tested on any host, as the platform is an argument. Going up from a root
  // stays at the root, and a network path's root includes its share, so `\\server` alone is
  // refused. `C:relative` and `\rooted` are refused too: each depends on a current folder or
  // drive. A Windows path is merely a relative name under POSIX rules.
  const std::vector<Case> cases = {
      {"/a/./b/../c/", Platform::posix, "/a/c"},
      {"//x//y", Platform::posix, "/x/y"},
      {"/..", Platform::posix, "/"},
      {"/tmp/..", Platform::posix, "/"},
      {"a/b", Platform::posix, nullptr},
      {"", Platform::posix, nullptr},
      {"C:\\x", Platform::posix, nullptr},
      {"C:/Users/./me/../x", Platform::windows, "C:\\Users\\x"},
      {"C:\\..", Platform::windows, "C:\\"},
      {"\\\\server\\share\\a\\..\\b", Platform::windows, "\\\\server\\share\\b"},
      {"\\\\?\\C:\\x\\.", Platform::windows, "\\\\?\\C:\\x"},
      {"C:relative", Platform::windows, nullptr},
      {"C:", Platform::windows, nullptr},
      {"\\rooted", Platform::windows, nullptr},
      {"\\\\server", Platform::windows, nullptr},
      {"/tmp", Platform::windows, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = localfs::require_abs(c.in, c.platform);
    if (c.out == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message, "An absolute path is required.");
      EXPECT_EQ(got.error().code, std::nullopt);
    } else {
      EXPECT_EQ(got.value_or("refused"), c.out) << c.in;
    }
  }
  using namespace std::string_literals;
  // The `s` suffix keeps the zero byte and what follows. As a plain C string this would end at
  // "/a" and be accepted, while system calls would act on the shortened path.
  EXPECT_FALSE(localfs::require_abs("/a\0b"s).has_value());
  EXPECT_FALSE(localfs::require_abs("C:\\a\0b"s, Platform::windows).has_value());
}

TEST(LocalPaths, ErrorTexts) {
  orv_i18n::set_language("en");
  const auto missing = localfs::local_error(os(ENOENT), "/x");
  EXPECT_EQ(missing.message, "Path not found: /x");
  EXPECT_EQ(missing.code, std::nullopt);
  // Both errno values mean refused permission, so they share one text and one code that callers
  // can test without reading the message.
  for (const int e : {EACCES, EPERM}) {
    const auto denied = localfs::local_error(os(e), "/y");
    EXPECT_EQ(denied.message, "Permission denied: /y");
    EXPECT_EQ(denied.code, "permission_denied");
  }
  const std::vector<std::pair<int, const char*>> texts = {
      {EEXIST, "An item with the same name already exists"}, {ENOTDIR, "Not a folder"},
      {ENOTEMPTY, "The folder is not empty"},               {ENOSPC, "Not enough disk space"},
      {EBUSY, "In use by another program"}};
  // Without a path argument the text stands alone, with no colon after it.
  for (const auto& [e, text] : texts) EXPECT_EQ(localfs::local_error(os(e)).message, text) << e;
  // Errors outside the table keep their own text.
  EXPECT_EQ(localfs::local_error(os(EIO), "/z").message, orv_i18n::param_text(os(EIO)) + ": /z");

  // A second style of message: the errno name, a fixed text, the call and the quoted path.
  EXPECT_EQ(localfs::node_io_message(os(ENOENT), "open", "/x.txt"),
            "ENOENT: no such file or directory, open '/x.txt'");
  EXPECT_EQ(localfs::node_io_message(os(EISDIR), "open", "/d"),
            "EISDIR: illegal operation on a directory, open '/d'");
  // EBUSY has no entry in that style, so the system's own text is used, without the call or path.
  EXPECT_EQ(localfs::node_io_message(os(EBUSY), "stat", "/x"), orv_i18n::param_text(os(EBUSY)));

  // The language setting outlives this test, so it is put back to English at the end.
  orv_i18n::set_language("ko");
  EXPECT_EQ(localfs::local_error(os(ENOENT), "/x").message, "경로를 찾을 수 없습니다: /x");
  orv_i18n::set_language("en");
}

TEST(LocalPaths, HomeRootsAndTimes) {
  EXPECT_EQ(localfs::roots(), std::vector<std::string>{"/"});
  EXPECT_FALSE(localfs::home().empty());
  struct stat st {};
  // One second and 500,000,000 nanoseconds make 1000 + 500 = 1500 milliseconds.
  st.st_mtim = {1, 500'000'000};
  EXPECT_EQ(localfs::mtime_ms(st), 1500.0);
  st.st_mtim = {1'700'000'000, 123'456'789};
  // Doubles of this size lie about 0.00024 apart, so the last digits can't be exact and the
  // comparison allows a few rounding steps.
  EXPECT_DOUBLE_EQ(localfs::mtime_ms(st), 1'700'000'000'123.456789);
  // This is one nanosecond before 1970: the seconds are -1 and the nanoseconds count forward from
  // there. Negative times are raised to 0.
  st.st_mtim = {-1, 999'999'999};
  EXPECT_EQ(localfs::mtime_ms(st), 0.0);
}

TEST_F(LocalFs, ListsEveryKindByLstat) {
  // The modes are set with `chmod` after creation, because the umask would otherwise take bits
  // away.
  test_support::write_file(dir_ / "file.txt", "hello");
  ::chmod(at("file.txt").c_str(), 0640);
  fs::create_directory(dir_ / "sub");
  ::chmod(at("sub").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "sub", dir_ / "to-dir");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  // Opening a fifo for reading waits for a writer, so a listing that opened its entries would hang
  // here.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = at("sock");
  // `sun_path` is a short fixed array. The path must be strictly shorter, so that the zeroed
  // structure still ends it with a zero byte.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Making a device node needs privileges, so the outcome is remembered and the later checks adapt
  // to it.
  const bool have_device = ::mknod(at("null-dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  // Times before 1970 read as 0, sub-millisecond fractions are kept.
  const timespec old_times[2] = {{0, UTIME_OMIT}, {-86400 * 365, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("sub").c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
  // `UTIME_OMIT` leaves the access time alone. The modification time is 1 second plus 500.25
  // milliseconds, read back as 1500.25.
  const timespec fine_times[2] = {{0, UTIME_OMIT}, {1, 500'250'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("file.txt").c_str(), fine_times, 0), 0);

  auto entries = listed();
  ::close(sock);
  // Six entries are certain: the file, the folder, two links, the fifo and the socket. The device
  // makes seven.
  ASSERT_EQ(entries.size(), have_device ? 7u : 6u);
  const FileEntry& file = entries.at("file.txt");
  EXPECT_EQ(file.kind, FileKind::File);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.mode, 0640u);
  EXPECT_DOUBLE_EQ(file.mtime, 1500.25);
  // Unset for what isn't a link. For links it tells whether the target is a folder, and is false
  // when the target is gone.
  EXPECT_EQ(file.link_to_dir, std::nullopt);
  const FileEntry& sub = entries.at("sub");
  EXPECT_EQ(sub.kind, FileKind::Dir);
  // Folders report 0 whatever size the file system gives them.
  EXPECT_EQ(sub.size, 0u);
  EXPECT_EQ(sub.mode, 0755u);
  EXPECT_EQ(sub.mtime, 0.0);
  EXPECT_EQ(entries.at("to-dir").kind, FileKind::Link);
  EXPECT_EQ(entries.at("to-dir").link_to_dir, true);
  EXPECT_EQ(entries.at("dangling").link_to_dir, false);
  EXPECT_EQ(entries.at("fifo").kind, FileKind::Other);
  EXPECT_EQ(entries.at("sock").kind, FileKind::Other);
  if (have_device) {
    EXPECT_EQ(entries.at("null-dev").kind, FileKind::Other);
  } else {
    // Comes last, so everything else has been checked by the time the test is marked as skipped.
    GTEST_SKIP() << "mknod is not permitted here: the device case was not checked";
  }
}

TEST_F(LocalFs, ListingIsSortedAndChecksItsPath) {
  for (const char* name : {"b10", "b9", "A"}) test_support::write_file(dir_ / name, "");
  fs::create_directory(dir_ / "zdir");
  fs::create_directory_symlink(dir_ / "zdir", dir_ / "link");
  auto listing = localfs::list(dir_.path().string() + "/./");
  ASSERT_TRUE(listing.has_value());
  // The listing returns the normalized path, without the added `/./`.
  EXPECT_EQ(listing->path, dir_.path().string());
  std::vector<std::string> names;
  for (const auto& e : listing->entries) names.push_back(e.name);
  // Folders and links to folders come first, then files. Numbers inside names compare by value, so
  // "b9" precedes "b10", which plain text order would reverse.
  EXPECT_EQ(names, (std::vector<std::string>{"link", "zdir", "A", "b9", "b10"}));

  EXPECT_EQ(localfs::list("Temp").error().message, "An absolute path is required.");
  EXPECT_EQ(localfs::list(at("none")).error().message, "Path not found: " + at("none"));
  EXPECT_EQ(localfs::list(at("A")).error().message, "Not a folder: " + at("A"));
}

TEST_F(LocalFs, MakesExactlyOneFolder) {
  EXPECT_TRUE(localfs::mkdir(at("new")).has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
  EXPECT_EQ(localfs::mkdir(at("new")).error().message,
            "An item with the same name already exists: " + at("new"));
  EXPECT_EQ(localfs::mkdir(at("missing/child")).error().message, "Path not found: " + at("missing/child"));
  // The missing parent must not be created on the way.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_EQ(localfs::mkdir("rel").error().message, "An absolute path is required.");
}

TEST_F(LocalFs, RemoveChecksEveryPathFirst) {
  test_support::write_file(dir_ / "a", "x");
  EXPECT_TRUE(localfs::remove({}).has_value());
  // Each request names a deletable file before the forbidden path. The file must survive, which
  // shows that the whole list is checked before anything is deleted. "/tmp/.." is refused because
  // it normalizes to the root.
  for (const std::vector<std::string>& request :
       {std::vector<std::string>{at("a"), "/"}, std::vector<std::string>{at("a"), "/tmp/.."}}) {
    const auto refused = localfs::remove(request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "A drive or root folder can't be deleted.");
    EXPECT_EQ(refused.error().code, std::nullopt);
  }
  EXPECT_EQ(localfs::remove({at("a"), "relative"}).error().message, "An absolute path is required.");
  EXPECT_TRUE(fs::exists(dir_ / "a"));

  // The first path is missing: the second is left alone.
  EXPECT_EQ(localfs::remove({at("gone"), at("a")}).error().message, "Path not found: " + at("gone"));
  EXPECT_TRUE(fs::exists(dir_ / "a"));
}

TEST_F(LocalFs, RemoveDeletesTreesAndLinksNotTheirTargets) {
  fs::create_directories(dir_ / "keep/inner");
  test_support::write_file(dir_ / "keep/inner/f", "data");
  fs::create_directory_symlink(dir_ / "keep", dir_ / "link-to-keep");
  fs::create_directories(dir_ / "tree/x/y");
  test_support::write_file(dir_ / "tree/x/y/f", "1");
  // A link inside the tree is the harder case: a walk that followed it would empty "keep".
  fs::create_directory_symlink(dir_ / "keep", dir_ / "tree/x/inner-link");
  ASSERT_EQ(::mkfifo(at("tree/x/fifo").c_str(), 0600), 0);
  test_support::write_file(dir_ / "plain", "p");

  ASSERT_TRUE(localfs::remove({at("link-to-keep"), at("tree"), at("plain")}).has_value());
  // `symlink_status` looks at the link itself. A plain `exists` follows it and would also report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link-to-keep")));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_FALSE(fs::exists(dir_ / "plain"));
  EXPECT_EQ(test_support::read_file(dir_ / "keep/inner/f"), "data");
}

TEST_F(LocalFs, RemovesADeepTree) {
  // Deep enough that one call frame per level would be a hazard, short
  // enough for full paths to stay below PATH_MAX.
  constexpr int kDepth = 1500;
  // Builds the tree from folder handles, with one-letter names. The 1501 nested levels take two
  // characters each, about 3000 in all, which leaves room below the usual limit of 4096 for the
  // scratch path.
  int fd = ::open(dir_.path().c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
  for (int i = 0; i < kDepth; ++i) {
    // The child is opened before the parent's handle is closed, so at most two handles are open at
    // any depth.
    const int next = ::openat(fd, "d", O_DIRECTORY | O_RDONLY);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    // A file at every hundredth level, 15 in all, so the removal meets files as well as folders on
    // its way.
    if (i % 100 == 0) ::close(::openat(fd, "f", O_CREAT | O_WRONLY, 0600));
  }
  ::close(fd);
  ASSERT_TRUE(localfs::remove({at("d")}).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "d"));
}

TEST_F(LocalFs, RenameNeverReplaces) {
  test_support::write_file(dir_ / "a.txt", "a");
  test_support::write_file(dir_ / "b.txt", "b");
  // The plain POSIX `rename` would silently replace the target, so the refusal has to come from
  // `localfs` itself, and both files must keep their content.
  const auto taken = localfs::rename(at("a.txt"), at("b.txt"));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "An item with the same name already exists: " + at("b.txt"));
  EXPECT_EQ(test_support::read_file(dir_ / "a.txt"), "a");
  EXPECT_EQ(test_support::read_file(dir_ / "b.txt"), "b");
  // A missing source is reported even when the destination exists.
  EXPECT_EQ(localfs::rename(at("none"), at("b.txt")).error().message, "Path not found: " + at("b.txt"));
  EXPECT_EQ(localfs::rename("a.txt", at("c")).error().message, "An absolute path is required.");

  fs::create_directories(dir_ / "from/inner");
  test_support::write_file(dir_ / "from/inner/f", "x");
  fs::create_directory(dir_ / "to");
  // A folder moves with everything below it into another folder.
  ASSERT_TRUE(localfs::rename(at("from"), at("to/moved")).has_value());
  EXPECT_EQ(test_support::read_file(dir_ / "to/moved/inner/f"), "x");
  ASSERT_TRUE(localfs::rename(at("a.txt"), at("A.txt")).has_value());  // case-sensitive disk
  EXPECT_EQ(test_support::read_file(dir_ / "A.txt"), "a");
}

}  // namespace
