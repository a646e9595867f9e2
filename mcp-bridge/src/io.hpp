// Byte moving on descriptors: reads that wait at most a set time, writes
// that fail when no byte moves for a minute, and the error text form.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vmcp::io {

enum class ErrKind { TimedOut, Other };
struct Error {
  ErrKind kind = ErrKind::Other;
  std::string text;
};

// The system's message, " (os error ", the code and ")".
std::string os_text(int err);

// A source of bytes; 0 means end of input.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::expected<std::size_t, Error> read(char* buf, std::size_t size) = 0;
};

inline constexpr std::chrono::seconds kStall{60};

// Reads what is there, waiting at most `limit_ms` (negative: no limit).
std::expected<std::size_t, Error> read_fd(int fd, char* buf, std::size_t size, int limit_ms);
// Writes all bytes; fails when `stall` passes without a byte moving.
// Sockets are written without raising SIGPIPE.
std::expected<void, Error> write_all_fd(int fd, std::string_view bytes, bool socket,
                                        std::chrono::milliseconds stall = kStall);

class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, Error> read(char* buf, std::size_t size) override { return read_fd(fd_, buf, size, -1); }

 private:
  int fd_;
};

}  // namespace vmcp::io
