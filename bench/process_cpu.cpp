/*
 * Reports processor time from two sources: getrusage for this process and its reaped children, and
 * a scan of /proc for other processes. all_processes turns each stat file into a ProcStat, which
 * pids_cpu looks up by pid and sshd_cpu follows from parent to child. Each scan is a fresh
 * snapshot, and nothing is kept between calls.
 */
#include "process_cpu.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double usage_cpu(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct ProcStat {
  pid_t ppid = 0;
  std::string comm;
  double own = 0;     // utime + stime
  double reaped = 0;  // cutime + cstime
};

// A /proc file read to its end: they report a size of zero, so nothing that
// goes by the size reads them. A process that ends meanwhile fails the read
// (ESRCH) and reads as nothing.
std::string read_proc(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Drops what was read before the error, so the caller never parses half a record.
      if (n < 0) out.clear();
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::map<pid_t, ProcStat> all_processes() {
  std::map<pid_t, ProcStat> out;
  // The kernel counts these times in clock ticks; at 100 a second, 250 user and 50 system ticks
  // make 3.0 seconds.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_proc(entry.path() / "stat");
    // The command name may itself hold spaces and parentheses, so it runs from the first '(' to
    // the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::vector<std::string> f;
    std::string item;
    // Starts after ") ", so f[0] is the state and f[1] the parent's pid: "42 (a b) S 7" gives "S"
    // and "7". The extra pass at text.size() stores the last field.
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ') {
        f.push_back(item);
        item.clear();
      } else {
        item.push_back(text[i]);
      }
    }
    if (f.size() < 15) continue;
    ProcStat s;
    s.ppid = std::stoi(f[1]);
    s.comm = text.substr(open + 1, close - open - 1);
    s.own = (std::stod(f[11]) + std::stod(f[12])) / tick;
    s.reaped = (std::stod(f[13]) + std::stod(f[14])) / tick;
    out.emplace(std::stoi(name), std::move(s));
  }
  return out;
}

}  // namespace

double self_cpu() { return usage_cpu(RUSAGE_SELF); }

double children_cpu() { return usage_cpu(RUSAGE_CHILDREN); }

// Scans all of /proc for one pid; for several, one pids_cpu call reads them from a single
// snapshot.
double pid_cpu(pid_t pid) { return pids_cpu({pid}); }

double pids_cpu(const std::vector<pid_t>& pids) {
  const auto procs = all_processes();
  double total = 0;
  for (const pid_t pid : pids) {
    if (const auto it = procs.find(pid); it != procs.end()) total += it->second.own;
  }
  return total;
}

double sshd_cpu() {
  const auto procs = all_processes();
  double total = 0;
  std::vector<std::pair<pid_t, bool>> todo{{::getpid(), false}};  // (process, inside sshd's tree)
  while (!todo.empty()) {
    const auto [pid, inside] = todo.back();
    todo.pop_back();
    for (const auto& [child, cs] : procs) {
      if (cs.ppid != pid) continue;
      // Once below an sshd the flag is passed down, so shells and commands count whatever their
      // name.
      const bool counted = inside || cs.comm == "sshd";
      // Adding `reaped` keeps the time of children that have ended and left /proc. A live child is
      // not yet in its parent's reaped time, so nothing is counted twice.
      if (counted) total += cs.own + cs.reaped;
      todo.emplace_back(child, counted);
    }
  }
  return total;
}

}  // namespace bench
