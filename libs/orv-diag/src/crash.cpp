/*
 * Composes crash reports as plain text and stores them under names that are not yet taken.
 * report_text and base_name only build strings, while write_report does the disk work and returns
 * the file name it got. A separate marker file holds a run id and a report name on two lines;
 * write_marker writes it and marker_run_id reads back only the first line, so the two must agree
 * on that layout.
 */
#include "orv_diag/crash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"

namespace orv_diag::crash {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write() may accept only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates `path` as a new file holding `text`, on disk when this returns true.
bool write_new_file(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL makes an existing name fail here, which is what lets write_report move on to its next
  // candidate without overwriting an older report.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // close() stands first so that the descriptor is released even when writing or syncing failed.
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string report_text(const Report& r) {
  std::string out = "Varnhelm crash report\n";
  out += fmt::format("time: {}\n", core::timestamp(r.time));
  out += fmt::format("version: {}\n", r.version);
  out += fmt::format("build: {} {} {}\n", r.build.commit, r.build.time, r.build.channel);
  out += fmt::format("os: {} {}\n", target_os(), target_arch());
  if (r.helper) out += fmt::format("process: {}\n", *r.helper);
  out += fmt::format("thread: {}\n", r.thread);
  out += fmt::format("location: {}\n", r.location);
  out += fmt::format("message: {}\n", r.message);
  out += "\nbacktrace:\n";
  out += r.backtrace;
  out += '\n';
  return out;
}

std::string base_name(const core::LocalTime& time, const std::optional<std::string>& helper) {
  using namespace std::chrono;
  // Adding the offset lets UTC calendar arithmetic give local fields: unix_ms 0 with an offset of
  // 3600 s yields "crash-19700101-010000".
  const sys_time<milliseconds> local{milliseconds{time.unix_ms + std::int64_t{time.utc_offset_s} * 1000}};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(local - day)};
  std::string out = fmt::format("crash-{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (helper) out += "-" + *helper;
  return out;
}

// Tries "base.txt", then "base-1.txt", "base-2.txt" and so on up to kMaxNameSuffix. An empty
// result means that no attempt succeeded.
std::string write_report(const std::filesystem::path& dir, std::string_view base,
                         std::string_view text) {
  for (int n = 0; n <= kMaxNameSuffix; ++n) {
    std::string name = n == 0 ? fmt::format("{}.txt", base) : fmt::format("{}-{}.txt", base, n);
    if (write_new_file(dir / name, text)) return name;
  }
  return {};
}

void write_marker(const std::filesystem::path& dir, std::string_view run_id,
                  std::string_view report_name) {
  (void)orv_core::fsjson::write_bytes_atomic(dir / std::string(kMarkerFile),
                                             fmt::format("{}\n{}\n", run_id, report_name),
                                             orv_core::fsjson::kPrivate);
}

// A missing or unreadable marker, or one that is not UTF-8, gives nullopt, whereas an empty file
// gives an empty id. Without a line feed the whole text counts as the first line.
std::optional<std::string> marker_run_id(const std::filesystem::path& dir) {
  const auto text = orv_core::fsjson::read_bytes(dir / std::string(kMarkerFile));
  if (!text || !orv_core::utf8::is_valid(*text)) return std::nullopt;
  std::string_view first(*text);
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(first);
}

}  // namespace orv_diag::crash
