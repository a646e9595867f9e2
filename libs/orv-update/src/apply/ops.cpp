/*
 * Gives the update steps their contact with the system: lock files, child processes, the setup run
 * and the launch of the app. open_lock_file and take_lock go together, the first giving the
 * descriptor on which the second holds the lock until it is closed. SystemOps::launch hands out a
 * Child, which is reaped through exited, kill or its destructor; reaped_ keeps them from waiting
 * for the same process twice.
 */
#include "orv_update/apply/ops.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "orv_core/spawn.hpp"
#include "orv_diag/log.hpp"
#include "orv_update/installer.hpp"

namespace orv_update::apply {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::path_text;

constexpr std::string_view kTarget = "update.apply";
constexpr auto kAttempt = 250ms;
constexpr auto kAfterUnlock = 500ms;

std::error_code errno_code(int e) { return {e, std::system_category()}; }

}  // namespace

// Creates the file when missing, open to the user alone, without taking the lock. O_CLOEXEC keeps
// started programs from inheriting the descriptor, which would hold the lock beyond the end of
// this process.
std::expected<orv_core::UniqueFd, std::error_code> open_lock_file(const fs::path& path) {
  orv_core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno_code(errno));
  return fd;
}

// Does not wait: a lock held elsewhere comes back as an EWOULDBLOCK error, and only an interrupted
// call is repeated.
std::expected<void, std::error_code> take_lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(errno_code(errno));
  }
  return {};
}

Child::~Child() {
  if (reaped_) return;
  const pid_t pid = pid_;
  // A child still running is not killed; a detached thread waits for it so that it leaves no
  // zombie. The pid is captured by value because the Child is gone by then.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool Child::exited() {
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return false;
    if (done < 0 && errno == EINTR) continue;
    // Reached when the child has just been reaped, and also when waitpid fails because there is no
    // such child; both count as exited.
    reaped_ = true;
  }
  return true;
}

void Child::kill() {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool SystemOps::wait_unlocked(const fs::path& lock, std::chrono::milliseconds limit) {
  orv_core::UniqueFd fd(::open(lock.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return true;
  // A limit of 1,000 ms gives 4 attempts 250 ms apart; one below 250 ms still gives a single
  // attempt.
  const auto attempts = std::max<std::int64_t>(1, limit.count() / kAttempt.count());
  for (std::int64_t i = 0; i < attempts; ++i) {
    if (take_lock(fd.get())) {
      ::flock(fd.get(), LOCK_UN);
      // The holder can drop its lock a little before it has fully ended, so it gets a moment more.
      std::this_thread::sleep_for(kAfterUnlock);
      return true;
    }
    std::this_thread::sleep_for(kAttempt);
  }
  return false;
}

std::expected<std::int32_t, std::error_code> SystemOps::run_setup(const fs::path& setup, const fs::path& install_dir) {
  const auto began = std::chrono::steady_clock::now();
  const std::string program = setup.string();
  // "/D=" has to stay last: NSIS takes everything after it as the folder, spaces included.
  auto started = orv_core::spawn::spawn_piped(program, {program, "/S", "/UPDATE", "/D=" + install_dir.string()}, false);
  int status = 0;
  std::error_code failure;
  if (!started) {
    failure = errno_code(started.error().code);
  } else {
    while (::waitpid(started->pid, &status, 0) < 0) {
      if (errno != EINTR) {
        failure = errno_code(errno);
        break;
      }
    }
  }
  if (failure) {
    orv_diag::warn(kTarget, "silent setup could not start",
                   {{"setup", path_text(setup)}, {"error", failure.message()}});
    return std::unexpected(failure);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  // A setup ended by a signal has no exit status and is given the shell's form: signal 9 becomes
  // 137. It is returned as a value, not as an error, so the caller must test for non-zero.
  const std::int32_t code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto took_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
  if (code != 0) {
    orv_diag::warn(kTarget, "silent setup exited with an error", {{"code", code}, {"took_ms", took_ms}});
  } else {
    orv_diag::info(kTarget, "silent setup finished", {{"code", code}, {"took_ms", took_ms}});
  }
  return code;
}

std::expected<std::unique_ptr<Running>, std::error_code> SystemOps::launch(const fs::path& program,
                                                                           const std::vector<std::string>& args,
                                                                           const fs::path& result) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path folder = program.parent_path();
  auto started = orv_core::spawn::spawn_with_var(program.string(), argv, "VARNHELM_UPDATE_RESULT", result.string(),
                                                 folder.string());
  if (!started) {
    orv_diag::warn(kTarget, "could not start the app", {{"exe", path_text(program)}, {"error", started.error().text}});
    return std::unexpected(errno_code(started.error().code));
  }
  orv_diag::info(kTarget, "started the app",
                 {{"exe", path_text(program)}, {"pid", static_cast<std::int64_t>(*started)}});
  return std::make_unique<Child>(*started);
}

void SystemOps::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace orv_update::apply
