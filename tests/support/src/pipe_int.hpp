// One int that another process sends whole over a pipe: the keeper's report
// of the program it started, and the program's word on a failed exec.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace test_support {

// The int read from `fd`, or none when the pipe closed first; `fd` is closed
// either way.
inline std::optional<int> take_int(int fd) {
  int value = 0;
  ssize_t got;
  do {
    got = ::read(fd, &value, sizeof value);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got != sizeof value) return std::nullopt;
  return value;
}

}  // namespace test_support
