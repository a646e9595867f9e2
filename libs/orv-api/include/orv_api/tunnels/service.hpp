// The tunnel service: the registry of the tunnels that exist while the
// program runs, the channels "tunnels:list", "tunnels:open", "tunnels:close",
// "tunnels:retry" and "tunnels:checkPort", automatic tunnels of terminal
// sessions, one supervisor per running tunnel and the statistics ticker.
//
// Threads: a supervisor logs in, binds and asks the server on a thread of
// its own (the service's task group), each wait ending on the tunnel's stop
// signal or the service's shutdown. Listeners and relays run on the network
// runtime; the ticker runs there too and never blocks. Channel bodies run on
// the request worker that called them.
//
// Lock order: the registry, then one tunnel's `live`. `live`, `listener` and
// `last_stats` are never held together; no lock is held across a wait, an
// event, the audit sink or a store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/policy/tunnels.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_api/tunnels/fail.hpp"
#include "orv_api/tunnels/record.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::tunnels {

inline constexpr std::string_view kStateEvent = "tunnels:state";
inline constexpr std::string_view kStatsEvent = "tunnels:stats";

// The argument of "tunnels:open".
struct OpenRequest {
  std::string server_id;
  std::optional<std::string> rule_id;
  std::optional<ForwardRule> rule;  // a temporary rule, not yet checked

  // An object (unknown keys ignored, no key twice) or [serverId, ruleId,
  // rule]; nothing for anything else.
  static std::optional<OpenRequest> read(const orv_core::Json& value);
};

// The outcome of a tunnel's first establishment, sent once by its supervisor
// to the request that waits for it.
class FirstOutcome {
 public:
  enum class Wake : std::uint8_t { Answered, Dropped, TimedOut };
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    bool dropped = false;
    std::optional<Fail> fail;
  };

  // Sending side; dropping it unanswered wakes the receiver as Dropped.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = delete;
    Sender(const Sender&) = delete;
    ~Sender();
    void send(std::optional<Fail> fail);

   private:
    std::shared_ptr<State> s_;
  };

  FirstOutcome() : s_(std::make_shared<State>()) {}
  Sender sender() const { return Sender(s_); }
  // Answered with the failure (none: success), or why no answer came.
  std::pair<Wake, std::optional<Fail>> wait_for(std::chrono::nanoseconds limit) const;

 private:
  std::shared_ptr<State> s_;
};

struct ServiceOptions {
  std::shared_ptr<const policy::TunnelRules> policy;  // none: no administrator policy
  // The back-off wait; false when stopped first. Tests replace the clock.
  std::function<bool(std::stop_token, std::chrono::seconds)> backoff_wait;
  std::chrono::nanoseconds tick_period = std::chrono::seconds(1);
  std::chrono::nanoseconds open_timeout = std::chrono::seconds(300);
  orv_ssh::forward::Limits limits{};
};

// Waits 1, 2, 5, 10, 30, then 60 s before successive attempts.
std::chrono::seconds backoff_delay(std::uint32_t attempt);

// Whether the wall clock moved ahead of the monotonic clock by more than
// 30 s since the last tick, as after a resume from sleep.
bool clock_jumped(std::chrono::nanoseconds monotonic_elapsed, std::chrono::nanoseconds wall_elapsed);

// The shared state of the service; tasks hold it, the tab hook and the
// ticker hold it weakly.
class Inner : public std::enable_shared_from_this<Inner> {
 public:
  Inner(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh, ServiceOptions options);
  ~Inner();
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  // ---- Channels (tunnels_service.cpp) ----
  orv_core::Json list();
  orv_core::Json open(std::string_view window, const OpenRequest& request);
  void close(std::string_view id);
  void retry(std::string_view id);
  void on_tab(const ssh::TabEvent& event);
  // Bounded by 2.5 s; tunnels still running then end on their own.
  void close_all();
  // close_all, then every task is stopped and joined.
  void shutdown();

  // ---- Admission and creation (tunnels_admit.cpp) ----
  std::optional<orv_store::servers::ServerEntry> server(std::string_view id) const;
  std::shared_ptr<Tunnel> find_rule(std::string_view server_id, std::string_view rule_id);
  std::optional<Fail> admit(const orv_store::servers::ServerEntry& entry, const ForwardRule& rule, Origin origin,
                            std::optional<std::string_view> exclude);
  std::shared_ptr<Tunnel> make(const orv_store::servers::ServerEntry& entry, const ForwardRule& rule,
                               std::optional<std::string> rule_id, Origin origin, std::string window,
                               std::optional<std::string> tab_session, bool announced);
  std::pair<std::shared_ptr<Tunnel>, std::optional<FirstOutcome>> create(
      const orv_store::servers::ServerEntry& entry, const ForwardRule& rule, std::optional<std::string> rule_id,
      Origin origin, std::string window, std::optional<std::string> tab_session, bool wait);
  void auto_open(std::string_view server_id, std::string_view session_id, std::string_view window);
  std::size_t active_count(std::optional<std::string_view> exclude);
  void insert(const std::shared_ptr<Tunnel>& tunnel);
  void remove(std::string_view id);

  // ---- Events and audit (tunnels_record.cpp) ----
  void emit_state(Tunnel& tunnel);
  void set_state(Tunnel& tunnel, TunnelState state);
  void set_error(Tunnel& tunnel, TunnelState state, std::string code, std::string message);
  void audit(bool warn, std::string_view event, Tunnel& tunnel, orv_core::Json extra = orv_core::Json::object());
  policy::TunnelsPolicy policy() const { return options_.policy ? options_.policy->tunnels_rules() : policy::TunnelsPolicy{}; }

  // ---- Establishment (tunnels_establish.cpp) ----
  std::expected<jump::JumpLease, Fail> establish(const std::shared_ptr<Tunnel>& tunnel, bool again,
                                                 std::stop_token stop);

  // ---- Supervision (tunnels_supervise.cpp) ----
  void spawn_supervisor(std::shared_ptr<Tunnel> tunnel, std::optional<FirstOutcome::Sender> reply);
  void stop_listening(Tunnel& tunnel);
  void shutdown_tunnel(Tunnel& tunnel, const std::shared_ptr<orv_ssh::session::SshConnection>& conn);
  void finish(const std::shared_ptr<Tunnel>& tunnel);
  void forget(const std::shared_ptr<Tunnel>& tunnel);
  void tick(bool probe);
  // Every tick period, until the service is gone.
  static void start_ticker(const std::shared_ptr<Inner>& self);

  std::shared_ptr<Tunnel> tunnel(std::string_view id);
  std::vector<std::shared_ptr<Tunnel>> all();

  const std::shared_ptr<Core> core;
  const std::shared_ptr<ssh::SshService> ssh;

 private:
  void supervise(std::stop_token group, std::shared_ptr<Tunnel> tunnel, std::optional<FirstOutcome::Sender> reply);
  void resume_probe(std::shared_ptr<orv_ssh::session::SshConnection> conn);

  ServiceOptions options_;
  std::mutex registry_mu_;
  std::map<std::string, std::shared_ptr<Tunnel>, std::less<>> tunnels_;
  std::atomic<std::uint64_t> next_id_{1};
  std::mutex stats_mu_;
  std::map<std::string, orv_ssh::forward::Counters::Snapshot, std::less<>> last_stats_;
  ssh::TaskGroup tasks_;
};

// The API service; a handle on the state.
class TunnelService {
 public:
  // Installs the tab hook on `ssh` and starts the ticker.
  TunnelService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh, ServiceOptions options = {});
  TunnelService(const TunnelService&) = delete;
  TunnelService& operator=(const TunnelService&) = delete;
  ~TunnelService();

  // Nothing for a channel this service does not claim.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);
  void close_all() { inner_->close_all(); }
  void shutdown() { inner_->shutdown(); }

  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace orv_api::tunnels
