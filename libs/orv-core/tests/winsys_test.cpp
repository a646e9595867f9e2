#include "orv_core/winsys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "holder.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_core::winsys;

TEST(DataLock, ExcludesASecondHolderInThisProcess) {
  scratch::Dir tmp;
  {
    auto first = lock_data_dir(tmp.path());
    ASSERT_TRUE(first) << first.error().message();
    auto second = lock_data_dir(tmp.path());
    ASSERT_FALSE(second);
    EXPECT_TRUE(is_held_elsewhere(second.error())) << second.error().message();
  }
  EXPECT_TRUE(fs::is_regular_file(tmp / ".lock"));
  EXPECT_TRUE(lock_data_dir(tmp.path()));

  auto missing = lock_data_dir(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(is_held_elsewhere(missing.error()));
}

TEST(DataLock, ExcludesAnotherProcessUntilItEnds) {
  scratch::Dir tmp;
  scratch::write(tmp / ".lock", "left by an earlier run");
  {
    holder::LockHolder other(tmp.path());
    auto mine = lock_data_dir(tmp.path());
    ASSERT_FALSE(mine);
    EXPECT_TRUE(is_held_elsewhere(mine.error()));
  }
  auto mine = lock_data_dir(tmp.path());
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(scratch::read(tmp / ".lock"), "left by an earlier run");
}

TEST(OwnerOnly, HardenDir) {
  scratch::Dir tmp;
  const std::string me = current_user_sid();
  EXPECT_EQ(me, std::to_string(::geteuid()));

  fs::create_directory(tmp / "d");
  fs::permissions(tmp / "d", fs::perms(0755));
  EXPECT_TRUE(harden_dir(tmp / "d", me));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  EXPECT_FALSE(harden_dir(tmp / "missing", me));
  scratch::write(tmp / "file", "x");
  EXPECT_FALSE(harden_dir(tmp / "file", me));
  for (std::string_view bad : {"", "abc", "12x", "-1", "99999999999999999999"}) {
    EXPECT_FALSE(harden_dir(tmp / "d", bad)) << bad;
  }
  const std::string other = std::to_string(::geteuid() + 1);
  fs::permissions(tmp / "d", fs::perms(0755));
  EXPECT_FALSE(harden_dir(tmp / "d", other));
  ASSERT_EQ(::stat((tmp / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(OwnerOnly, VolumeKeepsPermissions) {
  scratch::Dir tmp;
  EXPECT_EQ(volume_has_acls(tmp.path()), std::optional<bool>(true));
  EXPECT_EQ(volume_has_acls(tmp / "missing"), std::nullopt);
}

}  // namespace
