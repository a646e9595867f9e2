// The collector of one monitored SSH connection: detects the server's system
// once, runs the fast script every interval and the disk script every disk
// interval over the connection's exec channel, and hands samples to its
// owner. Commands block (the runner waits on the server), so each collector
// runs on a thread of its own ("orv-mon"), never on a network worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orv_monitor/calc.hpp"
#include "orv_monitor/types.hpp"

namespace orv_monitor::collector {

using Ms = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

struct RunError {
  enum class Kind : std::uint8_t {
    Refused,  // exec channels refused on this connection, or a Windows host
    Timeout,
    Failed,  // `message` holds the SSH core's text
  };
  Kind kind = Kind::Failed;
  std::string message;

  bool operator==(const RunError&) const = default;
};

enum class Blocked : std::uint8_t { Windows, Refused };
enum class StopReason : std::uint8_t { Closed, Refused, Unsupported };

// "closed", "refused" or "unsupported".
std::string_view reason_word(StopReason reason);

// Where commands go; SshRunner is the real one.
class Runner {
 public:
  virtual ~Runner() = default;
  // Blocks until the output arrives, the time-out passes or the command fails.
  virtual std::expected<std::string, RunError> run(std::string_view command, Ms timeout) = 0;
  virtual std::optional<Blocked> blocked() = 0;
  virtual bool is_closed() = 0;
};

// Asked once per turn.
struct CollectorSettings {
  std::optional<std::string> off_message;  // rendered reason when monitoring is off
  std::chrono::seconds interval{5};
  std::chrono::seconds disk_interval{30};
};

// The one-permit notification that ends a pause early, and the collector's
// cancellation. Shared between the owner and the collector.
class Wake {
 public:
  // Ends the current pause, or the next one when none is running.
  void notify();
  // Ends the current and every later pause; nothing is emitted afterwards.
  void cancel();
  bool cancelled() const;
  // Takes the stored permit, if any, without waiting.
  bool take_permit();
  // Waits up to `limit` of real time; returns early on a permit or cancel.
  void wait_for(Ms limit);

  // Runs `emit` unless cancelled; cancel() waits for a running one, so once
  // cancel() has returned nothing more reaches the owner. Recursive, so a
  // callback may itself cancel; it must not wait for a thread that is
  // calling cancel().
  template <class F>
  void gate(F&& emit) {
    std::lock_guard lock(gate_mu_);
    if (!cancelled()) emit();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
  bool cancelled_ = false;
  std::recursive_mutex gate_mu_;
};

// Time as the collector sees it; tests drive a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ms() = 0;  // wall clock, ms since 1970 (0 before)
  virtual SteadyTime steady() = 0;
  // Returns once `limit` has passed, at a permit of `wake`, or at cancel.
  virtual void pause(Ms limit, Wake& wake) = 0;
};

// The system clocks; pauses wait on the wake's condition variable.
std::shared_ptr<Clock> system_clock();

struct Callbacks {
  std::function<CollectorSettings()> settings;
  std::function<void(types::ResourceSample)> on_sample;
  std::function<void(const types::OsSummary&)> on_os;  // once, for a Linux server
};

inline constexpr std::size_t kOutputLimit = 262144;
inline constexpr std::size_t kMaxProbes = 8;
inline constexpr std::chrono::seconds kQuarantine{300};
inline constexpr char kProbeCommand[] =
    "env LC_ALL=C sh -c 'uname -srm; head -n 5 /etc/os-release 2>/dev/null'";

// "linux", "darwin", "freebsd" (also OpenBSD and NetBSD) or "unknown" by the
// exact kernel name; empty texts become absent.
types::OsSummary os_summary(std::string_view kernel_name, std::string_view display_name,
                            std::string_view kernel_release);
std::optional<types::OsSummary> parse_os(std::string_view probe_output);

class Collector {
 public:
  Collector(std::string connection_id, std::shared_ptr<Runner> runner, Callbacks callbacks,
            std::shared_ptr<Wake> wake, std::shared_ptr<Clock> clock = system_clock());

  // The collector's whole life. None when it was cancelled; then nothing
  // more has been emitted.
  std::optional<StopReason> run_loop();

 private:
  struct State {
    calc::Calc calc;
    std::optional<std::uint64_t> last_ok_at;
    std::optional<calc::Fast> fast;
    std::string last_error;
    std::optional<types::OsSummary> os;
    std::optional<std::vector<types::FsUsage>> filesystems;
    std::optional<SteadyTime> last_disk_at;
    std::map<std::string, SteadyTime, std::less<>> stale_mounts;
    std::uint64_t interval_sec = 5;
    std::uint32_t failures = 0;
  };
  struct Transient {
    std::string message;
  };
  struct Fatal {
    std::string message;
    StopReason reason;
  };
  struct Success {};
  using Outcome = std::variant<Success, Transient, Fatal>;

  std::expected<std::string, RunError> run(std::string_view script, Ms timeout);
  Outcome round(State& state, const CollectorSettings& settings);
  std::expected<std::vector<types::FsUsage>, RunError> disks(State& state);
  std::expected<void, RunError> check_mount(State& state, types::FsUsage& fs, std::size_t& probes);
  static Outcome fail(const RunError& error);
  types::ResourceSample sample(const State& state, types::Status status,
                               std::optional<std::string> error);
  void emit(const State& state, types::Status status, std::optional<std::string> error = {});

  std::string connection_id_;
  std::shared_ptr<Runner> runner_;
  Callbacks callbacks_;
  std::shared_ptr<Wake> wake_;
  std::shared_ptr<Clock> clock_;
};

// Runs one collector on its own "orv-mon" thread. `on_stop` gets the reason
// when the loop ends by itself, never after cancel().
class CollectorThread {
 public:
  CollectorThread(std::unique_ptr<Collector> collector, std::shared_ptr<Wake> wake,
                  std::function<void(StopReason)> on_stop);
  ~CollectorThread();  // cancels and joins
  CollectorThread(const CollectorThread&) = delete;
  CollectorThread& operator=(const CollectorThread&) = delete;

  // Takes effect at once for emissions; a command in flight ends within its
  // time-out and its result is dropped.
  void cancel();
  // Whether the loop has returned.
  bool finished() const;

 private:
  std::shared_ptr<Wake> wake_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::thread thread_;
};

}  // namespace orv_monitor::collector
