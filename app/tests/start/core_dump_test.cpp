// The built program itself: held by gdb as it is about to exit (it ends at
// once without a display) and sent SIGABRT, it leaves no core in its folder,
// unless development overrides are on.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// Runs the program under gdb in `folder`, aborted at its exit; gdb's account.
// The program's own debug information is not read: only libc's exit is needed,
// and split debug files may not be where the build left them.
std::string abort_at_exit(const fs::path& folder) {
  const fs::path log = folder.parent_path() / (folder.filename().string() + ".log");
  const std::string script = "cd '" + folder.string() + "' && ulimit -c \"$(ulimit -H -c)\" && exec gdb -batch -nx -readnever " +
                             "-iex 'set debuginfod enabled off' -ex 'set breakpoint pending on' -ex 'break exit' " +
                             "-ex run -ex 'handle SIGABRT nostop noprint pass' -ex 'signal SIGABRT' --args '" VARNHELM_EXE
                             "'";
  (void)test_support::run({"/bin/sh", "-c", script}, &log);
  return test_support::read_file(log);
}

bool has_file(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) return true;
  }
  return false;
}

TEST(ProgramCoreFault, AnAbortedProgramLeavesNoCoreUnlessDevelopmentOverridesAreOn) {
  const std::string pattern = test_support::read_file("/proc/sys/kernel/core_pattern");
  if (pattern.starts_with('|') || pattern.find('/') != std::string::npos) {
    GTEST_SKIP() << "cores do not go to the process's folder: " << pattern;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0) GTEST_SKIP() << "the core size limit is 0";
  if (::access("/usr/bin/gdb", X_OK) != 0) GTEST_SKIP() << "needs gdb";

  test_support::ScratchDir scratch;
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  for (const bool development : {false, true}) {
    SCOPED_TRACE(development ? "development overrides" : "release");
    ScopedEnv dev("VARNHELM_DEV", development ? std::optional<std::string>("1") : std::nullopt);
    ScopedEnv former("ORNIVALE_DEV", std::nullopt);
    ScopedEnv oldest("QUORBEL_DEV", std::nullopt);
    const fs::path folder = scratch / (development ? "dev" : "release");
    fs::create_directories(folder);
    const std::string said = abort_at_exit(folder);
    ASSERT_NE(said.find("Program terminated with signal SIGABRT"), std::string::npos) << said.substr(0, 4000);
    EXPECT_EQ(has_file(folder), development) << said.substr(0, 4000);
  }
}

}  // namespace
