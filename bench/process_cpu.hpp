// Processor time (user + system, in seconds) of this program, of the
// children it has waited for, of one process, and of the loopback sshd this
// program started with everything below it: what a benchmark sets beside
// its wall times to say what a side costs on the client and on the server.
#pragma once

#include <sys/types.h>

#include <vector>

namespace bench {

// This whole process, every thread.
double self_cpu();
// The children this process has waited for, with those they waited for.
double children_cpu();
// Live processes on their own, without their children; 0 for one gone.
double pid_cpu(pid_t pid);
double pids_cpu(const std::vector<pid_t>& pids);
// Read from /proc: every sshd below this process (the server it started)
// and every process below those, each with the children it reaped.
double sshd_cpu();

}  // namespace bench
