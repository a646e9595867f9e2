#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "orv_core/spawn.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_diag/log.hpp"
#include "orv_vnc/external.hpp"

namespace orv_vnc::external {
namespace {

constexpr std::string_view kTarget = "vnc.viewer";

std::atomic<std::uint64_t> g_sequence{0};

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

std::string folder_name() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(ns));
  return "v" + std::to_string(getpid()) + "-" + hex + "-" + std::to_string(g_sequence.fetch_add(1));
}

// mkdir with mode 0700 that accepts an existing folder but no link or file.
std::error_code private_dir(const std::filesystem::path& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return errno_code(errno);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return errno_code(errno);
  if (!S_ISDIR(st.st_mode)) return errno_code(ENOTDIR);
  return {};
}

void remove_all(const std::vector<std::filesystem::path>& files) {
  for (const auto& f : files) remove_private(f);
}

// Writes what fits into the viewer's input and closes it. A viewer that has
// already gone must not take the program down with SIGPIPE.
void feed(orv_core::UniqueFd fd, std::span<const std::uint8_t> bytes) {
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool raised = false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      raised = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (raised) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> write_private(const std::filesystem::path& base,
                                                                   std::string_view name,
                                                                   std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (base.has_parent_path()) std::filesystem::create_directories(base.parent_path(), ec);
  if (auto e = private_dir(base)) return std::unexpected(e);
  const auto dir = base / folder_name();
  if (auto e = private_dir(dir)) return std::unexpected(e);
  const auto path = dir / std::string(name);
  orv_core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(errno_code(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_code(errno));
    if (n == 0) return std::unexpected(errno_code(EIO));
    done += static_cast<std::size_t>(n);
  }
  return path;
}

void remove_private(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (file.has_parent_path()) std::filesystem::remove(file.parent_path(), ec);  // only when empty
}

std::expected<Spawned, std::error_code> spawn(Launch launch, const std::filesystem::path& base) {
  Spawned out;
  for (auto& file : launch.files) {
    auto written = write_private(base, file.name, file.bytes.span());
    file.bytes.clear();
    if (!written) {
      orv_diag::warn(kTarget, "could not write the viewer's private temp file", {{"error", written.error().message()}});
      remove_all(out.files);
      return std::unexpected(written.error());
    }
    if (file.arg_index < launch.args.size()) launch.args[file.arg_index] = written->string();
    out.files.push_back(std::move(*written));
  }
  std::vector<std::string> argv;
  argv.reserve(launch.args.size() + 1);
  argv.push_back(launch.program.string());
  for (auto& a : launch.args) argv.push_back(std::move(a));
  auto started = orv_core::spawn::spawn_piped(launch.program.string(), argv, launch.stdin_bytes.has_value());
  if (!started) {
    const auto program = launch.program.string();
    orv_diag::warn(kTarget, "external viewer could not start", {{"program", program}, {"error", started.error().text}});
    remove_all(out.files);
    if (launch.stdin_bytes) launch.stdin_bytes->clear();
    return std::unexpected(errno_code(started.error().code));
  }
  {
    const auto program = launch.program.string();
    orv_diag::debug(kTarget, "external viewer started", {{"program", program}, {"pid", started->pid}});
  }
  if (launch.stdin_bytes) {
    feed(std::move(started->stdin_fd), launch.stdin_bytes->span());
    launch.stdin_bytes->clear();
  }
  out.pid = started->pid;
  return out;
}

void watch(Spawned spawned, std::chrono::milliseconds keep, std::function<void()> on_exit) {
  auto files = spawned.files;
  auto fallback = on_exit;
  auto job = [spawned = std::move(spawned), keep, on_exit = std::move(on_exit)] {
    const auto start = std::chrono::steady_clock::now();
    bool removed = spawned.files.empty();
    int status = 0;
    int wait_error = 0;
    for (;;) {
      const pid_t got = waitpid(spawned.pid, &status, WNOHANG);
      if (got == spawned.pid) break;
      if (got < 0 && errno != EINTR) {
        wait_error = errno;
        break;
      }
      if (!removed && std::chrono::steady_clock::now() - start >= keep) {
        remove_all(spawned.files);
        removed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (wait_error == 0) {
      // A viewer ended by a signal has no exit code.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      orv_diag::debug(kTarget, "external viewer ended",
                      {{"code", code}, {"took_ms", static_cast<std::int64_t>(took.count())}});
    } else {
      orv_diag::warn(kTarget, "waiting for the external viewer failed", {{"error", errno_code(wait_error).message()}});
    }
    remove_all(spawned.files);
    if (on_exit) on_exit();
  };
  // The files and the exit step are owned by the job; without a thread they
  // are handled now, and the viewer runs on unwatched.
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    orv_diag::warn(kTarget, "waiting for the external viewer failed", {{"error", e.what()}});
    remove_all(files);
    if (fallback) fallback();
  }
}

namespace cred {

std::expected<void, int> write(std::string_view, std::string_view, const orv_vault::SecretString&) {
  return std::unexpected(ENOTSUP);
}

std::expected<void, int> remove(std::string_view) { return std::unexpected(ENOTSUP); }

}  // namespace cred

}  // namespace orv_vnc::external
