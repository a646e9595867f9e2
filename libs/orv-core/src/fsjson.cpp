#include "orv_core/fsjson.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "orv_core/fd_write.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_core::fsjson {
namespace {

std::atomic<std::uint64_t> g_write_counter{0};

std::error_code last_error() { return error::from_errno(errno); }

// The process id in a temporary's name "<name>.<pid>.<ms>.<counter>.tmp".
std::optional<long> temp_owner(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  long pid = 0;
  for (int field = 0; field < 3; ++field) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    if (field == 2) {
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
      if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    }
    name = name.substr(0, dot);
  }
  if (name.empty()) return std::nullopt;  // no target name before the fields
  return pid;
}

// The system's boot time in seconds since 1970, from /proc/stat.
std::optional<long long> boot_time() {
  auto stat = read_bytes("/proc/stat");
  if (!stat) return std::nullopt;
  const auto at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  long long value = 0;
  const char* first = stat->data() + at + 7;
  const auto [end, ec] = std::from_chars(first, stat->data() + stat->size(), value);
  if (ec != std::errc() || end == first) return std::nullopt;
  return value;
}

// Whether the process `pid` may still be writing a file last changed at
// `written` (seconds since 1970). An ended process that its parent has not
// reaped yet keeps its id, and an id is given out again after a process
// ends, so the id's existence alone does not tell.
bool writer_alive(long pid, long long written) {
  const auto stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    if (std::filesystem::exists("/proc/self/stat")) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;  // no /proc: signals tell
  }
  // "pid (comm) state ppid ...": comm may hold anything, so fields count from its last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  // Field 22, the start time in clock ticks since boot, is the 20th after the state.
  std::size_t pos = close + 2;
  for (int field = 0; field < 19 && pos != std::string::npos; ++field) pos = stat->find(' ', pos + 1);
  if (pos == std::string::npos) return true;
  unsigned long long ticks = 0;
  const char* first = stat->data() + pos + 1;
  const auto [end, ec] = std::from_chars(first, stat->data() + stat->size(), ticks);
  const long hz = ::sysconf(_SC_CLK_TCK);
  const auto boot = boot_time();
  if (ec != std::errc() || end == first || hz <= 0 || !boot) return true;
  // Whole seconds on both sides: a process started within the file's last
  // second may still be its writer.
  const long long started = *boot + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
  return started <= written + 1;
}

unsigned long long now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<unsigned long long>(ms);
}

// Another program's rename would replace a file whose mode has no write bit;
// such a target is meant to stay as it is.
bool is_read_only(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) == 0;
}

// Makes the rename itself durable. The content was flushed before the rename
// and is in place either way, so a failure here does not fail the write.
void sync_folder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// Writes, flushes and closes the new temporary, then renames it over `path`.
std::error_code fill_and_rename(UniqueFd& fd, const std::filesystem::path& path,
                                const std::filesystem::path& temp, std::string_view bytes) {
  if (auto ec = write_all(fd.get(), bytes)) return ec;
  if (::fsync(fd.get()) != 0) return last_error();
  fd.reset();
  if (is_read_only(path)) return std::make_error_code(std::errc::permission_denied);
  if (::rename(temp.c_str(), path.c_str()) != 0) return last_error();
  return {};
}

std::error_code write_via_temp(const std::filesystem::path& path, const std::filesystem::path& temp,
                               std::string_view bytes, mode_t mode) {
  // O_EXCL: a file that already has this name is not ours to overwrite.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return last_error();
  auto ec = fill_and_rename(fd, path, temp, bytes);
  if (ec) ::unlink(temp.c_str());
  return ec;
}

}  // namespace

std::expected<std::string, error::Error> read_bytes(const std::filesystem::path& path) {
  const auto fail = error::io(path);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(fail(last_error()));
  std::string bytes;
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fail(last_error()));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<Json, error::Error> read_json_or(const std::filesystem::path& path, Json fallback) {
  auto bytes = read_bytes(path);
  if (!bytes) {
    if (bytes.error().is_not_found()) return fallback;
    return std::unexpected(std::move(bytes.error()));
  }
  auto value = json::parse(*bytes);
  if (!value) return std::unexpected(error::Error(error::Json{path, std::move(value.error().message)}));
  return std::move(*value);
}

std::expected<void, error::Error> write_json_atomic(const std::filesystem::path& path,
                                                    const Json& value, mode_t mode) {
  return write_bytes_atomic(path, jsjson::to_js_value_string(value), mode);
}

std::expected<void, error::Error> write_bytes_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes, mode_t mode) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(error::Error(error::Io{parent, ec}));
  }

  const auto counter = g_write_counter.fetch_add(1, std::memory_order_relaxed);
  const auto temp = temp_path_for(path, static_cast<long>(::getpid()), now_millis(), counter);
  if (auto ec = write_via_temp(path, temp, bytes, mode)) {
    return std::unexpected(error::Error(error::Io{path, ec}));
  }
  sync_folder(parent);
  return {};
}

std::filesystem::path temp_path_for(const std::filesystem::path& path, long pid,
                                    unsigned long long millis, unsigned long long counter) {
  auto temp = path;
  temp += fmt::format(".{}.{}.{}.tmp", pid, millis, counter);
  return temp;
}

Sweep sweep_temporaries(const std::filesystem::path& dir, Reach reach) {
  namespace fs = std::filesystem;
  Sweep sweep;
  const long self = static_cast<long>(::getpid());
  std::error_code ec;
  // Without follow_directory_symlink a linked folder is listed, not entered.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (reach == Reach::Folder) it.disable_recursion_pending();
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto owner = temp_owner(it->path().filename().native());
    if (!owner || *owner == self || writer_alive(*owner, static_cast<long long>(st.st_mtime))) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) {
      sweep.removed.push_back(it->path());
    } else if (remove_ec) {
      sweep.failed.emplace_back(it->path(), remove_ec);
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) sweep.failed.emplace_back(dir, ec);
  return sweep;
}

}  // namespace orv_core::fsjson
