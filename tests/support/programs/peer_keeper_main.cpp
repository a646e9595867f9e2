// Runs one program for a test and ends it, with everything it started, once
// the test process is gone: killed, aborted by a sanitiser or timed out, the
// test must not leave its peers running. As a subreaper the keeper inherits
// every orphan below it, sessions of their own included, so nothing slips
// away when a process in between ends first. The program also takes down
// whatever it leaves behind when it ends.
//
//   varnhelm-peer-keeper <life-fd> <report-fd> <program> [argument...]
//
// <life-fd> is the read end of a pipe whose write end only the test process
// holds: its end of file means the test is gone. "-" instead: the keeper's
// parent is the test, and the parent's death counts (for parents that start
// every peer from one long-lived thread, such as node).
// <report-fd> receives the program's process id as an int, or minus the
// errno when it could not be started, and is closed; "-" for none.
// SIGTERM, SIGINT, SIGHUP and SIGQUIT sent to the keeper go to the program.
// The keeper ends as the program did: with its exit code or its signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "pipe_int.hpp"
#include "proc_tree.hpp"

namespace {

// What the kernel sends the keeper when its parent dies ("-" life line).
constexpr int kParentGone = SIGUSR2;

int fd_argument(const char* text) { return std::string_view(text) == "-" ? -1 : std::atoi(text); }

void report(int fd, int value) {
  if (fd < 0) return;
  (void)::write(fd, &value, sizeof value);
  ::close(fd);
}

// Kills every process below the keeper until none is left; orphans of the
// killed come to the keeper and are reaped here.
void end_everything_below() {
  for (;;) {
    for (pid_t pid : test_support::descendants(::getpid())) ::kill(pid, SIGKILL);
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;
    // Killed processes take a moment to become reapable.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 1);
  }
}

// Lets go of every descriptor but `kept`, the standard streams becoming
// /dev/null: what the program inherited (a listener, a pipe's write end)
// must close when the program closes it, not when the keeper ends.
void keep_only(int a, int b) {
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) {
    if (fd != null) ::dup2(null, fd);
  }
  int from = 3;
  for (int fd : {std::min(a, b), std::max(a, b)}) {
    if (fd < from) continue;
    if (fd > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(fd - 1), 0);
    from = fd + 1;
  }
  ::close_range(static_cast<unsigned>(from), ~0U, 0);
}

[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: varnhelm-peer-keeper <life-fd|-> <report-fd|-> <program> [argument...]\n");
    return 64;
  }
  const int life = fd_argument(argv[1]);
  const int report_fd = fd_argument(argv[2]);
  for (int fd : {life, report_fd}) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  sigset_t watched, before;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, kParentGone}) sigaddset(&watched, sig);
  ::sigprocmask(SIG_BLOCK, &watched, &before);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
  if (life < 0) {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, kParentGone);
    if (::getppid() != parent) return 1;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // The child tells through this pipe why its exec failed; its closing on
  // exec means the program runs.
  int failed[2];
  if (signals < 0 || ::pipe2(failed, O_CLOEXEC) != 0) {
    report(report_fd, -errno);
    return 127;
  }
  const pid_t program = ::fork();
  if (program < 0) {
    report(report_fd, -errno);
    return 127;
  }
  if (program == 0) {
    // A keeper killed outright takes at least the program along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execvp(argv[3], argv + 3);
    const int why = errno;
    (void)::write(failed[1], &why, sizeof why);
    ::_exit(127);
  }
  ::close(failed[1]);
  if (const auto why = test_support::take_int(failed[0])) {
    ::waitpid(program, nullptr, 0);
    report(report_fd, -*why);
    return 127;
  }
  report(report_fd, program);
  keep_only(signals, life);

  pollfd fds[2] = {{signals, POLLIN, 0}, {life, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, life >= 0 ? 2 : 1, -1) < 0) continue;
    if (life >= 0 && fds[1].revents != 0) {
      char byte;
      if (::read(life, &byte, 1) <= 0) {
        end_everything_below();
        return 1;
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) != sizeof info) continue;
    if (static_cast<int>(info.ssi_signo) == kParentGone) {
      end_everything_below();
      return 1;
    }
    // A request to end is the program's to act on; the keeper waits for it.
    if (info.ssi_signo != SIGCHLD) {
      ::kill(program, static_cast<int>(info.ssi_signo));
      continue;
    }
    int status = 0;
    for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (ended != program) continue;
      const int kept = status;
      end_everything_below();
      end_as(kept);
    }
  }
}
