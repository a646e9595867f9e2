#include "test_support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "pipe_int.hpp"
#include "proc_tree.hpp"

extern char** environ;

namespace test_support {
namespace fs = std::filesystem;

namespace {

// Where the keeper finds the test's life line and its report channel.
constexpr int kLifeFd = 1000;
constexpr int kReportFd = 1001;

// The read end of a pipe whose write end stays open, and only here, until
// this process ends: every keeper holds the read end and takes its end of
// file for the test's end. Both ends close on exec, so no program started
// keeps the write end.
int life_line() {
  static const int read_end = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    return ends[0];
  }();
  return read_end;
}

struct Started {
  pid_t keeper = -1;
  pid_t program = -1;
};

Started spawn(const Launch& launch, bool new_group) {
  if (launch.argv.empty() || life_line() < 0) return {};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  auto given = [&](int fd) {
    for (const auto& [theirs, ours] : launch.fds) {
      if (theirs == fd) return true;
    }
    return false;
  };
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The keeper's own two first, out of the way: a descriptor given to the
  // program may take the number one of them has here. Then the given ones,
  // before the standard streams are opened over numbers they may come from.
  posix_spawn_file_actions_adddup2(&fa, life_line(), kLifeFd);
  posix_spawn_file_actions_adddup2(&fa, report[1], kReportFd);
  for (const auto& [theirs, ours] : launch.fds) posix_spawn_file_actions_adddup2(&fa, ours, theirs);
  if (!given(0)) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = launch.log ? launch.log->string() : std::string("/dev/null");
  if (!given(1)) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!given(2)) posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (new_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<std::string> words{VARNHELM_PEER_KEEPER, std::to_string(kLifeFd), std::to_string(kReportFd)};
  words.insert(words.end(), launch.argv.begin(), launch.argv.end());
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  std::vector<std::string> env_words = launch.env.value_or(std::vector<std::string>{});
  std::vector<char*> env;
  for (auto& e : env_words) env.push_back(e.data());
  env.push_back(nullptr);
  Started started;
  const int rc = posix_spawn(&started.keeper, VARNHELM_PEER_KEEPER, &fa, &attr, args.data(),
                             launch.env ? env.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(report[1]);
  if (rc != 0) {
    std::fprintf(stderr, "test_support: cannot start %s: %s\n", VARNHELM_PEER_KEEPER, std::strerror(rc));
    ::close(report[0]);
    return {};
  }
  const auto program = take_int(report[0]);
  if (!program || *program <= 0) {
    ::waitpid(started.keeper, nullptr, 0);
    return {};
  }
  started.program = *program;
  return started;
}

void signal_tree(pid_t pid, int sig) {
  for (pid_t p : descendants(pid)) ::kill(p, sig);
  ::kill(pid, sig);
}

}  // namespace

pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

bool run(const std::vector<std::string>& argv, const fs::path* log) {
  const Started started = spawn(Launch{argv, log, {}, {}}, false);
  if (started.keeper <= 0) return false;
  int status = 0;
  if (::waitpid(started.keeper, &status, 0) != started.keeper) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Process::Process(const std::vector<std::string>& argv, const fs::path* log) : Process(Launch{argv, log, {}, {}}) {}

Process::Process(const Launch& launch) {
  const Started started = spawn(launch, true);
  keeper_ = started.keeper;
  pid_ = started.program;
}

Process::~Process() { stop(); }

Process::Process(Process&& other) noexcept
    : keeper_(std::exchange(other.keeper_, -1)), pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    stop();
    keeper_ = std::exchange(other.keeper_, -1);
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

bool Process::exited() {
  if (keeper_ <= 0) return true;
  if (::waitpid(keeper_, &status_, WNOHANG) != keeper_) return false;
  keeper_ = -1;
  return true;
}

void Process::freeze(bool frozen) {
  // Not the keeper: frozen, it could not end the program after the test.
  if (keeper_ <= 0) return;
  for (pid_t p : descendants(keeper_)) ::kill(p, frozen ? SIGSTOP : SIGCONT);
}

void Process::stop() {
  if (keeper_ <= 0) return;
  // A frozen tree would not act on SIGTERM.
  signal_tree(keeper_, SIGCONT);
  signal_tree(keeper_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    if (exited()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  signal_tree(keeper_, SIGKILL);
  ::waitpid(keeper_, &status_, 0);
  keeper_ = -1;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace test_support
