/*
 * Checks what taking the data folder's lock does to the files already in it. Each test lays out
 * files, calls take_lock and looks at the disk afterwards. With the lock won, stale temporaries go
 * and the program's files become owner-only, while the user's own subfolders stay as they were.
 * With the lock lost, nothing is swept.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "datadir.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/winsys.hpp"
#include "support.hpp"
#include "test_support/process.hpp"

namespace {

namespace fs = std::filesystem;
using apptest::ScriptedBoxes;
using apptest::TempDir;


TEST(DataDirSweep, TakingTheLockRemovesStaleTemporariesOnlyInTheProgramsOwnPlaces) {
  TempDir dir;
  // The temporary's name is built from the id of a process that has ended, which marks the file as
  // left behind.
  const long gone = test_support::ended_pid();
  const auto temp = [&](const fs::path& target) { return orv_core::fsjson::temp_path_for(target, gone, 1, 0); };
  const fs::path stale[] = {temp(dir / "vault.json"), temp(dir / "themes" / "x.json"),
                            temp(dir / "batch-history" / "jobs" / "j.json")};
  // A folder of the user's that happens to lie in the data folder.
  const fs::path users = temp(dir / "notes" / "todo.json");
  apptest::write_file(dir / "settings.json", "{}");
  for (const auto& file : stale) apptest::write_file(file, "cut short");
  apptest::write_file(users, "the user's");
  ScriptedBoxes boxes;
  ASSERT_TRUE(varnhelm::datadir::take_lock(dir.path(), boxes));
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  // This name carries the same ended process id, so only its place under notes spares it.
  EXPECT_EQ(apptest::read_file(users), "the user's");
  EXPECT_EQ(apptest::read_file(dir / "settings.json"), "{}");
}

TEST(DataDirSweep, TakingTheLockMakesTheProgramsFilesOwnerOnly) {
  TempDir dir;
  const auto mode = [](const fs::path& file) {
    struct stat st{};
    // The mask drops the file type bits; a missing file gives 0, which fails both comparisons
    // below.
    return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  const fs::path earlier[] = {dir / "settings.json", dir / "themes" / "x.json", dir / "logs" / "2027" / "a.log"};
  const fs::path users = dir / "notes" / "shared.txt";
  for (const auto& file : earlier) apptest::write_file(file, "{}");
  apptest::write_file(users, "for everyone");
  // Set explicitly, so the starting mode does not depend on the umask.
  for (const auto& file : earlier) fs::permissions(file, static_cast<fs::perms>(0644));
  fs::permissions(users, static_cast<fs::perms>(0644));
  ScriptedBoxes boxes;
  ASSERT_TRUE(varnhelm::datadir::take_lock(dir.path(), boxes));
  for (const auto& file : earlier) EXPECT_EQ(mode(file), 0600u) << file;
  EXPECT_EQ(mode(users), 0644u);
}

TEST(DataDirSweep, AFolderInUseElsewhereIsLeftAlone) {
  TempDir dir;
  // Its process has ended too, so the file would count as stale if the lock were won.
  const fs::path temp = orv_core::fsjson::temp_path_for(dir / "servers.json", test_support::ended_pid(), 1, 0);
  apptest::write_file(temp, "another instance's");
  // held must outlive the take_lock call, since it is what keeps the folder in use.
  auto held = orv_core::winsys::lock_data_dir(dir.path());
  ASSERT_TRUE(held);
  ScriptedBoxes boxes;
  EXPECT_FALSE(varnhelm::datadir::take_lock(dir.path(), boxes));
  EXPECT_TRUE(fs::exists(temp));
}

}  // namespace
