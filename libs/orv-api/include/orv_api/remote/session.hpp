// One remote-desktop session and the state every part of the remote service
// shares: the session record, its generation rule, the viewer flow, driver
// tasks and the seam through which the service starts a driver for each
// generation.
//
// Locks, always in this order when held together: the core's catalogue lock,
// the registry lock, one session's lock. The known-hosts lock is taken alone.
// No lock is held across a wait; audit writes, events, task starts and aborts
// happen after the session lock is released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "orv_api/error.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vnc/bridge.hpp"
#include "orv_vnc/error.hpp"
#include "orv_vnc/io.hpp"
#include "orv_vnc/negotiate.hpp"

namespace orv_api {
class Core;
}
namespace orv_api::ssh {
class SshService;
}

namespace orv_api::remote {

using orv_core::Json;
using orv_store::servers::ServerEntry;
using Clock = std::chrono::steady_clock;

enum class State : std::uint8_t {
  Connecting,
  Tunnel,
  Security,
  Authenticating,
  Connected,
  Reconnecting,
  Failed,
  Closed,
};
std::string_view state_name(State state);

// Viewer credit of one generation's stream.
inline constexpr std::uint64_t kWindow = 4'194'303;  // most unacknowledged bytes still sendable
inline constexpr std::chrono::milliseconds kCreditSlice{200};
inline constexpr std::size_t kChunk = 65'536;

class Flow {
 public:
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> acked{0};

  // sent - acked, 0 when acked ran ahead of a stale read of sent.
  std::uint64_t in_flight() const;
  bool has_credit() const { return in_flight() <= kWindow; }
  // acked := min(sent, acked + n), saturating; then wakes every waiter.
  void ack(std::uint64_t n);
  // Waits for a wake-up or `slice`, whichever comes first.
  asio::awaitable<void> wait(std::chrono::nanoseconds slice = kCreditSlice);
  void wake();

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<asio::steady_timer>> waiters_;
};

// Bytes to the server and to the viewer in one generation.
using Traffic = orv_vnc::bridge::Counters;

// The page's byte channel: one chunk per call; false once the viewer is gone.
using ViewerSink = std::function<bool(std::string_view bytes)>;

// A task on the network runtime that can be aborted and awaited.
class Task : public std::enable_shared_from_this<Task> {
 public:
  // Runs `body` on its own strand of `executor`.
  static std::shared_ptr<Task> spawn(asio::any_io_executor executor,
                                     std::function<asio::awaitable<void>()> body);

  // Asks the task to stop at its next wait; returns at once.
  void abort();
  bool done() const;
  // Completes once the task has ended (at once when it has).
  asio::awaitable<void> join();

  struct Impl;
  explicit Task(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
  std::atomic<bool> aborted_{false};
};

// What becomes of viewer input handed to a live RDP session.
enum class InputOutcome : std::uint8_t { Queued, Undecodable, Closed };

// The live side of a running RDP generation, made by the RDP driver.
class RdpLive {
 public:
  virtual ~RdpLive() = default;
  // Unbinds the viewer and aborts the session task; signals only.
  virtual void stop() = 0;
  // Frames go to `sink` under `flow`'s credit from now on; the previous
  // viewer receives nothing more.
  virtual void bind(ViewerSink sink, std::shared_ptr<Flow> flow) = 0;
  // Cuts the viewer; the connection keeps running.
  virtual void unbind() = 0;
  // Aborts the frame-pump task.
  virtual void abort_pump() = 0;
  // Decodes one block of viewer input and queues it for the session.
  virtual InputOutcome send_input(std::string_view bytes) = 0;
};

struct DesktopRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t scale = 100;
  friend bool operator==(const DesktopRequest&, const DesktopRequest&) = default;
};

// The mutable state of a session, under RSession::mu.
struct St {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> security;
  std::optional<std::string> owner;
  std::optional<std::string> orphan_of;
  std::optional<orv_vault::SecretString> password;
  std::optional<std::vector<std::uint8_t>> carry_chunk;
  Clock::time_point generation_started{};
  std::optional<Clock::time_point> move_deadline;
  std::optional<Clock::time_point> connected_since;
  std::optional<DesktopRequest> desktop_request;
  State state = State::Connecting;
  std::shared_ptr<Flow> flow = std::make_shared<Flow>();
  std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>();
  std::uint64_t generation = 0;
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  std::shared_ptr<Task> task;
  std::uint64_t stream_epoch = 0;
  std::shared_ptr<RdpLive> rdp;
  std::optional<std::string> notice;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> desktop;
  bool relink = false;
  bool closing = false;
  std::optional<bool> encrypted;
  std::optional<bool> nla;
  std::optional<bool> unicode_input;
  std::uint8_t reconnects_left = 1;
};

class RSession {
 public:
  RSession(std::string id, ServerEntry entry, std::optional<std::string> via_name,
           std::optional<std::string> duplicate_of, Json server_ref, St st);

  const std::string id;
  const ServerEntry entry;
  const std::optional<std::string> via_name;
  const std::optional<std::string> duplicate_of;
  const Json server_ref;
  bool is_rdp() const { return entry.protocol() == "rdp"; }

  mutable std::mutex mu;
  St st;
  // Viewer input writers take turns on the viewer end.
  std::mutex input_mu;
  // A stream sender is reading the viewer end.
  std::atomic<bool> reading{false};
};

// A policy refusal: the rule's name and its rendered text.
struct Refusal {
  std::string rule;
  std::string message;
};

// How a generation reached "connected" over RDP (the driver's facts).
enum class MonitorNotice : std::uint8_t { None, Invalid, Policy, Refused };
struct RdpConnected {
  std::string security;
  bool nla = false;
  std::pair<std::uint16_t, std::uint16_t> desktop{0, 0};
  std::optional<bool> unicode_input;
  MonitorNotice notice = MonitorNotice::None;
  std::shared_ptr<Traffic> traffic;
  std::shared_ptr<RdpLive> live;
};

class Inner;

// What a driver gets for one generation. `bridge` is the bridge end of the
// generation's VNC view pair (null for RDP); `reason` is "connect", "attach"
// or "reconnect".
struct Generation {
  std::shared_ptr<Inner> inner;
  std::shared_ptr<RSession> session;
  std::uint64_t generation = 0;
  std::string reason;
  orv_vnc::negotiate::IoBox bridge;
};
using Driver = std::function<asio::awaitable<void>(Generation)>;

// The pieces of the service that plan and drive connections. Any left empty:
// a generation ends at once, the gate refuses nothing, the stored password is
// none and the connection test answers a failure.
struct Drivers {
  Driver vnc;
  Driver rdp;
  // The policy refusal of a plan for the entry, if any.
  std::function<std::optional<Refusal>(Inner& inner, const ServerEntry& entry)> gate;
  // The stored password for a connection to the entry; the plan's error
  // (e.g. a locked vault) is returned unchanged.
  std::function<std::expected<std::optional<orv_vault::SecretString>, ApiError>(
      Inner& inner, const ServerEntry& entry, bool skip_vault)>
      vnc_plan;
  // The connection test's JSON result; runs to completion.
  std::function<asio::awaitable<Json>(std::shared_ptr<Inner> inner, ServerEntry entry,
                                      std::optional<orv_vault::SecretString> password, bool rdp)>
      test;
};

// Time as the service sees it; tests step it by hand.
using Now = std::function<Clock::time_point()>;

// The service's shared state and the operations drivers, senders and the
// channels use.
class Inner : public std::enable_shared_from_this<Inner> {
 public:
  Inner(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh, Drivers drivers, Now now);

  const std::shared_ptr<Core> core;
  const std::shared_ptr<ssh::SshService> ssh;  // null in tests without SSH routes
  const Drivers drivers;
  Clock::time_point now() const { return now_(); }

  // ---- Registry ------------------------------------------------------------
  std::shared_ptr<RSession> session(std::string_view id) const;
  void insert(std::shared_ptr<RSession> session);
  // Takes the session out of the registry; null when it is not there.
  std::shared_ptr<RSession> remove(std::string_view id);
  std::vector<std::shared_ptr<RSession>> sessions() const;
  // Ids of the sessions whose state matches, under the registry lock.
  std::vector<std::string> ids_where(const std::function<bool(const St&)>& pred) const;

  // ---- Payloads and events -------------------------------------------------
  // The caller holds s.mu.
  Json state_json(const RSession& s, const St& st) const;
  Json list_live(const RSession& s, const St& st) const;
  Json via_json(const RSession& s) const;
  // "remote:state" to that window only; nothing without a window.
  void emit(const std::optional<std::string>& window, Json payload) const;
  // Level warn uses the sink's warn, every other level info.
  void audit(orv_core::audit::Level level, std::string_view event, const RSession& s, Json detail) const;

  // ---- Generations ---------------------------------------------------------
  // Applies `change` under the session lock when `generation` is current and
  // the session is not closing, then tells the owner. False: stale.
  bool update(const std::shared_ptr<RSession>& s, std::uint64_t generation,
              const std::function<void(St&)>& change);
  void spawn_gen(const std::shared_ptr<RSession>& s, std::string_view reason,
                 std::shared_ptr<Task> previous);
  void after_pump(const std::shared_ptr<RSession>& s, std::uint64_t generation,
                  const orv_vnc::bridge::PumpEnd& end);
  void mark_connected(std::string_view server_id);
  // `message` is rendered already.
  void fail(const std::shared_ptr<RSession>& s, std::uint64_t generation, std::string_view kind,
            std::string message, Clock::time_point started);
  void end_session(std::string_view id, std::string_view reason);
  // Extra details: members of an object are appended to the detail.
  void audit_disconnect_with(const std::shared_ptr<RSession>& s, std::string_view reason,
                             std::optional<std::pair<std::uint64_t, std::uint64_t>> stats,
                             const Json& extra);
  void report_clipboard(std::string_view window, std::string_view id, std::string_view direction,
                        std::uint64_t bytes);
  // Offers to save a password the user typed once the server accepted it;
  // returns at once.
  void offer_save(const std::shared_ptr<RSession>& s, std::string_view window,
                  orv_vault::SecretString password);

  // ---- Changes drivers apply through update ---------------------------------
  static std::function<void(St&)> to(State state);
  static std::function<void(St&)> vnc_connected(std::string security, bool encrypted,
                                                std::shared_ptr<Traffic> traffic, Clock::time_point now);
  static std::function<void(St&)> rdp_connected(RdpConnected facts, Clock::time_point now);

  // ---- Viewer stream -------------------------------------------------------
  // The VNC sender of one attach: runs until the viewer is gone, the session
  // ends or a newer sender takes over. RDP: binds the live session.
  asio::awaitable<void> stream(std::string window, std::shared_ptr<RSession> s, ViewerSink sink);
  // Detached: closes a replaced viewer end.
  void close_view(std::shared_ptr<orv_vnc::bridge::ViewEnd> view);
  // Detached: lets an RDP driver end by itself for 2 s, then aborts it.
  void close_rdp(std::shared_ptr<Task> task);

  // ---- Moves and windows ---------------------------------------------------
  // Cuts the session from its window (VNC ends the generation).
  void cut(const std::shared_ptr<RSession>& s, std::optional<std::string> orphan_of,
           std::optional<Clock::time_point> deadline);

  asio::any_io_executor executor() const;

 private:
  Now now_;
  mutable std::mutex registry_mu_;
  std::map<std::string, std::shared_ptr<RSession>, std::less<>> registry_;
};

// The user's text of a VNC handshake failure.
std::string describe(const orv_vnc::negotiate::VncError& error);
// "none", "vncAuth", "vencrypt:<subtype>", "passthrough:<type>".
std::string security_text(const orv_vnc::negotiate::Security& security);
// A version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_id();
std::optional<std::string> via_of(const ServerEntry& entry);
// Width and height clamped to 200..8192 (width even), scale 100..500.
std::optional<DesktopRequest> desktop_of(const Json& value);

}  // namespace orv_api::remote
