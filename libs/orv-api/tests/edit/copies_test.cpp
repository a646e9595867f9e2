// The folder of edit copies: names, modes, links planted in the tree, and
// the sweep of old sessions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "orv_api/edit/copies.hpp"
#include "orv_core/utf8.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using orv_api::edit::safe_dir_name;
using orv_api::edit::safe_file_name;

// Uses lstat, so a symlink reports its own mode and not its target's. The 07777 mask keeps the
// setuid, setgid and sticky bits, so a match with 0700 also proves those are clear. A path that
// cannot be read gives 0, which fails each comparison below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets access and modification time alike, in whole seconds. Call it after a folder has been
// filled, since adding an entry renews the folder's modification time. A failed ASSERT here
// returns from this helper, not from the test that called it.
void age(const fs::path& p, std::chrono::hours by) {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - by);
  struct utimbuf times {t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0) << p;
}

TEST(EditCopies, SafeFileNames) {
  // The length limit is pinned from both sides: 200 characters pass and 201 are refused, not
  // shortened.
  const std::string n200(200, 'a');
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/etc/hosts", "hosts"},
      {"/", std::nullopt},
      {"/srv/dir/", std::nullopt},
      {"/srv/..", std::nullopt},
      {"/srv/.", std::nullopt},
      {"/srv/a:b", std::nullopt},
      {"/srv/what?", std::nullopt},
      {"/srv/a\\b", std::nullopt},
      {"/srv/a|b", std::nullopt},
      {std::string("/srv/a\0b", 8), std::nullopt},
      {"/srv/" + n200, n200},
      {"/srv/" + n200 + "b", std::nullopt},
      {"/srv/tab\there", "tab\there"},
      {"/srv/trailing.", "trailing."},
      {"/srv/.bashrc", ".bashrc"},
  };
  // Both sides are optionals, so a nullopt row demands a refusal. The row with the NUL gives its
  // length, 8, because a plain literal would end at "/srv/a" and test an ordinary name.
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.path), c.name) << c.path;
}

// Unlike a file name, a server name is never refused here: separators and control characters
// become "_", dots and spaces are trimmed from both ends, and a name with nothing left becomes
// "server".
TEST(EditCopies, SafeServerFolderNames) {
  struct Case {
    std::string name;
    std::string folder;
  } cases[] = {
      {"web 1", "web 1"},
      {"", "server"},
      {" . . ", "server"},
      {"a/b:c", "a_b_c"},
      {"..hidden..", "hidden"},
      {"  pad  ", "pad"},
      {"서버 東京", "서버 東京"},
      {"x\ty", "x_y"},
      {std::string(70, 'k'), std::string(60, 'k')},
      {std::string(30, 'x') + "한국어한국어한국어한국어한국어한국어한국어한국어한국어한국어한국어한국어", ""},
  };
  for (auto& c : cases) {
    // An empty folder marks the row that is checked by length alone. Its name is 30 one-byte
    // letters and then three-byte Hangul, so a cut at 60 bytes would leave 30 + 10 = 40
    // characters.
    if (c.folder.empty()) {
      // 60 characters, not bytes.
      EXPECT_EQ(orv_core::utf8::count_chars(safe_dir_name(c.name)), 60u);
      continue;
    }
    EXPECT_EQ(safe_dir_name(c.name), c.folder) << c.name;
  }
}

TEST(EditCopies, FoldersAndCopiesArePrivate) {
  apitest::TempDir scratch{"edit-copies"};
  const fs::path root = scratch / "cache" / "varnhelm" / "edit";
  // With the umask cleared, the modes seen below come from the call itself and not from the mask
  // of whoever runs the tests. The mask belongs to the whole process, so it is put back before an
  // ASSERT can leave the test.
  const mode_t old_mask = ::umask(0);
  auto folder = orv_api::edit::make_session_folder(root, "web 1", "0123abcd");
  ::umask(old_mask);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, root / "web 1" / "0123abcd");
  // Checks each level from "varnhelm" down, since one open level would let others list the names
  // below it. The "cache" folder above is not part of the promise.
  for (const fs::path& p : {root.parent_path(), root, root / "web 1", *folder}) EXPECT_EQ(mode_of(p), 0700u) << p;

  const mode_t wide = ::umask(0);
  auto fd = orv_api::edit::create_copy(*folder / "hosts");
  ::umask(wide);
  ASSERT_TRUE(fd) << fd.error().message();
  ::close(*fd);
  EXPECT_EQ(mode_of(*folder / "hosts"), 0600u);
  // Never over something already there.
  EXPECT_FALSE(orv_api::edit::create_copy(*folder / "hosts"));

  // The same session folder twice is refused; a wide root is narrowed.
  EXPECT_FALSE(orv_api::edit::make_session_folder(root, "web 1", "0123abcd"));
  ::chmod(root.c_str(), 0755);
  // A new session id is needed here, as the old one would be refused before showing whether the
  // existing root gets narrowed.
  ASSERT_TRUE(orv_api::edit::make_session_folder(root, "web 1", "ffff0000"));
  EXPECT_EQ(mode_of(root), 0700u);
}

// Each refusal is paired with a look at the link's target, because a call that failed after
// writing through the link would still return an error.
TEST(EditCopies, PlantedLinksAreNotFollowed) {
  apitest::TempDir scratch{"edit-links"};
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path root = scratch / "cache" / "varnhelm" / "edit";
  // A normal session comes first: it creates the root and the folder in which the links are then
  // planted.
  ASSERT_TRUE(orv_api::edit::make_session_folder(root, "s", "00000000"));

  // A link in place of a server folder, or of the root itself.
  fs::create_directory_symlink(elsewhere, root / "linked");
  EXPECT_FALSE(orv_api::edit::make_session_folder(root, "linked", "11111111"));
  EXPECT_FALSE(fs::exists(elsewhere / "11111111"));
  const fs::path other_root = scratch / "other" / "varnhelm" / "edit";
  // Creates the parent alone, leaving the name "edit" free for the link.
  fs::create_directories(other_root.parent_path());
  fs::create_directory_symlink(elsewhere, other_root);
  EXPECT_FALSE(orv_api::edit::make_session_folder(other_root, "s", "22222222"));
  EXPECT_FALSE(fs::exists(elsewhere / "s"));

  // A link at the copy's path.
  apitest::write_file(elsewhere / "target", "keep");
  fs::create_symlink(elsewhere / "target", root / "s" / "00000000" / "hosts");
  EXPECT_FALSE(orv_api::edit::create_copy(root / "s" / "00000000" / "hosts"));
  // Following the link with truncation would empty the target, so the unchanged text shows it was
  // not opened that way.
  EXPECT_EQ(apitest::read_file(elsewhere / "target"), "keep");
}

TEST(EditCopies, SweepDeletesOnlyOldSessionFolders) {
  apitest::TempDir scratch{"edit-sweep"};
  const fs::path root = scratch / "edit";
  auto old_one = orv_api::edit::make_session_folder(root, "srv", "aaaaaaaa");
  auto recent = orv_api::edit::make_session_folder(root, "srv", "bbbbbbbb");
  ASSERT_TRUE(old_one && recent);
  // Written before the folder is aged, or the new entry would make it recent again. It also makes
  // the sweep remove a folder that is not empty.
  apitest::write_file(*old_one / "f", "x");
  age(*old_one, std::chrono::hours(24 * 8));
  // Six days stay and eight days go, so the age limit lies between the two.
  age(*recent, std::chrono::hours(24 * 6));
  // This folder is far past the limit but sits at the server level, where nothing is deleted, even
  // when empty.
  fs::create_directories(root / "empty-server");
  age(root / "empty-server", std::chrono::hours(24 * 30));

  // A linked server folder whose old contents lie elsewhere is not entered.
  const fs::path elsewhere = scratch / "elsewhere";
  // Through the link this is root/linked/victim, the depth of a session folder, and old enough to
  // be deleted if the sweep went in.
  fs::create_directories(elsewhere / "victim");
  age(elsewhere / "victim", std::chrono::hours(24 * 30));
  fs::create_directory_symlink(elsewhere, root / "linked");

  orv_api::edit::sweep(root, std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(*old_one));
  EXPECT_TRUE(fs::exists(*recent));
  EXPECT_TRUE(fs::exists(root / "empty-server"));
  EXPECT_TRUE(fs::exists(elsewhere / "victim"));
  // A missing root is no failure.
  orv_api::edit::sweep(scratch / "none", std::chrono::system_clock::now());
}

TEST(EditCopies, StatJsonAndLocalStat) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // A whole number of milliseconds is written without a fraction.
  EXPECT_EQ((orv_api::edit::Stat{5, 1700000000123.0}.json()), apitest::j(R"({"size":5,"mtime":1700000000123})"));
  EXPECT_EQ((orv_api::edit::Stat{0, 0.5}.json()), apitest::j(R"({"size":0,"mtime":0.5})"));
  // JSON has no NaN, so such a time becomes null.
  EXPECT_EQ((orv_api::edit::Stat{0, std::nan("")}.json())["mtime"], nullptr);
  // NaN is unequal to itself, so two stats with such a time never count as the same file state.
  EXPECT_FALSE((orv_api::edit::Stat{0, std::nan("")} == orv_api::edit::Stat{0, std::nan("")}));

  apitest::TempDir scratch{"edit-stat"};
  const fs::path file = scratch / "f";
  apitest::write_file(file, "abc");
  // The second element is the modification time. Its 987,654,321 ns are 987.65 ms, so rounding to
  // nearest would give 988 where the test expects 987.
  struct timespec times[2] = {{1'600'000'000, 987'654'321}, {1'600'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto st = orv_api::edit::local_stat(file);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 3u);
  EXPECT_EQ(st->mtime, 1'600'000'000'987.0);  // rounded down to whole milliseconds
  EXPECT_FALSE(orv_api::edit::local_stat(scratch / "missing"));
}

}  // namespace
