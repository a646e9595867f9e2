// The syslog forwarder: an audit listener that sends every written audit
// event to the configured syslog receiver as an RFC 5424 message (see
// message.hpp) over UDP, TCP or TLS.
//
// `on_event` only formats and queues; one sender thread connects, sends in
// order and reconnects with a growing pause (0.5 s doubling to 30 s) after a
// failure. The queue holds at most `queue_limit` messages; beyond that the
// oldest are dropped. Each delivery failure is offered to the failure
// callback at most once per `notice_interval` (60 s by default, measured on
// the monotonic clock; the first failure always), so that its handler (the
// write-error notice and the "syslog.error" audit event, which itself comes
// back here) can't flood anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/audit.hpp"
#include "orv_log/secret.hpp"
#include "orv_syslog/config.hpp"
#include "orv_syslog/result.hpp"

namespace orv_syslog::forwarder {

struct DeliveryFailure {
  std::string reason;   // in the interface language
  std::string target;   // SyslogConfig::target()
  std::int64_t at = 0;  // wall-clock milliseconds since the Unix epoch

  // The "logs:writeError" notice: {"source": "syslog", "dir", "message", "at"}.
  orv_core::Json notice() const;
};

struct ForwarderOptions {
  std::size_t queue_limit = 10000;
  std::chrono::milliseconds notice_interval{60000};
  std::chrono::milliseconds backoff_min{500};
  std::chrono::milliseconds backoff_max{30000};
  std::chrono::milliseconds connect_timeout{5000};
};

class Forwarder final : public orv_core::audit::AuditListener {
 public:
  // Idle until configured. `host_name` goes into every message (nothing:
  // "-"); `passphrase_file` holds the sealed client key passphrase.
  Forwarder(std::optional<std::string> host_name, std::filesystem::path passphrase_file,
            std::shared_ptr<const orv_log::secret::Sealer> sealer, ForwarderOptions options = {});
  ~Forwarder() override;

  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Takes a new target; an inactive one (disabled or no host) leaves the
  // forwarder idle and drops what is queued. A changed target reconnects.
  void configure(const SyslogConfig& config);

  void on_event(const orv_core::Json& event, std::string_view line) override;

  void set_failure_callback(std::function<void(const DeliveryFailure&)> callback);

  // Seals and stores the client key passphrase (empty: removes it) and
  // reconnects with it.
  std::expected<void, std::string> set_passphrase(std::string_view passphrase);

  // Waits, checking every 20 ms, until the queue is empty or `limit` passed.
  void close(std::chrono::nanoseconds limit);

  // Connects to `config`'s target apart from the running connection, sends
  // one "syslog.test" message and, over TCP and TLS, watches 0.3 s for the
  // receiver hanging up. Blocks for at most the connect timeout and that.
  TestResult test(const SyslogConfig& config) const;

  // Messages waiting or being sent.
  std::size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv_syslog::forwarder
