#include <gtest/gtest.h>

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


TEST(DataDirSweep, TakingTheLockRemovesStaleTemporariesOnly) {
  TempDir dir;
  const long gone = test_support::ended_pid();
  const fs::path stale = orv_core::fsjson::temp_path_for(dir / "vault" / "vault.json", gone, 1, 0);
  apptest::write_file(dir / "settings.json", "{}");
  apptest::write_file(stale, "cut short");
  ScriptedBoxes boxes;
  ASSERT_TRUE(varnhelm::datadir::take_lock(dir.path(), boxes));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(apptest::read_file(dir / "settings.json"), "{}");
}

TEST(DataDirSweep, AFolderInUseElsewhereIsLeftAlone) {
  TempDir dir;
  const fs::path temp = orv_core::fsjson::temp_path_for(dir / "servers.json", test_support::ended_pid(), 1, 0);
  apptest::write_file(temp, "another instance's");
  auto held = orv_core::winsys::lock_data_dir(dir.path());
  ASSERT_TRUE(held);
  ScriptedBoxes boxes;
  EXPECT_FALSE(varnhelm::datadir::take_lock(dir.path(), boxes));
  EXPECT_TRUE(fs::exists(temp));
}

}  // namespace
