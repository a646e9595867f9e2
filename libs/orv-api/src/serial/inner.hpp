// The shared state of the serial service and of its sessions, held by the
// service, its requests, the session threads and, weakly, the engine's sinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "orv_api/core.hpp"
#include "orv_api/output_log.hpp"
#include "orv_api/serial/service.hpp"
#include "orv_core/audit.hpp"
#include "orv_serial/config.hpp"
#include "orv_core/encoding.hpp"
#include "orv_ssh/flow.hpp"
#include "orv_ssh/ledger.hpp"

namespace orv_api::serial {

using Clock = std::chrono::steady_clock;
using orv_serial::config::TimestampMode;

// Flow control and acknowledgement bookkeeping of one session's output.
class Shell {
 public:
  Shell();

  const std::shared_ptr<orv_ssh::flow::TerminalFlow>& flow() const { return flow_; }
  // The next batch decoded, with its raw byte count; batches that decode to
  // nothing are released at once. None once the flow is closed.
  std::optional<std::pair<std::string, std::uint64_t>> next_chunk();
  // Outside detached mode, books a batch sent to the window.
  void mark_sent(std::string_view text, std::uint64_t bytes);
  // Detached: the flow stops counting and the ledger is emptied.
  void set_detached();
  // The raw bytes the window's units complete.
  std::uint64_t acked(std::uint64_t units);
  void clear_ledger();

 private:
  std::shared_ptr<orv_ssh::flow::TerminalFlow> flow_;
  std::mutex decoder_mu_;
  orv_core::encoding::OutputDecoder decoder_;
  std::mutex ledger_mu_;
  orv_ssh::ledger::AckLedger ledger_;
};

// Receive translation, under one lock so injected and received text keep
// their order.
struct Pipe {
  std::optional<orv_serial::xlate::Stamper> stamper;  // only for screenAndLog
  std::string stamp_format;                           // the stamper's
  orv_serial::xlate::Clock clock;
  orv_core::encoding::OutputDecoder decoder;
  orv_serial::xlate::RxConverter rx;
};

struct Out {
  output_log::OutputLog log;
  std::optional<std::string> owner;      // views the session, gets its events
  std::optional<std::string> orphan_of;  // may take it back
  std::optional<Clock::time_point> move_deadline;
};

enum class SerialState : std::uint8_t { Opening, Open, Waiting };
std::string_view state_name(SerialState state);

struct Live {
  std::string summary;
  std::string port;
  std::optional<std::chrono::system_clock::time_point> opened_at;  // an audited open period
  std::shared_ptr<SessionTap> tap;
  std::thread pump;
  bool ever_opened = false;
  SerialState state = SerialState::Opening;
  TimestampMode timestamps = TimestampMode::Off;
};

struct SessionInit {
  orv_store::terminal::TerminalSettings settings;
  std::string id;
  std::string title;
  std::string encoding;
  std::optional<std::string> server_id;
  Json server_ref;
  Json record;
  Pipe pipe;
  Out out;
  Live live;
  bool policy_timestamps = false;
};

class Session {
 public:
  explicit Session(SessionInit init);

  const orv_store::terminal::TerminalSettings settings;
  const std::string id;
  const std::string title;
  const std::string encoding;
  const std::optional<std::string> server_id;
  const Json server_ref;
  const Json record;
  Shell shell;
  std::mutex pipe_mu;
  Pipe pipe;
  std::mutex out_mu;
  Out out;
  std::mutex live_mu;
  Live live;
  std::mutex port_mu;
  std::shared_ptr<orv_serial::session::Port> port_slot;
  const bool policy_timestamps;
  std::atomic<bool> closed{false};

  std::shared_ptr<orv_serial::session::Port> port();
  // {"sessionId", "state", "summary"}; the caller holds live_mu.
  Json state_json(const Live& live) const;
  // Text as if received (decoded, translated and stamped already).
  void inject(std::string_view text, bool line_start);
};

struct Inner : std::enable_shared_from_this<Inner> {
  Inner(std::shared_ptr<Core> core, Recorder recorder, std::chrono::nanoseconds grace, ServiceOptions options);

  const std::shared_ptr<Core> core;
  const Recorder recorder;
  const orv_serial::session::EngineOptions engine;
  const orv_serial::session::PortLister lister;
  const orv_serial::link::Opener opener;
  const orv_serial::xlate::Clock clock;
  const SerialRules rules;
  const std::chrono::nanoseconds detach_grace;

  mutable std::mutex registry_mu;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> registry;

  // Port watch: stopped and joined by the service's destructor.
  std::mutex watch_mu;
  std::condition_variable watch_cv;
  bool watch_stop = false;
  std::thread watch;

  std::shared_ptr<Session> session(std::string_view id) const;
  std::vector<std::pair<std::string, std::shared_ptr<Session>>> snapshot() const;
  SerialPolicy policy() const;
  std::optional<Json> defaults() const;

  Reply open(std::string_view window, const Json& options);
  void refuse(std::string_view window, const std::string& id, std::string_view code, std::string_view message,
              std::optional<std::string_view> reason);

  void emit_state(Session& s, Json state, const std::optional<Json>& error);
  void audit(orv_core::audit::Level level, std::string_view event, const Session& s, Json detail);
  void audit_close(Session& s, std::string_view reason);
  void drop_session(std::string_view id, std::string_view reason);

  // False when no thread could be started.
  bool start_pump(const std::shared_ptr<Session>& s);
  void start_detach_watch(const std::shared_ptr<Session>& s, std::chrono::nanoseconds tick);
  void start_port_watch();
  void stop_port_watch();

  // Lifecycle events of the engine, on its session thread.
  void on_lifecycle(const std::shared_ptr<Session>& s, const orv_serial::session::Lifecycle& event);
};

// The detach watch's tick: a thirtieth of the grace, within 20 ms and 1 s.
std::chrono::nanoseconds detach_tick(std::chrono::nanoseconds grace);

// The engine's sink of one session; holds neither the service nor the session.
class SessionSink final : public orv_serial::session::Sink {
 public:
  SessionSink(std::weak_ptr<Inner> inner, std::weak_ptr<Session> session)
      : inner_(std::move(inner)), session_(std::move(session)) {}
  void lifecycle(const orv_serial::session::Lifecycle& event) override;
  void data(std::span<const char> bytes) override;
  bool wait_readable() override;

 private:
  std::weak_ptr<Inner> inner_;
  std::weak_ptr<Session> session_;
};

}  // namespace orv_api::serial
