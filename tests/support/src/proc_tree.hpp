// The processes below a process, as /proc tells them: shared by the fixtures'
// process handles and the keeper program that ends what a test left behind.
#pragma once

#include <sys/types.h>

#include <vector>

namespace test_support {

// Every live process below `pid` (zombies left out), whatever session or
// group it moved to: sshd's per-connection processes start sessions of their
// own, so a process group does not reach them.
std::vector<pid_t> descendants(pid_t pid);

}  // namespace test_support
