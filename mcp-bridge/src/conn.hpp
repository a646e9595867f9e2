// The connection to the program's per-user Unix socket: refused unless the
// listening process runs as this user, checked before any byte moves.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "io.hpp"

namespace vmcp::conn {

enum class FailKind { NotRunning, Refused, Failed };
struct ConnectFailure {
  FailKind kind;
  std::string why;
};

class Transport final : public io::Source {
 public:
  explicit Transport(int fd) : fd_(fd) {}
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Waits at most the current time limit.
  std::expected<std::size_t, io::Error> read(char* buf, std::size_t size) override;
  std::expected<void, io::Error> write_all(std::string_view bytes);
  // Ends the connection both ways, waking a reader; once.
  void close();
  void set_time_limit(std::optional<std::chrono::milliseconds> limit);

 private:
  int fd_;
  std::atomic<int> limit_ms_{-1};
  std::atomic<bool> closed_{false};
};

// How long a socket whose queue is full is tried again.
struct Busy {
  int attempts = 20;
  std::chrono::milliseconds wait{500};
};

// A connect waits at most `busy.wait` on a full queue (EAGAIN) and is tried
// `busy.attempts` times; a server that never accepts cannot hang us.
std::expected<std::shared_ptr<Transport>, ConnectFailure> connect(const std::string& endpoint, Busy busy = {});

// Whether the program left the note beside its socket that the
// administrator's policy keeps MCP off ("policy <pid>" in "<endpoint>.off"),
// and that program still runs.
bool off_by_policy(const std::string& endpoint);

}  // namespace vmcp::conn
