/*
 * Tests moving an application profile from an earlier folder to a new one. The copy is built in a
 * sibling ".partial" folder, handed to a prepare callback, checked by file and byte counts, and
 * then appears as the target, while the source gains a note. relocate also leaves a marker in the
 * target; adopt_previous_profile wraps the same move for a start with an earlier profile present.
 * The rest covers the path, copy and updates-folder helpers. The tests work on real files in a
 * temporary folder.
 */
#include "orv_core/moves.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "holder.hpp"
#include "orv_core/datadir.hpp"
#include "orv_core/migration.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_core::datadir;
using orv_core::migration::copy_no_overwrite;
using orv_core::migration::same_path;

// Gives 0 when the file cannot be examined. Comparing two results tells whether a path still leads
// to the same file rather than to a new one under the old name.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ProfileMove : public ::testing::Test {
 protected:
  // An earlier product's folder: profile items, a file that is not one, and a
  // link inside "logs" that must be neither copied nor counted.
  fs::path make_profile(const std::string& name) {
    // The items that count are 4 files with 7 + 2 + 7 + 10 = 26 bytes; the verification test
    // expects exactly these totals, so changing any content here changes its message.
    const fs::path dir = tmp / name;
    scratch::write(dir / "servers.json", "[1,2,3]");
    scratch::write(dir / "settings.json", "{}");
    scratch::write(dir / "themes" / "dark.json", "{\"a\":1}");
    scratch::write(dir / "logs" / "2024" / "s.log", "0123456789");
    scratch::write(dir / "unrelated.txt", "stays behind");
    fs::create_symlink("/etc/hostname", dir / "logs" / "link");
    return dir;
  }
  // Stands in for the prepare step and records the folders it was called with. It captures this,
  // so it must not outlive the fixture.
  Prepare recorder() {
    return [this](const fs::path& p) { prepared.push_back(p); };
  }

  scratch::Dir tmp;
  std::vector<fs::path> prepared;
};

TEST(ProfileHelpers, TreeStatsAndPartialNames) {
  scratch::Dir tmp;
  scratch::write(tmp / "a" / "x", "12345");
  scratch::write(tmp / "a" / "b" / "y", "");
  fs::create_symlink(tmp / "a" / "x", tmp / "a" / "b" / "link");
  fs::create_directory_symlink(tmp / "a", tmp / "dirlink");
  // Two regular files, of 5 and 0 bytes. The link to x adds neither a file nor bytes.
  EXPECT_EQ(tree_stats(tmp / "a"), (TreeStats{2, 5}));
  EXPECT_EQ(tree_stats(tmp / "a" / "x"), (TreeStats{1, 5}));
  // A link given as the root is not followed either: it yields zero counts, whereas a missing path
  // yields no result.
  EXPECT_EQ(tree_stats(tmp / "dirlink"), (TreeStats{0, 0}));
  EXPECT_FALSE(tree_stats(tmp / "missing"));

  EXPECT_EQ(partial_dir("/a/Varnhelm"), fs::path("/a/Varnhelm.partial"));
  // A trailing slash must not put the partial folder inside the target; it has to be a sibling.
  EXPECT_EQ(partial_dir("/a/Varnhelm/"), fs::path("/a/Varnhelm.partial"));
  EXPECT_EQ(partial_dir("/"), fs::path("/.partial"));

  EXPECT_FALSE(has_app_data(tmp / "a"));
  // The name is that of a profile item, but the link leads nowhere, so it does not count as data.
  fs::create_symlink(tmp / "nowhere", tmp / "a" / "vault.json");
  EXPECT_FALSE(has_app_data(tmp / "a"));
  fs::create_directory(tmp / "a" / "Local State");
  EXPECT_TRUE(has_app_data(tmp / "a"));
}

TEST(ProfileHelpers, CopyNoOverwrite) {
  scratch::Dir tmp;
  scratch::write(tmp / "src" / "keep", "new");
  scratch::write(tmp / "src" / "sub" / "f", "data");
  fs::create_symlink("/etc/hostname", tmp / "src" / "sub" / "link");
  scratch::write(tmp / "dst" / "keep", "old");
  // An old time makes the later comparison meaningful: a copy that did not carry the time over
  // would be stamped with the present.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(tmp / "src" / "sub" / "f", past);

  ASSERT_TRUE(copy_no_overwrite(tmp / "src", tmp / "dst"));
  EXPECT_EQ(scratch::read(tmp / "dst" / "keep"), "old");
  EXPECT_EQ(scratch::read(tmp / "dst" / "sub" / "f"), "data");
  EXPECT_EQ(fs::last_write_time(tmp / "dst" / "sub" / "f"), past);
  // symlink_status looks at the entry itself. Plain exists would follow a link and report on its
  // destination instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dst" / "sub" / "link")));
  EXPECT_FALSE(copy_no_overwrite(tmp / "missing", tmp / "dst2"));
}

TEST(ProfileHelpers, SamePath) {
  scratch::Dir tmp;
  fs::create_directories(tmp / "a" / "b");
  fs::create_directory_symlink(tmp / "a", tmp / "link");
  EXPECT_TRUE(same_path(tmp / "a" / "b", tmp.path().string() + "//a/./b/"));
  // For existing paths links are resolved, so two different spellings of one folder are equal.
  EXPECT_TRUE(same_path(tmp / "link" / "b", tmp / "a" / "b"));
  // A missing path cannot be resolved, so its text is compared after dropping repeated and
  // trailing slashes.
  EXPECT_TRUE(same_path(tmp / "missing/x/", tmp.path().string() + "/missing//x"));
  // The ".." is not folded away by text for missing paths: if y were a link, y/../x could be
  // somewhere else than x.
  EXPECT_FALSE(same_path(tmp / "missing" / "x", tmp / "missing" / "y" / ".." / "x"));
  EXPECT_FALSE(same_path(tmp / "a", tmp / "a" / "b"));
}

TEST_F(ProfileMove, RelocateCopiesVerifiesAndLeavesANote) {
  const fs::path source = make_profile("Ornivale");
  const fs::path target = tmp / "app" / "data";
  // Leftovers in the partial folder must be cleared before copying, or they would upset the counts
  // and end up in the target.
  scratch::write(partial_dir(target) / "stale", "from a failed attempt");

  // The first candidate does not exist, so the search goes on to the second.
  auto moved = relocate({tmp / "Varnhelm", source}, target, "2.0.0", "1000", recorder());
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->copied,
            (std::vector<std::string>{"servers.json", "settings.json", "themes", "logs"}));
  EXPECT_EQ(moved->from, source);
  // The callback ran once, on the partial folder, so the target was already prepared when it
  // appeared under its final name.
  EXPECT_EQ(prepared, std::vector<fs::path>{partial_dir(target)});

  EXPECT_EQ(scratch::read(target / "themes" / "dark.json"), "{\"a\":1}");
  EXPECT_EQ(scratch::read(target / "logs" / "2024" / "s.log"), "0123456789");
  EXPECT_FALSE(fs::exists(target / "stale"));
  EXPECT_FALSE(fs::exists(target / "unrelated.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "logs" / "link")));
  EXPECT_FALSE(fs::exists(partial_dir(target)));

  const auto marker = std::get<Marker>(read_marker(target));
  EXPECT_EQ(marker.created_by, "2.0.0");
  EXPECT_EQ(marker.owner_sid, "1000");
  EXPECT_EQ(marker.migrated_from, source.string());

  // The source keeps everything and gains only the note.
  EXPECT_EQ(scratch::read(source / "servers.json"), "[1,2,3]");
  // The note is compared byte for byte, including its CRLF line ends and the full target path.
  EXPECT_EQ(scratch::read(source / "MOVED-TO.txt"),
            "The data of this folder was copied to (Varnhelm):\r\n" + target.string() +
                "\r\nThis folder is kept untouched (older versions still read it).\r\n\r\n"
                "이 폴더의 데이터를 위 폴더(Varnhelm)로 복사했습니다. 이 폴더는 그대로 남겨 "
                "두었습니다(이전 버전은 여기를 계속 읽습니다).\r\n");
}

TEST_F(ProfileMove, RelocateIntoAFolderThatHoldsAProfile) {
  const fs::path source = make_profile("Ornivale");
  const fs::path target = tmp / "data";
  scratch::write(target / "settings.json", "{\"mine\":true}");
  // A leftover partial folder is removed even though this call copies nothing.
  fs::create_directories(partial_dir(target) / "x");

  // The target already holds a profile item, so it wins over the source: nothing is merged, the
  // source gets no note, and the marker names no origin.
  auto moved = relocate({source}, target, "2.0.0", std::nullopt, recorder());
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->copied.empty());
  EXPECT_EQ(moved->from, std::nullopt);
  EXPECT_EQ(scratch::read(target / "settings.json"), "{\"mine\":true}");
  EXPECT_FALSE(fs::exists(target / "servers.json"));
  EXPECT_FALSE(fs::exists(partial_dir(target)));
  EXPECT_FALSE(fs::exists(source / "MOVED-TO.txt"));
  EXPECT_EQ(std::get<Marker>(read_marker(target)).migrated_from, std::nullopt);
}

TEST_F(ProfileMove, TargetStates) {
  const fs::path source = make_profile("Ornivale");

  // Unknown content: refused, nothing touched.
  scratch::write(tmp / "busy" / "notes.txt", "mine");
  auto occupied = copy_profile({source}, tmp / "busy", recorder());
  ASSERT_FALSE(occupied);
  EXPECT_TRUE(std::holds_alternative<RelocateError::Occupied>(occupied.error().variant()));
  EXPECT_EQ(occupied.error().display(), "the data folder exists with unknown content");
  EXPECT_EQ(scratch::read(tmp / "busy" / "notes.txt"), "mine");

  // An empty target is replaced by the copy.
  fs::create_directory(tmp / "empty");
  auto replaced = copy_profile({source}, tmp / "empty", recorder());
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(fs::exists(tmp / "empty" / "servers.json"));

  // No source with a profile: the target is created empty and prepared.
  prepared.clear();
  // One candidate is missing and the other holds no profile item, so neither qualifies as a
  // source.
  auto fresh =
      relocate({tmp / "none", tmp / "busy"}, tmp / "fresh" / "data", "2.0.0", "1000", recorder());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->copied.empty());
  // With nothing to copy there is no partial folder, and the callback gets the target itself.
  EXPECT_EQ(prepared, std::vector<fs::path>{tmp / "fresh" / "data"});
  EXPECT_EQ(std::get<Marker>(read_marker(tmp / "fresh" / "data")).migrated_from, std::nullopt);

  // A target that cannot be created names the target.
  scratch::write(tmp / "file", "x");
  // The parent is a regular file, so no folder can be made below it. The message starts with the
  // partial path, not with the final one.
  auto blocked = copy_profile({source}, tmp / "file" / "data", recorder());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().display().starts_with((tmp / "file" / "data.partial").string()))
      << blocked.error().display();
}

TEST_F(ProfileMove, LinkedSourceFolderIsFollowed) {
  const fs::path real = make_profile("real");
  fs::create_directory_symlink(real, tmp / "Ornivale");
  const fs::path target = tmp / "Varnhelm";

  // The target is among its own candidates and is passed over, as it does not exist yet.
  auto moved = copy_profile({target, tmp / "Ornivale"}, target, recorder());
  ASSERT_TRUE(moved) << moved.error().display();
  // The origin is reported as the link's path, unresolved, although the note lands in the folder
  // behind it.
  EXPECT_EQ(moved->from, tmp / "Ornivale");
  EXPECT_EQ(scratch::read(target / "servers.json"), "[1,2,3]");
  EXPECT_TRUE(fs::exists(real / "MOVED-TO.txt"));
}

TEST_F(ProfileMove, VerificationMismatchLeavesNoTarget) {
  const fs::path source = make_profile("Ornivale");
  const fs::path target = tmp / "Varnhelm";
  // Something appearing in the copy while it is built breaks the counts.
  auto intruder = [](const fs::path& p) { scratch::write(p / "intruder", "abc"); };
  // The callback runs before the counts are compared, so its 3-byte file turns 4 files and 26
  // bytes into 5 and 29.
  auto moved = copy_profile({source}, target, intruder);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().display(),
            "copy verification failed: 4 files / 26 bytes expected, 5 / 29 copied");
  // A failed check leaves no target, no partial folder and no note, so a later attempt starts from
  // the same state as this one.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(partial_dir(target)));
  EXPECT_FALSE(fs::exists(source / "MOVED-TO.txt"));
}

TEST_F(ProfileMove, Adoption) {
  const fs::path earlier = make_profile("Ornivale");
  const fs::path target = tmp / "Varnhelm";
  const std::vector<fs::path> sources{target, earlier};

  EXPECT_TRUE(std::holds_alternative<NothingToAdopt>(
      adopt_previous_profile({tmp / "none"}, target, recorder())));

  // A stale lock file from an earlier run does not block the adoption.
  scratch::write(target / ".lock", "");
  auto adopted = adopt_previous_profile(sources, target, recorder());
  ASSERT_TRUE(std::holds_alternative<Adopted>(adopted));
  EXPECT_EQ(std::get<Adopted>(adopted).relocated.from, earlier);
  EXPECT_TRUE(fs::exists(target / "servers.json"));
  EXPECT_FALSE(fs::exists(target / "varnhelm-data.json"));

  // The target now holds a profile, so a second call finds nothing to do. Adoption can therefore
  // be tried repeatedly.
  EXPECT_TRUE(
      std::holds_alternative<NothingToAdopt>(adopt_previous_profile(sources, target, recorder())));

  // Another file that is not a profile item: the earlier folder is reported.
  const fs::path other = tmp / "other" / "Varnhelm";
  scratch::write(other / ".lock", "");
  scratch::write(other / "notes.txt", "");
  // The lock file alone would be tolerated, but notes.txt makes the target occupied. The error
  // keeps the earlier folder so that the caller can name it.
  auto failed = adopt_previous_profile({earlier}, other, recorder());
  ASSERT_TRUE(std::holds_alternative<AdoptionFailed>(failed));
  EXPECT_EQ(std::get<AdoptionFailed>(failed).from, earlier);
  EXPECT_TRUE(std::holds_alternative<RelocateError::Occupied>(
      std::get<AdoptionFailed>(failed).error.variant()));
}

TEST_F(ProfileMove, AdoptionNeverUnlinksAHeldLock) {
  const fs::path earlier = make_profile("Ornivale");
  const fs::path target = tmp / "Varnhelm";
  fs::create_directory(target);
  {
    // Holds the target's lock until the end of this block; the adoption after the block depends on
    // that release.
    holder::LockHolder running(target);
    const ino_t before = inode(target / ".lock");
    auto result = adopt_previous_profile({earlier}, target, recorder());
    ASSERT_TRUE(std::holds_alternative<AdoptionFailed>(result));
    EXPECT_TRUE(std::holds_alternative<RelocateError::Occupied>(
        std::get<AdoptionFailed>(result).error.variant()));
    // Had the lock file been deleted and made again, a second instance could lock the new file
    // while the first still held the old one.
    EXPECT_EQ(inode(target / ".lock"), before);
    EXPECT_FALSE(fs::exists(target / "servers.json"));
    // The lock must also still work: an attempt to take it fails and is recognised as held by
    // someone else.
    auto mine = orv_core::winsys::lock_data_dir(target);
    ASSERT_FALSE(mine);
    EXPECT_TRUE(orv_core::winsys::is_held_elsewhere(mine.error()));
  }
  // Once the other instance has ended the lock file is stale.
  auto result = adopt_previous_profile({earlier}, target, recorder());
  ASSERT_TRUE(std::holds_alternative<Adopted>(result));
  EXPECT_TRUE(fs::exists(target / "servers.json"));
}

TEST(UpdatesFolder, ByPlatformAndOverride) {
  const fs::path data = "/d";
  // Off Windows the folder lies under the data folder whatever the environment says. On Windows a
  // set QUORBEL_USER_DATA has the same effect; otherwise LOCALAPPDATA is used, then USERPROFILE,
  // then the data folder. An empty variable counts as unset.
  struct Case {
    bool not_windows;
    std::map<std::string, std::string> env;
    fs::path want;
  } cases[] = {
      {true, {{"LOCALAPPDATA", "/l"}}, "/d/updates"},
      {false, {{"QUORBEL_USER_DATA", "/d"}, {"LOCALAPPDATA", "/l"}}, "/d/updates"},
      {false, {{"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}}, "/l/Varnhelm-updates"},
      {false, {{"LOCALAPPDATA", ""}, {"USERPROFILE", "/u"}}, "/u/AppData/Local/Varnhelm-updates"},
      {false, {}, "/d/updates"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates_root(c.not_windows, scratch::env(c.env), data), c.want);
}

}  // namespace
