// Connections to a syslog receiver over UDP, TCP or TLS. All socket work is
// non-blocking and waits in short slices, so a stop request ends it soon.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_log/secret.hpp"
#include "orv_syslog/config.hpp"

namespace orv_syslog::transport {

class Connection {
 public:
  virtual ~Connection() = default;
  // Sends one message (framed for stream transports); the error is the
  // reason in the interface language.
  virtual std::expected<void, std::string> send(std::string_view message) = 0;
  // False when the receiver has closed a stream connection.
  virtual bool alive() = 0;
};

struct ConnectOptions {
  std::chrono::milliseconds timeout{5000};
  const std::atomic<bool>* stop = nullptr;  // ends waiting early when set
};

std::expected<std::unique_ptr<Connection>, std::string> connect(
    const SyslogConfig& config, const std::optional<orv_log::secret::WipedBytes>& key_passphrase,
    const ConnectOptions& options);

}  // namespace orv_syslog::transport
