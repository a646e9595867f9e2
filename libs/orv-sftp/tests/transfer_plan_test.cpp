// The transfer helpers, and planning against OpenSSH's sftp-server and real
// local folders.
#include "orv_sftp/transfer_plan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "orv_i18n/message.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/windows_names.hpp"
#include "sftp_peer.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"
#include "transfer_fakes.hpp"

namespace orv_sftp::transfers {
namespace {

namespace sfs = std::filesystem;
using orv_core::Json;
using localfs::Platform;
using test_support::ScratchDir;
using test_support::write_file;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(TransferHelpers, ItemPathChecksInOrder) {
  orv_i18n::set_language("en");
  const std::string long_ok = "/" + std::string(4095, 'a');
  // The limit counts UTF-16 units and not bytes: each of these 4-byte characters is 2 units, so
  // the path has 4,096 units but 1 + 8,188 + 1 = 8,190 bytes. It passes, and with one more letter
  // it does not.
  const std::string astral = "/" + repeat("\xF0\x9F\x98\x80", 2047) + "a";  // 1 + 4094 + 1 units
  struct Case {
    std::string path;
    bool remote;
    Platform local;
    const char* problem;  // nullptr: passes
  };
  // The rows also pin down the order of the checks: a path that has a NUL and is over the limit
  // too is reported for its characters, not its length. Paths with a NUL are built with an
  // explicit length, since a plain literal would end at it.
  const std::vector<Case> cases = {
      {"/", true, Platform::posix, nullptr},
      {"/a/b/", true, Platform::posix, "The file path is not valid: /a/b/"},
      {"/a/../b", true, Platform::posix, "A path can't contain ..: /a/../b"},
      {"/a/..", true, Platform::posix, "A path can't contain ..: /a/.."},
      {"/a/..b/c...", true, Platform::posix, nullptr},
      {"a/b", true, Platform::posix, "A remote path must start with /: a/b"},
      {"", true, Platform::posix, "The path is empty."},
      {std::string("/a\0b", 4), true, Platform::posix, "The path contains characters that can't be used."},
      {std::string("/a\0", 3) + std::string(5000, 'a'), true, Platform::posix,
       "The path contains characters that can't be used."},
      {long_ok, true, Platform::posix, nullptr},
      {long_ok + "a", true, Platform::posix, "The path is too long."},
      {astral, true, Platform::posix, nullptr},
      {astral + "a", true, Platform::posix, "The path is too long."},
      {"/home/u/f", false, Platform::posix, nullptr},
      {"home/u/f", false, Platform::posix, "A local path must be an absolute path: home/u/f"},
      {"C:\\Users\\f", false, Platform::windows, nullptr},
      {"\\\\srv\\share\\f", false, Platform::windows, nullptr},
      {"C:f", false, Platform::windows, "A local path must be an absolute path: C:f"},
      {"\\f", false, Platform::windows, "A local path must be an absolute path: \\f"},
  };
  for (const auto& c : cases) {
    const auto problem = check_item_path(c.path, c.remote, c.local);
    if (c.problem) {
      EXPECT_EQ(problem.value_or("(passed)"), c.problem) << c.path.substr(0, 40);
    } else {
      EXPECT_FALSE(problem) << c.path.substr(0, 40) << ": " << *problem;
    }
  }
}

TEST(TransferHelpers, SafeNames) {
  orv_i18n::set_language("en");
  // With true the colon and the backslash are refused, as Windows can't hold them in a name; with
  // false both are ordinary characters. The slash, the NUL, the empty name and the two dot folders
  // below are refused either way.
  EXPECT_EQ(assert_safe_name("a:b", true).value_or(""), "Skipped because the file name is not safe: a:b");
  EXPECT_FALSE(assert_safe_name("a:b", false));
  EXPECT_TRUE(assert_safe_name("a\\b", true));
  EXPECT_FALSE(assert_safe_name("a\\b", false));
  EXPECT_FALSE(assert_safe_name("...", true));
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    EXPECT_TRUE(assert_safe_name(name, false)) << name;
    EXPECT_TRUE(assert_safe_name(name, true)) << name;
  }
}

TEST(TransferHelpers, SplitName) {
  // The extension starts at the last dot, and takes in a ".tar" before it when what follows is a
  // short run of letters and digits: "archive.tar.gz" does so, "archive.tar.g-z" and
  // "a.tar.abcdef" don't. A dot at the start or the end of the name begins no extension, so
  // ".tar.gz" has the stem ".tar". In each row stem and extension together give back the name.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"archive.tar.gz", "archive", ".tar.gz"},   {"a.TAR.BZ2", "a", ".TAR.BZ2"},
      {"archive.tar.g-z", "archive.tar", ".g-z"}, {"a.tar.abcdef", "a.tar", ".abcdef"},
      {"x.tar.toolong", "x.tar", ".toolong"},     {".tar.gz", ".tar", ".gz"},
      {"report.txt", "report", ".txt"},           {".bashrc", ".bashrc", ""},
      {"name.", "name.", ""},                     {"README", "README", ""},
      {"a.tar.x.tar.gz", "a.tar.x", ".tar.gz"},   {"", "", ""},
  };
  for (const auto& [name, stem, ext] : cases) {
    EXPECT_EQ(split_name(name), std::make_pair(stem, ext)) << name;
  }
}

TEST(TransferHelpers, LocalPaths) {
  // The platform is a parameter, so the Windows rules can be tested on a POSIX machine. Resolving
  // drops the part before each "..", and at the root of a drive there is nothing left to drop.
  EXPECT_EQ(local_resolve("C:\\a\\.\\b\\..\\c", Platform::windows), "C:\\a\\c");
  EXPECT_EQ(local_resolve("C:\\..", Platform::windows), "C:\\");
  EXPECT_EQ(local_resolve("/a/./b/../c/", Platform::posix), "/a/c");
  EXPECT_EQ(local_resolve("x/../y", Platform::posix), (sfs::current_path() / "y").string());

  EXPECT_EQ(local_join("C:\\t", "f", Platform::windows), "C:\\t\\f");
  // No second separator is added when the folder already ends with one, and on Windows a forward
  // slash counts as one too.
  EXPECT_EQ(local_join("C:\\", "f", Platform::windows), "C:\\f");
  EXPECT_EQ(local_join("C:/t/", "f", Platform::windows), "C:/t/f");
  EXPECT_EQ(local_join("/t", "f", Platform::posix), "/t/f");
  EXPECT_EQ(local_join("/", "f", Platform::posix), "/f");

  struct Case {
    const char* path;
    Platform local;
    const char* base;
    const char* dir;
  };
  // A trailing slash or "/." is ignored, but ".." is not resolved: "/a/.." has the folder "/a" and
  // no base name. A root has neither. On Windows that means "C:\" and also a whole share, so a
  // file directly in a share has the share with a trailing backslash as its folder.
  const std::vector<Case> cases = {
      {"/a/b", Platform::posix, "b", "/a"},       {"/a", Platform::posix, "a", "/"},
      {"/", Platform::posix, "", ""},             {"/a/b/", Platform::posix, "b", "/a"},
      {"/a/b/.", Platform::posix, "b", "/a"},     {"/a/..", Platform::posix, "", "/a"},
      {"/.", Platform::posix, "", ""},
      {"C:\\", Platform::windows, "", ""},        {"C:\\a", Platform::windows, "a", "C:\\"},
      {"C:\\a\\b.txt", Platform::windows, "b.txt", "C:\\a"},
      {"\\\\srv\\share\\f", Platform::windows, "f", "\\\\srv\\share\\"},
      {"\\\\srv\\share", Platform::windows, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_basename(c.path, c.local), c.base) << c.path;
    EXPECT_EQ(local_dirname(c.path, c.local), c.dir) << c.path;
  }
}

TEST(TransferHelpers, ErrorTextsNotesClockAndObjects) {
  orv_i18n::set_language("en");
  using K = fs::FsError::Kind;
  // For the known kinds the error's own text, here "x", is dropped. Other passes it on and falls
  // back to a general sentence when it is empty. Malformed ignores it as well.
  EXPECT_EQ(describe_fs({K::NotFound, "x"}), "File or path not found.");
  EXPECT_EQ(describe_fs({K::PermissionDenied, "x"}), "Permission denied.");
  EXPECT_EQ(describe_fs({K::NoSpace, "x"}), "Not enough disk space.");
  EXPECT_EQ(describe_fs({K::Other, "Bad message"}), "Bad message");
  EXPECT_EQ(describe_fs({K::Malformed, "Bad message"}), "The server sent a malformed reply.");
  EXPECT_EQ(describe_fs({K::Other, ""}), "The transfer failed.");
  EXPECT_EQ(describe_io(std::make_error_code(std::errc::no_such_file_or_directory)), "File or path not found.");
  EXPECT_EQ(describe_io({ENOSPC, std::system_category()}), "Not enough disk space.");
  EXPECT_EQ(describe_io({EACCES, std::system_category()}), "Permission denied.");
  orv_i18n::set_language("ko");
  EXPECT_EQ(not_connected(), "SFTP 연결이 끊어져 전송을 시작할 수 없습니다.");
  orv_i18n::set_language("en");
  EXPECT_EQ(source_not_connected(), "The SFTP connection to the source server was lost, so the transfer can't start.");

  EXPECT_EQ(with_note("Failed.", std::nullopt), "Failed.");
  EXPECT_EQ(with_note("Failed.", "kept"), "Failed. (kept)");

  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  EXPECT_EQ(epoch_ms(system_clock::time_point(milliseconds(-5000))), 0.0);
  // Cut down to whole milliseconds, not rounded: 1,500,700 microseconds are 1500.7 ms and give
  // 1500. A time before the epoch gives 0, as the line above shows.
  EXPECT_EQ(epoch_ms(system_clock::time_point(std::chrono::microseconds(1500700))), 1500.0);
  EXPECT_GT(now_ms(), 1.6e12);

  // An entry without a value is left out, and a repeated key keeps its last value, so "a" ends as
  // 2.
  const Json object = obj_from({{"a", Json(1)}, {"gone", std::nullopt}, {"b", Json("x")}, {"a", Json(2)}});
  EXPECT_EQ(object.dump(), R"({"a":2,"b":"x"})");
}

// Planning against a real sftp-server serving the scratch folder.
class TransferPlan : public ::testing::Test {
 protected:
  // Opening the scratch folder to other users matters for the case whose server runs as the test
  // user, which has to reach the files below it.
  void SetUp() override {
    orv_i18n::set_language("en");
    ::chmod(dir_.path().c_str(), 0755);
  }

  std::shared_ptr<fs::RemoteFs> remote(const std::string& user = {}) {
    servers_.push_back(std::make_unique<orv_sftp::testing::SftpServer>(std::vector<std::string>{}, user));
    auto session = servers_.back()->open();
    EXPECT_TRUE(session) << (session ? "" : session.error().display());
    return fs::over_session(*session);
  }
  // The server serves the machine's own files under their real paths, so the same absolute path
  // works as a local path, as a remote path and for direct checks on disk.
  std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }
  void mkdirs(const std::string& rel) { sfs::create_directories(dir_.path() / rel); }
  void file(const std::string& rel, std::string_view bytes = "x") { write_file(dir_.path() / rel, bytes); }

  TransferRequest request(Direction direction, const std::shared_ptr<fs::RemoteFs>& fs) {
    TransferRequest r;
    r.sftp_id = "s1";
    r.direction = direction;
    r.fs = fs;
    if (direction == Direction::relay) {
      r.source_sftp_id = "s1";
      r.source_fs = fs;
    }
    return r;
  }
  TransferRequest sources(Direction direction, const std::shared_ptr<fs::RemoteFs>& fs, Json list,
                          std::string target_dir) {
    auto r = request(direction, fs);
    r.sources = std::move(list);
    r.target_dir = std::move(target_dir);
    return r;
  }
  TransferRequest items(Direction direction, const std::shared_ptr<fs::RemoteFs>& fs, Json list) {
    auto r = request(direction, fs);
    r.items = std::move(list);
    return r;
  }

  static std::vector<std::string> targets(const Plan& plan) {
    std::vector<std::string> out;
    for (const auto& f : plan.files) out.push_back(f.target);
    std::ranges::sort(out);
    return out;
  }

  ScratchDir dir_;
  std::vector<std::unique_ptr<orv_sftp::testing::SftpServer>> servers_;
};

TEST_F(TransferPlan, DownloadWalksFoldersSkipsLinksAndCreatesEveryFolder) {
  mkdirs("src/empty");
  mkdirs("src/sub");
  file("src/a.txt", "hello");
  file("src/sub/b.txt");
  // Following this link would lead back to src and go round without end. The planner leaves out
  // links to folders and broken links, while a link to a file is downloaded under the link's own
  // name, here alias.
  sfs::create_symlink("..", dir_.path() / "src/sub/up");         // a link to a folder
  sfs::create_symlink("../a.txt", dir_.path() / "src/sub/alias");  // a link to a file
  sfs::create_symlink("nowhere", dir_.path() / "src/broken");
  ::utimensat(AT_FDCWD, at("src/a.txt").c_str(), std::array<timespec, 2>{{{1700000000, 0}, {1700000000, 0}}}.data(), 0);
  mkdirs("dl");

  auto plan = plan_request(sources(Direction::download, remote(), Json::array({at("src")}), at("dl")), Platform::posix);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_GE(plan->folders.size(), 3u);
  EXPECT_EQ(plan->folders.front(), at("dl/src"));
  std::vector<std::string> folders = plan->folders;
  std::ranges::sort(folders);
  EXPECT_EQ(folders, (std::vector<std::string>{at("dl/src"), at("dl/src/empty"), at("dl/src/sub")}));
  EXPECT_EQ(targets(*plan), (std::vector<std::string>{at("dl/src/a.txt"), at("dl/src/sub/alias"), at("dl/src/sub/b.txt")}));
  for (const auto& f : plan->files) {
    EXPECT_FALSE(f.error);
    if (f.source == at("src/a.txt")) {
      EXPECT_EQ(f.size, 5u);
      EXPECT_EQ(f.source_mtime, 1700000000000.0);
    }
  }
  // Planning itself makes the target folders, the empty one included, since a folder without files
  // gets no job that could make it later.
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "dl/src/empty"));
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "dl/src/sub"));
  EXPECT_FALSE(sfs::exists(dir_.path() / "dl/src/a.txt"));  // files are the jobs' work
}

TEST_F(TransferPlan, UnsafeNamesFailOnlyDownloadsToWindows) {
  mkdirs("src");
  file("src/a:b");
  auto fs = remote();
  auto to_windows = plan_request(sources(Direction::download, fs, Json::array({at("src")}), "C:\\dl"), Platform::windows);
  ASSERT_FALSE(to_windows);
  EXPECT_EQ(to_windows.error(), "Skipped because the file name is not safe: a:b");

  mkdirs("dl");
  EXPECT_TRUE(plan_request(sources(Direction::download, fs, Json::array({at("src")}), at("dl")), Platform::posix));
  mkdirs("relay");
  auto relayed = plan_request(sources(Direction::relay, fs, Json::array({at("src")}), at("relay")));
  ASSERT_TRUE(relayed) << relayed.error();
  EXPECT_EQ(targets(*relayed), std::vector<std::string>{at("relay/src/a:b")});
}

TEST_F(TransferPlan, TopSourceProblemsAndEntriesInTurn) {
  auto fs = remote();
  mkdirs("t");
  auto missing = plan_request(sources(Direction::download, fs, Json::array({at("none")}), at("t")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File or path not found. (" + at("none") + ")");

  ::mkfifo(at("pipe").c_str(), 0644);
  // The same pipe is looked at from both sides: an upload checks it on the local disk, the
  // download below asks the server. Both fail, since it was named as a source; a pipe met inside
  // an uploaded folder is passed over instead.
  auto pipe = plan_request(sources(Direction::upload, fs, Json::array({at("pipe")}), at("t")));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "Not a regular file or folder: " + at("pipe"));
  auto remote_pipe = plan_request(sources(Direction::download, fs, Json::array({at("pipe")}), at("t")));
  ASSERT_FALSE(remote_pipe);
  EXPECT_EQ(remote_pipe.error(), "Not a regular file or folder: " + at("pipe"));

  file("f");
  for (const Json& bad : {Json(""), Json(7)}) {
    auto r = plan_request(sources(Direction::download, fs, Json::array({at("f"), bad}), at("t")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid path.");
  }
}

TEST_F(TransferPlan, UploadWalksLocalTreesSkippingFifosAndFolderLinks) {
  mkdirs("up/d");
  file("up/d/f1", "12");
  file("up/g");
  ::mkfifo(at("up/pipe").c_str(), 0644);
  sfs::create_symlink(at("up/d"), dir_.path() / "up/dirlink");
  sfs::create_symlink(at("up/g"), dir_.path() / "up/filelink");
  sfs::create_symlink("nowhere", dir_.path() / "up/broken");
  mkdirs("remote");

  // The pipe, the link to a folder and the broken link are passed over without an error. f1 is
  // listed once, by its real path, and not again through dirlink.
  auto plan = plan_request(sources(Direction::upload, remote(), Json::array({at("up")}), at("remote")));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(targets(*plan),
            (std::vector<std::string>{at("remote/up/d/f1"), at("remote/up/filelink"), at("remote/up/g")}));
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "remote/up/d"));
}

TEST_F(TransferPlan, RefusedSubfolderListingFailsTheRequest) {
  // Root ignores permission bits, so the server has to run as another user for the refusal to
  // happen, and setting that up needs root.
  const auto* user = test_support::test_user();
  if (!user) GTEST_SKIP() << "needs root to make the test user";
  mkdirs("src/locked");
  file("src/ok");
  const passwd* pw = ::getpwnam(user->name.c_str());
  ASSERT_TRUE(pw);
  // The user owns these files, so src can be read, and mode 0 on locked then shuts out even its
  // owner. The error must name that subfolder, not the source that was asked for.
  for (auto rel : {"src", "src/locked", "src/ok"}) ::chown(at(rel).c_str(), pw->pw_uid, pw->pw_gid);
  ::chmod(at("src/locked").c_str(), 0);
  mkdirs("t");
  auto r = plan_request(sources(Direction::download, remote(user->name), Json::array({at("src")}), at("t")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied. (" + at("src/locked") + ")");
}

TEST_F(TransferPlan, RelayIntoItselfIsRefused) {
  mkdirs("a/b");
  file("a/f.txt");
  auto fs = remote();
  // The targets work out as a/b/c/b and a/b/b, both inside a/b, and as a/f.txt, the source itself.
  // The trailing slash must not hide the match, and the message repeats the source as it was
  // given.
  for (const auto& [source, target_dir] : {std::pair{at("a/b"), at("a/b/c")}, std::pair{at("a/f.txt"), at("a")},
                                           std::pair{at("a/b") + "/", at("a/b")}}) {
    auto r = plan_request(sources(Direction::relay, fs, Json::array({source}), target_dir));
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error(), "A folder can't be copied into itself: " + source);
  }
  auto other = sources(Direction::relay, fs, Json::array({at("a/f.txt")}), at("a"));
  other.source_sftp_id = "s2";
  EXPECT_TRUE(plan_request(other));  // another connection: another file system
}

TEST_F(TransferPlan, ItemsRecordTheirOwnProblems) {
  mkdirs("x");
  mkdirs("srcdir");
  file("s1", "abc");
  file("s2");
  file("blocker");
  auto fs = remote();
  const auto item = [](const std::string& s, const std::string& t) { return Json{{"source", s}, {"target", t}}; };
  Json list = Json::array({
      item(at("s1"), at("x/f")),
      item(at("s2"), at("x/./f")),
      item(at("srcdir"), at("x/g")),
      item(at("missing"), at("x/h")),
      item("relative", at("x/i")),
      item(at("s1"), at("x/..")),
      item(at("s1"), at("new/deep/j")),
      item(at("s1"), at("blocker/k")),
      item(at("s2"), at("blocker/l")),
  });
  std::vector<PlanFile> files;
  // The return value is for a list that can't be used as a whole. Trouble with a single item goes
  // into that item's own entry, and files keeps the order of the list, so files[3] belongs to the
  // item with the missing source.
  ASSERT_FALSE(plan_items(list, Direction::relay, "s1", "s1", fs.get(), fs.get(), files));
  ASSERT_EQ(files.size(), 9u);
  EXPECT_FALSE(files[0].error);
  EXPECT_EQ(files[0].size, 3u);
  // Targets are compared after tidying, so x/./f is the same as x/f. The first item keeps the
  // target and the later one gets the error.
  EXPECT_EQ(files[1].error.value_or(""), "The same target path is set for more than one item: " + at("x/./f"));
  EXPECT_EQ(files[2].error.value_or(""), "Not a regular file. (" + at("srcdir") + ")");
  EXPECT_EQ(files[3].error.value_or(""), "File or path not found. (" + at("missing") + ")");
  EXPECT_EQ(files[4].error.value_or(""), "A remote path must start with /: relative");
  EXPECT_EQ(files[5].error.value_or(""), "A path can't contain ..: " + at("x/.."));
  EXPECT_FALSE(files[6].error);
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "new/deep"));
  const std::string blocked = "Can't create the folder because a file with the same name exists: " + at("blocker");
  EXPECT_EQ(files[7].error.value_or(""), blocked);
  EXPECT_EQ(files[8].error.value_or(""), blocked);
  EXPECT_GT(files[3].source_mtime, 1.6e12);  // "now" until the source is read

  std::vector<PlanFile> same;
  // ./s1 and s1 tidy to the same path on the same connection. The case after it uses two
  // connection ids, where equal paths don't mean the same file.
  ASSERT_FALSE(plan_items(Json::array({item(at("s1"), at("./s1"))}), Direction::relay, "s1", "s1", fs.get(), fs.get(), same));
  EXPECT_EQ(same[0].error.value_or(""), "The source and the target are the same file.");
  std::vector<PlanFile> across;
  ASSERT_FALSE(plan_items(Json::array({item(at("s1"), at("s1"))}), Direction::relay, "s1", "s2", fs.get(), fs.get(), across));
  EXPECT_NE(across[0].error.value_or(""), "The source and the target are the same file.");

  std::vector<PlanFile> bad;
  EXPECT_EQ(plan_items(Json::array({item(at("s1"), at("x/m")), Json{{"source", at("s1")}}}), Direction::upload, "s1",
                       "", fs.get(), nullptr, bad)
                .value_or(""),
            "Invalid transfer item.");
}

TEST_F(TransferPlan, LocalItemTargetsAndUploadSources) {
  file("s1");
  ::mkfifo(at("pipe").c_str(), 0644);
  mkdirs("folder");
  file("taken");
  auto fs = remote();
  const auto item = [](const std::string& s, const std::string& t) { return Json{{"source", s}, {"target", t}}; };
  std::vector<PlanFile> down;
  // A local target may contain "..", which is refused in a remote one. It is resolved first, so
  // the second item collides with the first.
  ASSERT_FALSE(plan_items(Json::array({item(at("s1"), at("dl/a/f")), item(at("s1"), at("dl/a/../a/f")),
                                       item(at("s1"), at("taken/f"))}),
                          Direction::download, "s1", "", fs.get(), nullptr, down));
  EXPECT_FALSE(down[0].error);
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "dl/a"));
  EXPECT_EQ(down[1].error.value_or("").rfind("The same target path is set", 0), 0u);
  // Just the end is checked: it names the folder that could not be made, which is the target's
  // parent and not the target.
  EXPECT_TRUE(down[2].error.value_or("").ends_with(", mkdir '" + at("taken") + "'")) << down[2].error.value_or("");

  std::vector<PlanFile> up;
  ASSERT_FALSE(plan_items(Json::array({item(at("pipe"), at("r/p")), item(at("folder"), at("r/q"))}), Direction::upload,
                          "s1", "", fs.get(), nullptr, up));
  EXPECT_EQ(up[0].error.value_or(""), "Not a regular file. (" + at("pipe") + ")");
  EXPECT_EQ(up[1].error.value_or(""), "Not a regular file. (" + at("folder") + ")");
}

TEST_F(TransferPlan, RemoteFolderTrees) {
  auto fs = remote();
  // An empty result means success. Missing levels are made on the way down, and a folder that is
  // already there is fine, as the second call shows.
  EXPECT_FALSE(ensure_remote_tree(*fs, at("n1/n2/n3")));
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "n1/n2/n3"));
  EXPECT_FALSE(ensure_remote_tree(*fs, at("n1")));
  file("plain");
  EXPECT_EQ(ensure_remote_tree(*fs, at("plain/sub")).value_or(""),
            "Can't create the folder because a file with the same name exists: " + at("plain"));
  EXPECT_EQ(ensure_remote_dir(*fs, at("plain")).value_or(""),
            "Can't create the folder because a file with the same name exists: " + at("plain"));
  // Unlike ensure_remote_tree this makes a single level, so a missing parent is an error, with the
  // reason in brackets.
  const auto missing_parent = ensure_remote_dir(*fs, at("m1/m2"));
  EXPECT_EQ(missing_parent.value_or(""), "Couldn't create the folder: " + at("m1/m2") + " (File or path not found.)");
}

TEST_F(TransferPlan, UploadsIntoAWindowsDriveDropRefusedNames) {
  mkdirs("up/bad.");
  file("up/ok.txt");
  file("up/a:b");
  file("up/bad./f");
  auto memory = std::make_shared<testing::MemoryFs>();
  // A target that starts with a drive, as "/C:" does, is what makes the planner apply the Windows
  // naming rules on the server's side.
  memory->put_dir("/C:");
  memory->put_dir("/C:/data");
  auto plan = plan_request(sources(Direction::upload, memory, Json::array({at("up")}), "/C:/data"));
  ASSERT_TRUE(plan) << plan.error();
  // The folder "bad." is not made, since Windows doesn't keep a trailing dot in a name. The file
  // inside it is still listed, with an error of its own, which makes three files.
  EXPECT_EQ(plan->folders, std::vector<std::string>{"/C:/data/up"});
  EXPECT_TRUE(memory->node("/C:/data/up"));
  EXPECT_FALSE(memory->node("/C:/data/up/bad."));
  ASSERT_EQ(plan->files.size(), 3u);
  for (const auto& f : plan->files) {
    if (f.target == "/C:/data/up/ok.txt") {
      EXPECT_FALSE(f.error);
    } else {
      EXPECT_EQ(f.error, names::windows_path_problem(f.target)) << f.target;
      // Needed next to the line above, which would also hold if both sides were empty.
      EXPECT_TRUE(f.error) << f.target;
    }
  }
}

TEST_F(TransferPlan, EachItemParentIsMadeSureOfOnce) {
  file("s");
  auto memory = std::make_shared<testing::MemoryFs>();
  int parent_stats = 0;
  // Returning nullopt lets the call go on as usual. Here mkdir is refused throughout, so the
  // parent can't be made and each item must fail.
  memory->set_fault([&](std::string_view op, std::string_view path) -> std::optional<fs::FsError> {
    if (op == "stat" && path == "/nope/sub") ++parent_stats;
    if (op == "mkdir") return fs::FsError{fs::FsError::Kind::PermissionDenied, "denied"};
    return std::nullopt;
  });
  Json list = Json::array();
  for (int i = 0; i < 50; ++i) list.push_back(Json{{"source", at("s")}, {"target", "/nope/sub/f" + std::to_string(i)}});
  std::vector<PlanFile> files;
  ASSERT_FALSE(plan_items(list, Direction::upload, "s1", "", memory.get(), nullptr, files));
  ASSERT_EQ(files.size(), 50u);
  // The folder named is /nope, the first missing level, and not the /nope/sub that the items asked
  // for.
  const std::string expected = "Couldn't create the folder: /nope (Permission denied.)";
  for (const auto& f : files) EXPECT_EQ(f.error.value_or(""), expected);
  // One look for 50 items with the same parent: the outcome is remembered even when it is a
  // failure. Otherwise a long list would ask the server the same thing again for each item.
  EXPECT_EQ(parent_stats, 1);
}

}  // namespace
}  // namespace orv_sftp::transfers
