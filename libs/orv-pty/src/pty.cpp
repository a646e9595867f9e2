/*
 * Starts a program as leader of its own session on a new pseudo-terminal, writes to it, resizes
 * it, watches for its end and kills what is left of the session. Pty::spawn forks and learns over
 * a pipe whether the exec worked; output then flows through the receiver from flow::pump.
 * child_mu_ covers the exit code and reaping, writer_mu_ the input descriptor and master_mu_ the
 * one used for resizing. Looking for the exit leaves a zombie, and kill_tree reaps it only after
 * the last signal, since the pid must go on naming the session until then.
 */
#include "orv_pty/pty.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <system_error>
#include <thread>

#include "orv_core/core_dumps.hpp"
#include "orv_diag/log.hpp"

namespace orv_pty {

namespace {

constexpr std::string_view kTarget = "pty";

std::string errno_text(int e) { return std::system_category().message(e); }

// Folds a waitpid status into one number the way shells do: a death by SIGTERM (15) gives 128 + 15
// = 143, a normal exit its own code.
std::uint32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// A zero column or row count becomes 1, so 0 by 0 is set as 1 by 1.
winsize size_of(std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = cols == 0 ? 1 : cols;
  ws.ws_row = rows == 0 ? 1 : rows;
  return ws;
}

// The session id of a process from /proc/<pid>/stat, or -1.
pid_t session_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last ')'. In "42 (a) b) S 1 42 42 0" the fields after it are S, 1, 42, 42,
  // and field 3 is the session, 42.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // After the command: state, ppid, pgrp, session.
  std::size_t pos = close + 1;
  for (int field = 0; field < 4; ++field) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return -1;
    const auto end = line.find(' ', pos);
    if (field == 3) return static_cast<pid_t>(std::strtol(line.substr(pos, end - pos).c_str(), nullptr, 10));
    pos = end;
  }
  return -1;
}

// Resets the caller's variable to -1, so closing it a second time does nothing and cannot hit a
// descriptor that has since reused the number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's half after fork: only async-signal-safe calls. Reports errno on
// `report` when the program cannot be started.
[[noreturn]] void child_main(int slave, int report, const char* program, const char* cwd,
                             char* const* argv, char* const* envp) {
  auto fail = [report]() {
    // Saved first, as the write below may change errno.
    const int e = errno;
    [[maybe_unused]] const ssize_t w = ::write(report, &e, sizeof e);
    ::_exit(127);
  };
  // The signal mask and ignored signals survive an exec, so both are reset here; otherwise the
  // program would start with whatever this process blocks or ignores.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
  }
  // Must come before TIOCSCTTY, as only a session leader can take a controlling terminal. It also
  // makes the pid the session id and process group id, which signal_session relies on.
  if (::setsid() < 0) fail();
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail();
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) fail();
  }
  if (slave > 2) ::close(slave);
  // Descriptors inherited from whoever started this program, too.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback when close_range fails. Descriptors are marked rather than closed because `report`
    // must stay usable until execve; a successful exec then closes it, and that tells the parent
    // all went well.
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (::chdir(cwd) < 0) fail();
  // The shell is the user's own program: it may dump as it would elsewhere.
  orv_core::core_dumps::restore_core_limit_for_child();
  ::execve(program, argv, envp);
  // Reached only when execve has failed, since on success it does not return.
  fail();
  ::_exit(127);
}

}  // namespace

std::string PtyError::display() const {
  switch (kind) {
    case Kind::ProgramNotAbsolute:
      return "the program path is not absolute";
    case Kind::BadStartFolder:
      return "the start folder is not an existing absolute folder";
    case Kind::Spawn:
    case Kind::Io:
      break;
  }
  return text;
}

// Signals the session leader's process group first, then scans /proc for session members in other
// groups, such as the background jobs of an interactive shell.
void signal_session(pid_t sid, int signal) {
  // kill(-1) would reach every process we may signal and kill(0) our own group, so such ids are
  // refused.
  if (sid <= 1) return;
  ::kill(-sid, signal);
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
    if (session_of(static_cast<pid_t>(pid)) == sid) ::kill(static_cast<pid_t>(pid), signal);
  }
  ::closedir(dir);
}

// Returns only after the child has either exec'd or reported why it could not, so a missing
// program is an error here and not an early exit later.
std::expected<std::pair<std::unique_ptr<Pty>, flow::Receiver>, PtyError> Pty::spawn(Launch launch) {
  if (!launch.program.is_absolute()) return std::unexpected(PtyError{PtyError::Kind::ProgramNotAbsolute, {}});
  if (!launch.cwd.is_absolute()) return std::unexpected(PtyError{PtyError::Kind::BadStartFolder, {}});
  struct stat st{};
  if (::stat(launch.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(PtyError{PtyError::Kind::BadStartFolder, {}});
  }

  // Every descriptor is made close-on-exec as it is made, so no other thread's
  // child inherits the terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave_name[128] = {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slave_name, sizeof slave_name) != 0) {
    // The text is taken before the descriptors are closed, as close may overwrite errno.
    const std::string text = errno_text(errno);
    close_fd(master);
    orv_diag::warn(kTarget, "openpty failed", {{"error", text}});
    return std::unexpected(PtyError{PtyError::Kind::Spawn, text});
  }
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  const winsize ws = size_of(launch.cols, launch.rows);
  // The size is set before the fork, so the program finds it right from its first look.
  if (slave < 0 || ::ioctl(slave, TIOCSWINSZ, &ws) != 0) {
    const std::string text = errno_text(errno);
    close_fd(slave);
    close_fd(master);
    orv_diag::warn(kTarget, "openpty failed", {{"error", text}});
    return std::unexpected(PtyError{PtyError::Kind::Spawn, text});
  }

  // All strings and pointer arrays are built before the fork: the child may not allocate, since
  // another thread could have held the heap's lock at that moment. The arrays point into program,
  // launch.args and env_text, which must stay unchanged until then.
  const std::string program = launch.program.string();
  const std::string cwd = launch.cwd.string();
  std::vector<std::string> env_text;
  env_text.reserve(launch.env.size());
  for (const auto& [name, value] : launch.env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : launch.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const std::string text = errno_text(errno);
    close_fd(slave);
    close_fd(master);
    orv_diag::warn(kTarget, "could not start the process in a pty", {{"program", program}, {"error", text}});
    return std::unexpected(PtyError{PtyError::Kind::Spawn, text});
  }
  const pid_t pid = ::fork();
  if (pid == 0) child_main(slave, report[1], program.c_str(), cwd.c_str(), argv.data(), envp.data());
  const int fork_errno = errno;
  close_fd(slave);
  // The parent's copy of the write end must go before the read below, or the read would never see
  // end of file after a successful exec.
  close_fd(report[1]);
  int child_errno = 0;
  if (pid > 0) {
    ssize_t n = 0;
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // End of file gives n = 0: the exec closed the pipe and nothing was reported.
    if (n != static_cast<ssize_t>(sizeof child_errno)) child_errno = 0;
  }
  close_fd(report[0]);
  if (pid < 0 || child_errno != 0) {
    const std::string text = errno_text(pid < 0 ? fork_errno : child_errno);
    // The child has reported and exits at once, so it is reaped here; no Pty exists that could do
    // it.
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    close_fd(master);
    orv_diag::warn(kTarget, "could not start the process in a pty", {{"program", program}, {"error", text}});
    return std::unexpected(PtyError{PtyError::Kind::Spawn, text});
  }
  orv_diag::debug(kTarget, "pty process started",
                  {{"program", program}, {"pid", static_cast<std::int64_t>(pid)}, {"nargs", launch.args.size()}});

  // Reader and writer have descriptors of their own; all are non-blocking so
  // that neither waits where it cannot be stopped.
  const int reader = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  const int writer = reader < 0 ? -1 : ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  const int flags = ::fcntl(master, F_GETFL);
  // Duplicates share one open file description, so setting O_NONBLOCK on master sets it for reader
  // and writer too.
  if (reader < 0 || writer < 0 || flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0) {
    const std::string text = errno_text(errno);
    if (reader >= 0) ::close(reader);
    if (writer >= 0) ::close(writer);
    // The program already runs, so a Pty without a writer is made just to end and reap it; its
    // destructor closes master.
    auto pty = std::make_unique<Pty>(Private{}, pid, master, -1);
    pty->kill_tree();
    return std::unexpected(PtyError{PtyError::Kind::Io, text});
  }
  auto pty = std::make_unique<Pty>(Private{}, pid, master, writer);
  // pump owns reader from here and closes it even when its thread cannot start.
  flow::Receiver rx = flow::pump(reader);
  return std::pair{std::move(pty), std::move(rx)};
}

Pty::Pty(Private, pid_t pid, int master, int writer) : pid_(pid), master_(master), writer_(writer) {}

Pty::~Pty() {
  bool done = false;
  {
    std::lock_guard lock(child_mu_);
    done = reaped_;
  }
  // kill_tree takes child_mu_ itself, so the flag is read in a scope that has released the lock by
  // now.
  if (!done) kill_tree();
  {
    std::lock_guard lock(writer_mu_);
    close_fd(writer_);
  }
  std::lock_guard lock(master_mu_);
  close_fd(master_);
}

// Waits until all bytes are taken. On an error part of them may already have reached the terminal.
std::expected<void, PtyError> Pty::write(std::string_view bytes) {
  std::lock_guard lock(writer_mu_);
  if (writer_ < 0 || writer_closed_) return std::unexpected(PtyError{PtyError::Kind::Io, "closed"});
  while (!bytes.empty()) {
    const ssize_t n = ::write(writer_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The program does not read its input: wait, but notice the end.
      pollfd p{writer_, POLLOUT, 0};
      // The wait is cut into 100 ms slices so that writer_closed_, set by kill_tree without this
      // lock, is noticed soon.
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) {
        return std::unexpected(PtyError{PtyError::Kind::Io, errno_text(errno)});
      }
      if (writer_closed_) return std::unexpected(PtyError{PtyError::Kind::Io, "closed"});
      continue;
    }
    // A write that returns 0 sets no errno, so EIO stands in.
    return std::unexpected(PtyError{PtyError::Kind::Io, errno_text(n < 0 ? errno : EIO)});
  }
  return {};
}

// Stops at the first full terminal and returns the count taken, possibly 0; the caller keeps the
// rest.
std::expected<std::size_t, PtyError> Pty::try_write(std::string_view bytes) {
  std::lock_guard lock(writer_mu_);
  if (writer_ < 0 || writer_closed_) return std::unexpected(PtyError{PtyError::Kind::Io, "closed"});
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(writer_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return std::unexpected(PtyError{PtyError::Kind::Io, errno_text(n < 0 ? errno : EIO)});
  }
  return done;
}

std::expected<void, PtyError> Pty::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(master_mu_);
  const winsize ws = size_of(cols, rows);
  if (master_ < 0 || ::ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    return std::unexpected(PtyError{PtyError::Kind::Io, errno_text(master_ < 0 ? EBADF : errno)});
  }
  return {};
}

// The caller holds child_mu_. The first exit seen is stored, so later calls answer without asking
// the kernel.
std::optional<PtyExit> Pty::peek_locked() {
  if (exit_) return exit_;
  siginfo_t info{};
  // WNOWAIT keeps the program a zombie: its id cannot be reused meanwhile.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
  // With WNOHANG, waitid also succeeds when nothing has ended; si_pid is then still 0.
  if (info.si_pid != pid_) return std::nullopt;
  if (info.si_code == CLD_EXITED) {
    exit_ = PtyExit{static_cast<std::uint32_t>(info.si_status)};
  } else {
    exit_ = PtyExit{128u + static_cast<std::uint32_t>(info.si_status)};
  }
  return exit_;
}

std::optional<PtyExit> Pty::try_wait() {
  std::lock_guard lock(child_mu_);
  return peek_locked();
}

PtyExit Pty::kill_tree() {
  using Clock = std::chrono::steady_clock;
  // Set before any lock is taken: a write stuck on a full terminal holds writer_mu_, which is
  // needed at the end, and this flag makes it let go.
  writer_closed_ = true;
  PtyExit result;
  {
    std::unique_lock lock(child_mu_);
    if (reaped_) {
      result = exit_.value_or(PtyExit{});
    } else {
      signal_session(pid_, SIGHUP);
      ::kill(pid_, SIGCONT);  // a stopped program could not take the hang-up
      const auto hup_deadline = Clock::now() + kHangupGrace;
      while (!peek_locked() && Clock::now() < hup_deadline) {
        // The lock is dropped while sleeping so that try_wait in other threads is not held up for
        // the whole grace period.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
      }
      // The program is a zombie or still running: its id still names the
      // session, so the rest of the session can be signalled safely.
      signal_session(pid_, SIGKILL);
      const auto reap_deadline = Clock::now() + kReapLimit;
      int status = 0;
      pid_t got = 0;
      for (;;) {
        // 0 means still running, so the loop goes on until the deadline; the pid or a real error
        // ends it.
        got = ::waitpid(pid_, &status, WNOHANG);
        if (got != 0 && !(got < 0 && errno == EINTR)) break;
        if (Clock::now() >= reap_deadline) break;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
      }
      // Set on every outcome, the timeout included, so later calls neither signal nor wait for
      // this pid again.
      reaped_ = true;
      if (got == pid_) {
        // An exit already seen by peek_locked is kept; otherwise the code comes from the status
        // just reaped.
        if (!exit_) exit_ = PtyExit{exit_code_of(status)};
        result = *exit_;
      } else if (got == 0) {
        // Stuck in the kernel: reaped in the background so no zombie stays.
        const pid_t pid = pid_;
        try {
          std::thread([pid] {
            int s = 0;
            while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
            }
          }).detach();
        } catch (const std::system_error&) {
        }
        result = exit_.value_or(PtyExit{});
      } else {
        result = exit_.value_or(PtyExit{});
      }
    }
  }
  std::lock_guard lock(writer_mu_);
  close_fd(writer_);
  return result;
}

}  // namespace orv_pty
