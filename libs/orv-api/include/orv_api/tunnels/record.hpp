// One opened tunnel: the fixed facts it was made with, its signals, its
// forwarding counters and the mutable part the front end sees.
//
// Locks: `live` and `listener_mu` are each held for a few field reads or writes,
// never together and never across a wait. The signals are watched cells.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/guarded.hpp"
#include "orv_core/json.hpp"
#include "orv_ssh/forward.hpp"
#include "orv_store/jump.hpp"

namespace orv_api::tunnels {

using Clock = std::chrono::steady_clock;
using orv_store::jump::ForwardRule;

// Below NeedsInput is active.
enum class TunnelState : std::uint8_t { Starting, Listening, Forwarding, Reconnecting, NeedsInput, Error, Stopped };
enum class Origin : std::uint8_t { Auto, User, Temp };
enum class CloseReason : std::uint8_t { User, TabClosed, Policy, AppQuit };

std::string_view state_word(TunnelState state);
std::string_view origin_word(Origin origin);
std::string_view close_word(CloseReason reason);
inline bool is_active(TunnelState state) { return state < TunnelState::NeedsInput; }

struct ErrInfo {
  std::string code;
  std::string message;
  std::uint64_t at = 0;  // ms since the Unix epoch
};

struct Live {
  std::optional<std::uint64_t> opened_at;  // first successful establishment, ms since the epoch
  std::optional<std::string> bound_host;
  std::optional<ErrInfo> error;
  std::optional<std::string> tab_session_id;  // automatic tunnels: the terminal they belong to
  std::optional<std::uint16_t> bound_port;
  CloseReason close_reason = CloseReason::User;
  TunnelState state = TunnelState::Starting;
};

struct Tunnel {
  std::string id;  // "tn-<n>"
  std::string server_id;
  ForwardRule rule;
  std::string window_label;  // receives the questions of its connection attempts
  std::vector<std::string> via;
  std::optional<std::string> rule_id;  // none for a temporary rule
  orv_core::Json server_ref;
  Clock::time_point created;
  Origin origin = Origin::User;

  std::shared_ptr<orv_ssh::forward::Counters> counters = std::make_shared<orv_ssh::forward::Counters>();
  orv_ssh::forward::StopWriter stop{false};
  orv_ssh::forward::ConnectionWriter conn{nullptr};
  orv_ssh::forward::WatchWriter<bool> done{false};  // true once no supervisor runs
  std::atomic<bool> announced{false};               // state events are sent

  Guarded<Live> live;
  std::mutex listener_mu;
  std::shared_ptr<orv_ssh::forward::LocalListener> listener;
  std::shared_ptr<orv_ssh::forward::remote::RemoteTarget> route;  // the latest remote forward's

  std::string_view kind() const { return orv_store::jump::kind_text(rule.kind); }
  // The rule's bind host, or "localhost" for remote and "127.0.0.1" otherwise.
  std::string bind_host() const { return rule.bind_host_or_default(); }
  TunnelState state() { return live.lock()->state; }
  // Sets the stop signal (and so asks the supervisor to end) only while some
  // task still watches it.
  void raise_stop(bool value) {
    if (stop.has_readers()) stop.set(value);
  }
};

// The tunnel object of the front end.
orv_core::Json info_json(Tunnel& tunnel);

}  // namespace orv_api::tunnels
