#include "mend.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "orv_core/unique_fd.hpp"
#include "orv_rec/cast.hpp"

namespace orv_rec::mend {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The offset of the last line feed before `end`, or -1; reads backwards in
// blocks, since one event line can be many megabytes long.
std::expected<std::int64_t, std::error_code> last_line_feed(int fd, std::uint64_t end) {
  constexpr std::uint64_t kBlock = 65536;
  std::string block;
  while (end > 0) {
    const std::uint64_t from = end > kBlock ? end - kBlock : 0;
    block.resize(static_cast<std::size_t>(end - from));
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (static_cast<std::size_t>(n) != block.size()) return std::unexpected(std::error_code(EIO, std::system_category()));
    if (const auto nl = block.rfind('\n'); nl != std::string::npos) return static_cast<std::int64_t>(from + nl);
    end = from;
  }
  return -1;
}

// The time of the event line starting at `start`; 0 for the header or a line
// that is no event.
double event_time_at(int fd, std::uint64_t start) {
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(start));
  if (n < 2 || buf[0] != '[') return 0;
  double t = 0;
  const auto [end, ec] = std::from_chars(buf + 1, buf + n, t);
  if (ec != std::errc() || end == buf + n || *end != ',' || !std::isfinite(t) || t < 0) return 0;
  return t;
}

}  // namespace

std::expected<bool, std::error_code> half_line_end(const std::filesystem::path& path) {
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  // Two listings at once must not mend the same file twice.
  if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  char back = 0;
  if (::pread(fd.get(), &back, 1, static_cast<off_t>(size - 1)) != 1) return std::unexpected(last_error());
  if (back == '\n') return false;

  const auto nl = last_line_feed(fd.get(), size - 1);
  if (!nl) return std::unexpected(nl.error());
  if (*nl < 0) return false;
  const auto whole = static_cast<std::uint64_t>(*nl) + 1;
  const auto prev = last_line_feed(fd.get(), whole - 1);
  if (!prev) return std::unexpected(prev.error());
  const double t = event_time_at(fd.get(), static_cast<std::uint64_t>(*prev + 1));

  // First back to whole lines, then the marker in one write; a marker that
  // does not go in whole is taken off again.
  if (::ftruncate(fd.get(), static_cast<off_t>(whole)) != 0) return std::unexpected(last_error());
  const std::string marker = cast::event_line(t, 'm', cast::kCutMarker);
  const ssize_t wrote = ::pwrite(fd.get(), marker.data(), marker.size(), static_cast<off_t>(whole));
  std::error_code failed;
  if (wrote != static_cast<ssize_t>(marker.size())) {
    failed = wrote < 0 ? last_error() : std::error_code(ENOSPC, std::system_category());
    (void)::ftruncate(fd.get(), static_cast<off_t>(whole));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(fd.get(), times);
  if (failed) return std::unexpected(failed);
  return true;
}

}  // namespace orv_rec::mend
