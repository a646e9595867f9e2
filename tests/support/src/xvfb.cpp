#include "test_support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

namespace test_support {

namespace {

// Xvfb writes its display number and a newline here once it accepts clients.
constexpr int kDisplayFd = 3;
constexpr auto kStartLimit = std::chrono::seconds(30);

// The line on `fd` up to its newline, or what came before the deadline or
// the end of the pipe.
std::string read_line(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[32];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.append(buf, static_cast<std::size_t>(got));
  }
  return line;
}

}  // namespace

bool Xvfb::start(int width, int height, const std::filesystem::path* log) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  Launch launch;
  launch.argv = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
  launch.log = log;
  launch.fds = {{kDisplayFd, ends[1]}};
  server_ = Process(launch);
  ::close(ends[1]);
  const std::string line = server_.running() ? read_line(ends[0]) : std::string();
  ::close(ends[0]);
  std::string number;
  for (const char c : line) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    number.push_back(c);
  }
  if (number.empty() || line.find('\n') == std::string::npos) {
    server_.stop();
    return false;
  }
  display_ = ":" + number;
  return true;
}

}  // namespace test_support
