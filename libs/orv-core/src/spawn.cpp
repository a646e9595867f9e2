/*
 * Starts child processes through posix_spawn: detached, with a piped stdin, with piped output,
 * with one changed environment variable, or run to the end with captured output. Each entry point
 * turns its arguments into C pointers, then builds attributes and file actions in an rc chain
 * where the first error skips the rest, then spawns. File actions run in the child in the order
 * added, so descriptors 0 to 2 are set up before everything from 3 up is closed. Only
 * spawn_detached() and run_capture() reap their child; the other callers own the returned pid.
 */
#include "orv_core/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "orv_core/unique_fd.hpp"

extern char** environ;

namespace orv_core::spawn {
namespace {

// Takes a code instead of reading errno, since the posix_spawn functions return their error.
SpawnError error_of(int code) { return SpawnError{code, std::strerror(code)}; }

// posix_spawn's attribute and file-action objects, released on every path.
struct Attrs {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  Attrs() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~Attrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  Attrs(const Attrs&) = delete;
  Attrs& operator=(const Attrs&) = delete;
};

// The program ignores SIGPIPE and may block signals on its threads; a child
// starts with neither.
int prepare(Attrs& a, short flags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int rc = posix_spawnattr_setsigmask(&a.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&a.attr, &defaults);
  // Setting the flags replaces the whole set, so a caller's flag has to come in through the
  // parameter. Without the two added here, the mask and the default set above would be ignored.
  if (rc == 0)
    rc = posix_spawnattr_setflags(&a.attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return rc;
}

// Last of the file actions: the ones before may still need a descriptor.
int close_the_rest(Attrs& a) { return posix_spawn_file_actions_addclosefrom_np(&a.actions, 3); }

// The result points into argv's strings, so argv must stay alive and unchanged until the spawn
// returns. An embedded NUL is refused because a C string would end there and the child would see a
// shortened argument.
std::expected<std::vector<char*>, SpawnError> argv_of(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(error_of(EINVAL));
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return std::unexpected(error_of(EINVAL));
    out.push_back(const_cast<char*>(a.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Blocks until the child ends. Death by a signal and a failed wait both give -1.
int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The program is looked up in PATH, leads a new session and has /dev/null on all three standard
// streams. The background thread reaps the child as soon as it ends, after which the returned pid
// may belong to another process.
std::expected<pid_t, SpawnError> spawn_detached(const std::vector<std::string>& argv) {
  auto args = argv_of(argv);
  if (!args) return std::unexpected(args.error());
  Attrs a;
  int rc = prepare(a, POSIX_SPAWN_SETSID);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = close_the_rest(a);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawnp(&pid, (*args)[0], &a.actions, &a.attr, args->data(), environ);
  if (rc != 0) return std::unexpected(error_of(rc));
  // The child is never waited for by anyone else; this keeps it from staying
  // a zombie once it ends.
  std::thread([pid] { wait_exit(pid); }).detach();
  return pid;
}

// Runs program as the exact path, with no PATH search, so argv[0] can differ from it. The write
// end of the stdin pipe goes back to the caller, who signals end of input by closing it.
std::expected<Piped, SpawnError> spawn_piped(const std::string& program,
                                             const std::vector<std::string>& argv, bool stdin_pipe) {
  auto args = argv_of(argv);
  if (!args) return std::unexpected(args.error());
  if (program.find('\0') != std::string::npos) return std::unexpected(error_of(EINVAL));
  UniqueFd read_end;
  Piped out;
  if (stdin_pipe) {
    int fds[2];
    // Both ends are close-on-exec, so a program started from another thread doesn't inherit them;
    // the dup2 action gives the child a copy without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
    read_end.reset(fds[0]);
    out.stdin_fd.reset(fds[1]);
  }
  Attrs a;
  int rc = prepare(a, 0);
  if (rc == 0) {
    rc = stdin_pipe ? posix_spawn_file_actions_adddup2(&a.actions, read_end.get(), 0)
                    : posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = close_the_rest(a);
  if (rc == 0) rc = posix_spawn(&out.pid, program.c_str(), &a.actions, &a.attr, args->data(), environ);
  if (rc != 0) return std::unexpected(error_of(rc));
  return out;
}

std::expected<Pipes, SpawnError> spawn_pipes(const std::string& program,
                                             const std::vector<std::string>& argv,
                                             const std::vector<const char*>& envp,
                                             const std::string& cwd, bool stdin_pipe) {
  auto args = argv_of(argv);
  if (!args) return std::unexpected(args.error());
  if (program.find('\0') != std::string::npos || cwd.find('\0') != std::string::npos)
    return std::unexpected(error_of(EINVAL));
  // envp is the child's whole environment: nothing from environ is added, and the ending null is
  // appended here. The entries are borrowed, not copied.
  std::vector<char*> env;
  env.reserve(envp.size() + 1);
  for (const char* e : envp) env.push_back(const_cast<char*>(e));
  env.push_back(nullptr);

  // Child ends first, parent ends second.
  UniqueFd child[3];
  Pipes out;
  UniqueFd* parent[3] = {&out.stdin_fd, &out.stdout_fd, &out.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (i == 0 && !stdin_pipe) continue;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
    child[i].reset(i == 0 ? fds[0] : fds[1]);
    parent[i]->reset(i == 0 ? fds[1] : fds[0]);
    // Only the parent's end becomes non-blocking. The two ends of a pipe have separate status
    // flags, so the child still sees ordinary blocking streams.
    const int flags = fcntl(parent[i]->get(), F_GETFL);
    if (flags < 0 || fcntl(parent[i]->get(), F_SETFL, flags | O_NONBLOCK) != 0)
      return std::unexpected(error_of(errno));
  }

  Attrs a;
  int rc = prepare(a, POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's own pid its group id, so a signal to -pid reaches the descendants that
  // stay in the group.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&a.attr, 0);
  if (rc == 0) {
    rc = stdin_pipe ? posix_spawn_file_actions_adddup2(&a.actions, child[0].get(), 0)
                    : posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&a.actions, child[1].get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&a.actions, child[2].get(), 2);
  // The change of directory happens before exec, so a relative program path is resolved from cwd.
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&a.actions, cwd.c_str());
  if (rc == 0) rc = close_the_rest(a);
  if (rc == 0) rc = posix_spawn(&out.pid, program.c_str(), &a.actions, &a.attr, args->data(), env.data());
  if (rc != 0) return std::unexpected(error_of(rc));
  return out;
}

// The child gets the current environment with name set to value and earlier entries for name
// dropped. An empty cwd keeps the caller's directory.
std::expected<pid_t, SpawnError> spawn_with_var(const std::string& program,
                                                const std::vector<std::string>& argv,
                                                const std::string& name, const std::string& value,
                                                const std::string& cwd) {
  auto args = argv_of(argv);
  if (!args) return std::unexpected(args.error());
  // The view's length is given because the NUL inside the literal would otherwise end it. An
  // equals sign in the name would move the split between name and value.
  if (program.find('\0') != std::string::npos || cwd.find('\0') != std::string::npos || name.empty() ||
      name.find_first_of(std::string_view("=\0", 2)) != std::string::npos || value.find('\0') != std::string::npos)
    return std::unexpected(error_of(EINVAL));
  const std::string set = name + "=" + value;
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // Testing for the equals sign right after the name spares longer names: for PATH, "PATH=/bin"
    // is skipped and "PATHEXT=x" stays.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') continue;
    env.push_back(*e);
  }
  env.push_back(const_cast<char*>(set.c_str()));
  env.push_back(nullptr);

  Attrs a;
  int rc = prepare(a, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0 && !cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&a.actions, cwd.c_str());
  if (rc == 0) rc = close_the_rest(a);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &a.actions, &a.attr, args->data(), env.data());
  if (rc != 0) return std::unexpected(error_of(rc));
  return pid;
}

// Collects stdout until it ends or limit passes, then waits for the exit under the same deadline.
// envp, when given, is passed on as it is, so it must already end in a null pointer, unlike the
// one for spawn_pipes(). On a time-out the result keeps the output read so far, with exit_code -1.
std::expected<Captured, SpawnError> run_capture(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit,
                                                std::size_t cap,
                                                const std::vector<const char*>* envp) {
  auto args = argv_of(argv);
  if (!args) return std::unexpected(args.error());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  Attrs a;
  // Its own process group, so a time-out also ends what it started.
  int rc = prepare(a, POSIX_SPAWN_SETPGROUP);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&a.attr, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&a.actions, write_end.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&a.actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = close_the_rest(a);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawnp(&pid, (*args)[0], &a.actions, &a.attr, args->data(),
                               envp ? const_cast<char* const*>(envp->data()) : environ);
  if (rc != 0) return std::unexpected(error_of(rc));
  // While the parent still held a write end, read() would never report end of file.
  write_end.reset();

  Captured result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t got = read(read_end.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output beyond cap is still read and dropped, so the child doesn't block on a full pipe. With
    // cap 10 and 8 bytes held, a read of 5 finds room for 2 and appends 2.
    const std::size_t room = cap - std::min(cap, result.out.size());
    result.out.append(buf, std::min(room, static_cast<std::size_t>(got)));
  }
  // A child that closed its output but keeps running counts as timed out
  // once the limit passes; the group goes either way on a time-out.
  if (!result.timed_out) {
    // Output ends a moment before the child can be reaped: wait on its pidfd
    // rather than polling, where the kernel has them.
    const UniqueFd exits(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
      }
      if (done < 0 && errno != EINTR) return result;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      pollfd p{exits.get(), POLLIN, 0};
      // The extra millisecond makes up for duration_cast rounding down. Without a pidfd the
      // descriptor is negative, poll ignores it, and the call is just a 10 ms sleep between
      // checks.
      poll(&p, 1, exits ? static_cast<int>(std::min<long long>(left.count() + 1, 1000)) : 10);
    }
  }
  // Not reaped yet, so the group id cannot have been reused.
  kill(-pid, SIGKILL);
  wait_exit(pid);
  result.exit_code = -1;
  return result;
}

}  // namespace orv_core::spawn
