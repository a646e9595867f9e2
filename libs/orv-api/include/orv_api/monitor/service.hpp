// The server monitor's channels: "monitor:subscribe", "monitor:unsubscribe"
// and "monitor:refresh". One collector runs for every SSH connection that a
// terminal session or a file browser holds and at least one view watches;
// its samples go to every window as "monitor:sample". When the last watcher
// leaves, the collector stops after a delay unless somebody subscribes again.
// The monitor never opens a connection of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/monitor/effective.hpp"
#include "orv_monitor/collector.hpp"
#include "orv_store/servers.hpp"

namespace orv_api {
class Core;
}
namespace orv_api::ssh {
class SshService;
}
namespace orv_api::sftp {
class SftpService;
}

namespace orv_api::monitor {

// A connection that a subscriber's id leads to.
struct Target {
  std::shared_ptr<void> connection;  // its identity; kept alive while monitored
  std::shared_ptr<orv_monitor::collector::Runner> runner;
  orv_store::servers::ServerEntry entry;
};
using Finder = std::function<std::optional<Target>(std::string_view connection_id)>;

// A live terminal session of that id, else a file-browser connection over
// SSH; none for other ids.
Finder session_connections(std::shared_ptr<ssh::SshService> ssh, std::shared_ptr<sftp::SftpService> sftp);

struct Options {
  std::chrono::nanoseconds stop_delay = std::chrono::seconds(30);
  // None: no administrator policy.
  std::function<MonitorRules()> rules;
  // The collectors' clock, also timing the refresh limit.
  std::shared_ptr<orv_monitor::collector::Clock> clock = orv_monitor::collector::system_clock();
};

class MonitorService : public std::enable_shared_from_this<MonitorService> {
 public:
  static constexpr std::chrono::seconds kRefreshGap{5};

  // Must be owned by a shared_ptr: its collectors and delayed stops hold it
  // weakly.
  MonitorService(std::shared_ptr<Core> core, Finder find, Options options = {});
  MonitorService(const MonitorService&) = delete;
  MonitorService& operator=(const MonitorService&) = delete;
  // Cancels and joins every collector.
  ~MonitorService();

  // Nothing for a channel this service does not claim.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // The effective settings of a catalogue server now.
  orv_monitor::collector::CollectorSettings settings_of(std::string_view server_id) const;

  // Cancels every collector at once (nothing is emitted or audited after);
  // call before the connections close.
  void cancel_all();
  // Waits for the cancelled collectors' threads; a command in flight ends
  // within its time-out, at once when its connection has closed.
  void join_all();

 private:
  struct Entry;

  Json subscribe(std::string_view connection_id);
  void unsubscribe(std::string_view connection_id);
  void refresh(std::string_view connection_id);
  void start_collector(const std::shared_ptr<Entry>& entry);
  void schedule_stop(const std::shared_ptr<Entry>& entry);
  void stop_if_idle(const std::shared_ptr<Entry>& entry, std::uint64_t generation);
  void collector_ended(const std::shared_ptr<Entry>& entry, orv_monitor::collector::StopReason reason);
  orv_monitor::collector::CollectorSettings provide_settings(Entry& entry);
  void retire(std::unique_ptr<orv_monitor::collector::CollectorThread> thread);

  std::shared_ptr<Core> core_;
  Finder find_;
  Options options_;
  std::atomic<std::uint64_t> next_id_{1};

  std::mutex table_mu_;
  std::map<const void*, std::shared_ptr<Entry>> by_key_;
  std::map<std::string, const void*, std::less<>> by_conn_;

  // Collectors that were cancelled or ended, until their threads are joined.
  std::mutex retired_mu_;
  std::vector<std::unique_ptr<orv_monitor::collector::CollectorThread>> retired_;
};

}  // namespace orv_api::monitor
