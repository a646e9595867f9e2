#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <filesystem>
#include <string>

#include "orv_core/fsjson.hpp"
#include "scratch.hpp"
#include "test_support/process.hpp"

namespace {

namespace fs = std::filesystem;
using orv_core::fsjson::sweep_temporaries;
using orv_core::fsjson::temp_path_for;


TEST(FsJsonSweep, RemovesOnlyTheWritersLeftoversOfEndedProcesses) {
  scratch::Dir dir;
  const fs::path data = dir.path() / "data";
  const long gone = test_support::ended_pid();
  const auto temp = [&](const fs::path& target, long pid) {
    return temp_path_for(target, pid, 1718000000000ULL, 7).lexically_relative(data).string();
  };
  const std::string stale[] = {
      temp(data / "settings.json", gone),
      temp(data / "vault" / "vault.json", gone),
      temp(data / "a" / "b" / "c" / "x.csv", gone),
  };
  const std::string kept[] = {
      "settings.json",
      temp(data / "servers.json", static_cast<long>(::getpid())),  // a write of this process
      temp(data / "themes.json", static_cast<long>(::getppid())),  // a live process
      "notes.tmp",
      "a.1.2.tmp",
      ".1.2.3.tmp",
      "x.1.2.3.tmp.bak",
      "x.1.2.3a.tmp",
      temp(data / "x", 0),
  };
  for (const auto& name : stale) scratch::write(data / name, "half");
  for (const auto& name : kept) scratch::write(data / name, "keep");
  // Neither a folder nor a link of that form goes, nor what a link leads to.
  fs::create_directories(data / temp(data / "folder", gone));
  const fs::path outside = dir.path() / "outside";
  scratch::write(outside / temp(outside / "y.json", gone), "theirs");
  fs::create_directory_symlink(outside, data / "linked");
  fs::create_symlink(outside / temp(outside / "y.json", gone), data / temp(data / "link.json", gone));

  const auto sweep = sweep_temporaries(data);
  EXPECT_TRUE(sweep.failed.empty());
  std::vector<std::string> removed;
  for (const auto& p : sweep.removed) removed.push_back(p.lexically_relative(data).string());
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> want(std::begin(stale), std::end(stale));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(scratch::read(data / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(data / temp(data / "folder", gone)));
  EXPECT_TRUE(fs::is_symlink(data / temp(data / "link.json", gone)));
  EXPECT_EQ(scratch::read(outside / temp(outside / "y.json", gone)), "theirs");

  // Nothing left to do the second time; a missing folder is no error.
  EXPECT_TRUE(sweep_temporaries(data).removed.empty());
  const auto missing = sweep_temporaries(dir.path() / "none");
  EXPECT_TRUE(missing.removed.empty());
  EXPECT_TRUE(missing.failed.empty());
}

TEST(FsJsonSweep, LeftoverOfAKilledWriteIsSweptAndTheTargetKept) {
  scratch::Dir dir;
  const fs::path target = dir.path() / "servers.json";
  ASSERT_TRUE(orv_core::fsjson::write_bytes_atomic(target, "old", orv_core::fsjson::kPrivate));
  // A child killed between creating its temporary and renaming it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    scratch::write(temp_path_for(target, static_cast<long>(::getpid()), 1, 0), "new but cut");
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const fs::path leftover = temp_path_for(target, child, 1, 0);
  EXPECT_TRUE(sweep_temporaries(dir.path()).removed.empty()) << "the writer still runs";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  const auto sweep = sweep_temporaries(dir.path());
  ASSERT_EQ(sweep.removed.size(), 1u);
  EXPECT_EQ(sweep.removed[0], leftover);
  EXPECT_EQ(scratch::read(target), "old");
}

}  // namespace

namespace {

// A writer that ended but was not reaped yet, and an id given out again to a
// process started after the file was written, no longer write their files.
TEST(FsJsonSweepFault, AnUnreapedWriterAndAReusedIdCountAsGone) {
  scratch::Dir dir;
  const fs::path target = dir.path() / "servers.json";
  const pid_t child = ::fork();
  if (child == 0) {
    scratch::write(temp_path_for(target, static_cast<long>(::getpid()), 1, 0), "cut short");
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  siginfo_t info{};
  // Wait for the end without reaping: the child stays a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  const fs::path zombie = temp_path_for(target, child, 1, 0);
  ASSERT_TRUE(fs::exists(zombie));

  // This test's parent runs, but it started long after 2001.
  const fs::path reused = temp_path_for(target, static_cast<long>(::getppid()), 1, 1);
  scratch::write(reused, "from before the id was given out again");
  fs::last_write_time(reused, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25));
  const fs::path live = temp_path_for(target, static_cast<long>(::getppid()), 1, 2);
  scratch::write(live, "being written");

  const auto sweep = sweep_temporaries(dir.path(), orv_core::fsjson::Reach::Folder);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(fs::exists(zombie));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(sweep.removed.size(), 2u);
}

// The folder alone: its subfolders are not looked into.
TEST(FsJsonSweep, TheFolderReachLeavesSubfoldersAlone) {
  scratch::Dir dir;
  const long gone = test_support::ended_pid();
  const fs::path here = temp_path_for(dir.path() / "a.json", gone, 1, 0);
  const fs::path below = temp_path_for(dir.path() / "sub" / "b.json", gone, 1, 0);
  scratch::write(here, "x");
  scratch::write(below, "y");
  EXPECT_EQ(sweep_temporaries(dir.path(), orv_core::fsjson::Reach::Folder).removed, std::vector<fs::path>{here});
  EXPECT_TRUE(fs::exists(below));
}

}  // namespace
