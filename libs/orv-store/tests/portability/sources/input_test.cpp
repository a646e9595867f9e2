/*
 * Checks how a source picked for import, be it a folder, a single file or a zip, becomes a sorted
 * list of paths and bytes plus warnings. The folder tests build a tree in a scratch folder and
 * read it back; the zip tests pass archives made by a Python script or the zip command to
 * SourceFiles::from_zip. Both look for two outcomes: an error that refuses the whole source, and
 * an omission, with or without a warning, that drops one entry and keeps the rest. The last test
 * checks the rules for entry names on their own.
 */
#include "orv_store/portability/sources/input.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "portability/sources/testing.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

std::vector<std::string> paths(const SourceFiles& set) {
  std::vector<std::string> out;
  for (const SourceFile& f : set.files) out.push_back(f.path);
  return out;
}

// EXPECT rather than ASSERT, as a fatal assertion can't be used in a function that returns a
// value. A failed script is reported and the path returned all the same.
fs::path make_zip(const test_support::ScratchDir& dir, const std::string& kase) {
  const fs::path out = dir / (kase + ".zip");
  EXPECT_TRUE(test_support::run({"python3", VARNHELM_SOURCE_DIR "/libs/orv-store/tests/portability/sources/zips.py", kase, out.string()}));
  return out;
}

TEST(SourceFilesFolder, WalksWithinLimits) {
  English en;
  test_support::ScratchDir dir("walk");
  const fs::path root = dir / "src";
  test_support::write_file(root / "a.ini", "a");
  test_support::write_file(root / "a/x.ini", "ax");
  test_support::write_file(root / "B.ini", "b");
  test_support::write_file(root / ".hidden/h.ini", "h");
  test_support::write_file(root / "big.bin", std::string(9 * 1024 * 1024, 'x'));
  fs::create_symlink(root / "a.ini", root / "link.ini");
  fs::create_directory_symlink(root / "a", root / "linkdir");
  fs::create_directory_symlink(root, root / "a/loop");
  // A plain open for reading hangs on a FIFO that has no writer, so a walk that took this for a
  // file would stall the test.
  ASSERT_EQ(::mkfifo((root / "fifo.ini").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root / "sock.ini").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::path deep = root / "deep";
  for (int level = 1; level <= 20; ++level) {
    test_support::write_file(deep / ("l" + std::to_string(level)), "d");
    deep /= "d";
  }
  const auto set = SourceFiles::read(root);
  ::close(sock);
  ASSERT_TRUE(set) << set.error();
  std::vector<std::string> want{".hidden/h.ini", "B.ini", "a.ini", "a/x.ini"};
  std::string prefix = "deep";
  // Level 16 is the last one read: l16 has sixteen folders above it (deep and fifteen d), and l17
  // to l20 are dropped without a warning.
  for (int level = 1; level <= 16; ++level) {
    want.push_back(prefix + "/l" + std::to_string(level));
    prefix += "/d";
  }
  // Byte order: '.' before 'B' before 'a', and a.ini before a/x.ini because '.' (0x2E) is just
  // below '/' (0x2F).
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths(*set), want);
  EXPECT_EQ(set->warnings, std::vector<std::string>{"big.bin: skipped because the file is too large (over 8 MB)."});
  const SourceFile& x = set->files[std::find(want.begin(), want.end(), "a/x.ini") - want.begin()];
  EXPECT_EQ(x.name(), "x.ini");
  EXPECT_EQ(x.dirs(), std::vector<std::string>{"a"});
  EXPECT_EQ(x.bytes, "ax");
}

TEST(SourceFilesFolder, RefusesTooManyOrTooLarge) {
  English en;
  test_support::ScratchDir dir("limits");
  for (int i = 0; i < 2000; ++i) test_support::write_file(dir / "many" / std::to_string(i), "");
  test_support::write_file(dir / "many/huge", std::string(9 * 1024 * 1024, 'x'));  // left out, not counted
  EXPECT_EQ(SourceFiles::read(dir / "many")->files.size(), 2000u);
  test_support::write_file(dir / "many/one-more", "");
  EXPECT_EQ(SourceFiles::read(dir / "many").error(), "The folder has too many files (over 2000).");
  // Each file is under the limit for one file, but five make 35,000,000 bytes; four would make
  // 28,000,000 and pass.
  for (int i = 0; i < 5; ++i) test_support::write_file(dir / "large" / std::to_string(i), std::string(7000000, 'x'));
  EXPECT_EQ(SourceFiles::read(dir / "large").error(), "The folder is too large (over 32 MB).");
  EXPECT_TRUE(SourceFiles::read(dir / "missing").error().starts_with("Couldn't open the source: "));
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(SourceFiles::read(dir / "empty")->files.empty());
}

TEST(SourceFilesSingle, ReadsOneFileOrAnArchiveByNameOrContent) {
  test_support::ScratchDir dir("single");
  test_support::write_file(dir / "plain.txt", "text");
  const auto one = SourceFiles::read(dir / "plain.txt");
  ASSERT_TRUE(one);
  EXPECT_EQ(paths(*one), std::vector<std::string>{"plain.txt"});
  const fs::path zip = make_zip(dir, "names");
  // The bytes are the same each time. The first two names have an archive extension in mixed case,
  // while copy.txt can only be recognised by its content.
  for (const char* name : {"copy.XTS", "copy.Zip", "copy.txt"}) {
    fs::copy_file(zip, dir / name);
    const auto set = SourceFiles::read(dir / name);
    ASSERT_TRUE(set) << name;
    EXPECT_EQ(set->files.size(), 5u) << name;
  }
}

TEST(SourceFilesZip, CleansNamesAndSortsThem) {
  test_support::ScratchDir dir("zipnames");
  const auto set = SourceFiles::from_zip(test_support::read_file(make_zip(dir, "names")));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(paths(*set), (std::vector<std::string>{"Z.ini", "a.ini", "a/b/c.ini", "a/x.ini", "dir/sub/file.ini"}));
  EXPECT_TRUE(set->warnings.empty());
  const auto korean = SourceFiles::from_zip(test_support::read_file(make_zip(dir, "euckr")));
  ASSERT_TRUE(korean);
  EXPECT_EQ(paths(*korean), std::vector<std::string>{"\xED\x95\x9C\xEA\xB8\x80.ini"});
  EXPECT_TRUE(SourceFiles::from_zip(test_support::read_file(make_zip(dir, "empty")))->files.empty());
}

TEST(SourceFilesZip, RefusesOrSkipsHostileArchives) {
  English en;
  test_support::ScratchDir dir("ziphostile");
  auto read = [&](const fs::path& p) { return SourceFiles::from_zip(test_support::read_file(p)); };
  EXPECT_EQ(read(make_zip(dir, "entries8001")).error(), "The zip has too many entries (over 2000 files).");
  EXPECT_EQ(read(make_zip(dir, "files2001")).error(), "The zip has too many files (over 2000).");
  EXPECT_EQ(read(make_zip(dir, "badcrc")).error(), "Couldn't read the zip file.");
  EXPECT_EQ(read(make_zip(dir, "shortentry")).error(), "Couldn't read the zip file.");
  EXPECT_EQ(SourceFiles::from_zip("PK\x03\x04 not really").error(), "Couldn't read the zip file.");
  // An oversized entry costs only itself: it is named in a warning and the other entry is kept,
  // unlike the broken archives above.
  const auto big = read(make_zip(dir, "bigdeclared"));
  ASSERT_TRUE(big);
  EXPECT_EQ(paths(*big), std::vector<std::string>{"small"});
  EXPECT_EQ(big->warnings, std::vector<std::string>{"huge: skipped because the file is too large (over 8 MB)."});

  test_support::write_file(dir / "in/secret.ini", "s");
  test_support::write_file(dir / "in/open.ini", "o");
  fs::create_symlink("/etc/passwd", dir / "in/link.ini");
  const std::string in = (dir / "in").string();
  // The cd makes zip store bare names. The second call adds open.ini without a password to the
  // archive that already holds the encrypted secret.ini, and -y stores link.ini as a link instead
  // of its target's contents.
  ASSERT_TRUE(test_support::run({"sh", "-c", "cd " + sh(in) + " && zip -q -P pw ../enc.zip secret.ini && zip -q ../enc.zip open.ini && zip -q -y ../link.zip link.ini open.ini"}));
  const auto enc = read(dir / "enc.zip");
  ASSERT_TRUE(enc);
  EXPECT_EQ(paths(*enc), std::vector<std::string>{"open.ini"});
  EXPECT_EQ(enc->warnings, std::vector<std::string>{"Skipped an entry in the zip that couldn't be read."});
  const auto link = read(dir / "link.zip");
  ASSERT_TRUE(link);
  EXPECT_EQ(paths(*link), std::vector<std::string>{"open.ini"});
  EXPECT_TRUE(link->warnings.empty());
}

TEST(SourceFilesZip, EntryNamesByTable) {
  // Backslashes count as separators, and empty or '.' parts are dropped, so ./a//b/. becomes a/b.
  // A '..' part, an absolute path, a drive letter at the start, a NUL byte or nothing left after
  // cleaning gives no path. ..a and x/C:y pass unchanged, as neither has a whole '..' part or
  // starts with a drive. The NUL row gives its length because the literal would otherwise end at
  // the NUL.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"a/b", "a/b"},         {"a\\b", "a/b"},       {"./a//b/.", "a/b"},  {"../x", std::nullopt},
      {"a/../b", std::nullopt}, {"/abs", std::nullopt}, {"\\abs", std::nullopt}, {"C:x", std::nullopt},
      {"C:", std::nullopt},   {"c:/x", std::nullopt}, {"./.", std::nullopt}, {std::string("a\0b", 3), std::nullopt},
      {"x/C:y", "x/C:y"},     {"..a", "..a"},
  };
  for (const auto& [stored, path] : rows) EXPECT_EQ(zip_entry_path(stored), path) << stored;
}

}  // namespace
}  // namespace orv_store::portability::sources
