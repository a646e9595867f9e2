// The core limit the program's helpers inherit, and the one a local shell
// gets back. Each case runs in a forked child so the test keeps its limits.
#include "orv_core/core_dumps.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child; its exit code is the result (0 for success).
int in_child(int (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CoreDumps, HelpersInheritNoCoreLimitAndAShellGetsTheUsersBack) {
  const int result = in_child([] {
    const rlimit start{4096, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &start) != 0) return 1;
    if (!orv_core::core_dumps::keep_children_from_core_files()) return 2;
    rlimit now{};
    ::getrlimit(RLIMIT_CORE, &now);
    if (now.rlim_cur != 0 || now.rlim_max != RLIM_INFINITY) return 3;
    // A helper started now inherits 0; a shell's child half puts the limit back.
    const int shell = in_child([] {
      orv_core::core_dumps::restore_core_limit_for_child();
      rlimit got{};
      ::getrlimit(RLIMIT_CORE, &got);
      return got.rlim_cur == 4096 && got.rlim_max == RLIM_INFINITY ? 0 : 4;
    });
    return shell;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
