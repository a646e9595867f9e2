// A running serial session: the handle the service keeps for one serial tab.
// `Port::start` starts two threads: "serial-session" opens the port, reads
// it, watches that it is still there and reconnects by the configured mode;
// "serial-writer" sends queued bytes with optional character and line
// pacing. Everything seen on the port reaches the service through its
// `Sink`, always from the session thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_serial/config.hpp"
#include "orv_serial/error.hpp"
#include "orv_serial/link.hpp"
#include "orv_serial/ports.hpp"

namespace orv_serial::session {

struct EngineOptions {
  // onReplug: wait between looks for the device; period of the presence watch.
  std::chrono::milliseconds poll_interval{1000};
  // always: wait between open attempts.
  std::chrono::milliseconds retry_interval{2000};
  // Bounds how long the session thread takes to notice a close.
  std::chrono::milliseconds read_timeout{100};
  // Failed opens after a loss before the session gives up.
  std::uint32_t max_attempts = 30;
};

using PortLister = std::function<std::expected<std::vector<ports::PortInfo>, std::error_code>()>;
PortLister system_lister();

struct Opening {};
struct Opened {
  bool reopened = false;  // the port had been lost before
  std::string summary;
  std::string path;  // the path actually opened
};
struct Waiting {
  bool unplugged = false;  // an open port has been lost
  std::optional<orv_core::Json> error;
};
// The session ended by itself; sent at most once, last.
struct Closed {
  bool by_error = false;
  std::optional<orv_core::Json> error;
};
using Lifecycle = std::variant<Opening, Opened, Waiting, Closed>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void lifecycle(const Lifecycle& event) = 0;
  // Never empty; in the order read.
  virtual void data(std::span<const char> bytes) = 0;
  // Called before every read; may block while the consumer is full, and
  // must wake when the consumer closes (Port::close waits for this thread).
  // False stops reading for good.
  virtual bool wait_readable() = 0;
};

struct Shared;

class Port {
 public:
  // Opening happens later, on the session thread. `opener` is the device
  // behind the links (link::open unless a test puts a fake there).
  static std::unique_ptr<Port> start(config::SessionConfig config, PortLister lister,
                                     std::shared_ptr<Sink> sink, EngineOptions options,
                                     link::Opener opener = link::open);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Never blocks; bytes queued while the port is not open are lost.
  void write(std::string bytes);
  // Idempotent. From inside a Sink call it returns without waiting.
  void close();
  // The (DTR, RTS) now set; RTS is left to the driver under RTS/CTS.
  std::expected<std::pair<bool, bool>, std::string> set_lines(std::optional<bool> dtr,
                                                             std::optional<bool> rts);
  // The length used: `ms`, else the configured break length.
  std::expected<std::uint32_t, std::string> send_break(std::optional<std::uint32_t> ms);
  // Applies a patch (never the port or the USB identity); line settings go to
  // an open device first, and a refusal changes nothing. The new summary.
  std::expected<std::string, SerialError> reconfigure(const orv_core::Json& patch);

  std::pair<bool, bool> lines() const;
  config::SessionConfig config() const;
  bool is_open() const;
  std::uint64_t rx_bytes() const;
  std::uint64_t tx_bytes() const;

 private:
  struct Threads;
  Port(std::shared_ptr<Shared> shared, std::unique_ptr<Threads> threads);
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Threads> threads_;
};

// The connection test: opens and closes at once, reading nothing and leaving
// DTR and RTS alone. The summary of the settings, or why it failed.
std::expected<std::string, SerialError> probe(const config::SessionConfig& config,
                                              const link::Opener& opener = link::open);

}  // namespace orv_serial::session
