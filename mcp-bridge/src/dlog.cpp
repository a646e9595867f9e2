/*
 * Appends time-stamped, filtered lines to a log file shared by the whole process. init opens the
 * file and puts its descriptor in a single mutex-guarded state; until that succeeds, write returns
 * without doing anything. write checks the size before a line goes out, rotates and reopens when
 * the limit is reached, then formats and filters the message under the same lock, so lines from
 * several threads do not mix.
 */
#include "dlog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vmcp::dlog {
namespace fs = std::filesystem;

namespace {

struct State {
  std::mutex mu;
  fs::path path;
  // -1 while no log is open.
  int fd = -1;
};

State& state() {
  static State s;
  return s;
}

int open_log(const fs::path& path) {
  // O_APPEND puts each write at the current end of the file, even when several processes have it
  // open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st{};
  // A file left wider by something else is narrowed when it is ours.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  return fd;
}

fs::path older(const fs::path& path) { return path.parent_path() / "bridge.1.log"; }

}  // namespace

// Takes no lock, since write calls it with the state mutex already held. A file of 5242880 bytes
// is rotated, one of 5242879 stays.
void rotate_if_needed(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) < kMaxSize) return;
  ::unlink(older(path).c_str());
  ::rename(path.c_str(), older(path).c_str());
}

void init(const fs::path& data_dir) {
  const fs::path diag = data_dir / "diag";
  struct stat st{};
  // The folder is not created here; without it logging stays off.
  if (::stat(diag.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const fs::path path = diag / "bridge.log";
  rotate_if_needed(path);
  const int fd = open_log(path);
  if (fd < 0) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.path = path;
  s.fd = fd;
}

std::string stamp(long long ms) {
  // 1500 ms gives 1 s here and .500 below: "1970-01-01 00:00:01.500+00:00".
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string filter(std::string_view msg) {
  static constexpr std::array<std::string_view, 9> kMarkers = {"password=", "password:", "passwd=", "passwd:", "token=",
                                                               "token:",    "secret=",   "secret:", "bearer "};
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto delimiter = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '&' || c == ',';
  };
  std::string out;
  std::size_t i = 0;
  // "Token=abc&x=1" becomes "Token=[omitted]&x=1": the marker keeps its own case, and the value is
  // dropped up to the next delimiter.
  while (i < msg.size()) {
    bool hit = false;
    for (const auto marker : kMarkers) {
      if (msg.size() - i < marker.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < marker.size() && same; ++k) same = lower(msg[i + k]) == marker[k];
      if (!same) continue;
      out.append(msg.substr(i, marker.size()));
      out += "[omitted]";
      i += marker.size();
      while (i < msg.size() && !delimiter(msg[i])) ++i;
      hit = true;
      break;
    }
    if (!hit) out += msg[i++];
  }
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

void write(std::string_view level, std::string_view message) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.fd < 0) return;
  struct stat st{};
  // If another process has already renamed this file, our descriptor still points at the large
  // one: rotate_if_needed then finds a small file at the path and leaves it, and the reopen moves
  // us over. If the reopen fails, the old descriptor stays in use.
  if (::fstat(s.fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kMaxSize) {
    rotate_if_needed(s.path);
    if (const int fd = open_log(s.path); fd >= 0) {
      ::close(s.fd);
      s.fd = fd;
    }
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string line = stamp(now);
  line += ' ';
  line += level;
  line += " [bridge] ";
  line += filter(message);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(s.fd, rest.data(), rest.size());
    // A signal retries and a short write goes on with the rest; other errors drop the remainder
    // without telling the caller.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void info(std::string_view message) { write("INFO ", message); }
void warn(std::string_view message) { write("WARN ", message); }

}  // namespace vmcp::dlog
