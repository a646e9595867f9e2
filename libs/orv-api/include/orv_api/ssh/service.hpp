// The SSH terminal service: the registry of every terminal session of every
// window, the channels that carry a terminal's traffic, and the tasks that
// connect a session, pump its output, watch its connection and its view.
//
// Threads: SshConnection calls block, so every task of a session runs on a
// thread of its own (TaskGroup), never on a network worker. Each task has an
// abort handle whose stop ends its waits; shutdown stops and joins them all.
//
// Lock order, everywhere: the registry mutex, then the held list's mutex or a
// session's `live` (one session at a time). `live` and `out` are never held
// together. No lock is held across a blocking call into the connection, an
// event, the audit sink, the stores or a hook.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_api/guarded.hpp"
#include "orv_api/once.hpp"
#include "orv_api/output_log.hpp"
#include "orv_api/output_pacer.hpp"
#include "orv_api/ssh/inner.hpp"
#include "orv_api/ssh/secrets.hpp"
#include "orv_api/tabs.hpp"
#include "orv_core/json.hpp"
#include "orv_rec/recorder.hpp"
#include "orv_rec/tap.hpp"
#include "orv_ssh/facts.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/records.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/shell.hpp"
#include "orv_store/servers.hpp"
#include "orv_store/startup.hpp"
#include "orv_store/terminal.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::ssh {

using Clock = std::chrono::steady_clock;
using Json = orv_core::Json;
using Connection = orv_ssh::session::SshConnection;
using Shell = orv_ssh::shell::Shell;

inline constexpr std::chrono::seconds kDefaultStallLimit{30};

// Event names of the terminal sessions.
inline constexpr std::string_view kStateEvent = "ssh:state";
inline constexpr std::string_view kDataEvent = "ssh:data";
inline constexpr std::string_view kFactsEvent = "ssh:facts";
inline constexpr std::string_view kDetachedEvent = "ssh:detached";

// ---- Tasks -----------------------------------------------------------------

// Asks a task to stop; every wait of the task ends. Never joins. An empty
// handle does nothing.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::stop_source stop) : stop_(std::move(stop)) {}

  void abort() const {
    if (stop_.stop_possible()) stop_.request_stop();
  }
  bool empty() const { return !stop_.stop_possible(); }

 private:
  std::stop_source stop_;
};

// The threads of the service's tasks. Finished threads are joined on the next
// spawn; stop_and_join ends them all (a thread that calls it is left to end
// by itself right after).
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  // Runs `body` on a new thread with the task's stop token. After
  // stop_and_join nothing runs and the handle is already stopped.
  AbortHandle spawn(std::move_only_function<void(std::stop_token)> body);
  void stop_and_join();
  std::size_t running() const;

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked();

  mutable std::mutex mu_;
  std::list<Entry> threads_;
  bool closed_ = false;
};

// Waits `d` or until the stop is requested; false when stopped.
bool sleep_for(std::stop_token stop, Clock::duration d);

// ---- Neighbour seams -------------------------------------------------------

// The recording and text-log sink of one session.
using orv_rec::recorder::SessionTap;

struct TapRequest {
  std::string session_id;
  const orv_store::servers::ServerEntry* entry = nullptr;
  orv_rec::recorder::UserRef user;  // the login's user name and credential label
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};

// What the service asks of services that come later. An empty function is a
// service the program does not have yet: no recording, no text log, nobody
// to tell how many sessions are live.
struct Hooks {
  std::function<std::shared_ptr<SessionTap>(const TapRequest&)> start_recording;
  std::function<std::shared_ptr<SessionTap>(const TapRequest&,
                                            const orv_store::terminal::TerminalSettings&)>
      start_text_log;
  std::function<void(std::size_t live_sessions)> set_sessions;
};

// ---- Session record --------------------------------------------------------

// What a working-folder query found: the folder, or the reason code of a
// failed query ("exec-refused", "timeout", "windows", "no-shell",
// "ambiguous", "other").
using CwdOutcome = std::variant<orv_ssh::facts::ShellCwd, std::string>;

// The working-folder outcome with the start of the query that produced it.
struct CwdCache {
  Clock::time_point started;
  CwdOutcome outcome;
};

// The connection side of a session.
struct Live {
  std::string conn_id;
  std::optional<Json> facts;
  std::optional<std::string> detect_hint;         // the shell's terminal device, e.g. "pts/3"
  std::optional<std::string> disconnect_summary;  // the last disconnect-check signature
  std::optional<CwdCache> cwd_cache;
  std::optional<Clock::time_point> connected_at;
  std::shared_ptr<std::mutex> cwd_lock = std::make_shared<std::mutex>();
  // The server would not start the shell in `start_folder`: a cd is typed at its first prompt.
  bool type_start_folder = false;
  std::string auth_method;
  AbortHandle run_task;
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Shell> shell;  // present exactly while the session is live
  std::shared_ptr<SessionTap> tap;
  AbortHandle pump_task;
  AbortHandle detach_task;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};

// The view side of a session.
struct Out {
  output_log::OutputLog log;
  std::optional<std::string> owner;      // the window that receives the output
  std::optional<std::string> orphan_of;  // a window that may re-attach without showing it
  std::optional<Clock::time_point> move_deadline;
  std::optional<Clock::time_point> last_output;
};

struct Session {
  Session(orv_store::servers::ServerEntry entry, std::string origin_window,
          std::optional<std::string> duplicate_of, std::optional<std::string> startup_command,
          SecretPlan plan, Json server_ref, Json user_ref, std::chrono::nanoseconds stall_limit,
          std::optional<std::string> start_folder = std::nullopt);

  const orv_store::servers::ServerEntry entry;
  const std::string origin_window;
  const std::optional<std::string> duplicate_of;
  const std::optional<std::string> startup_command;  // instead of the login shell
  // The absolute folder the login shell starts in (a duplicate's source folder).
  const std::optional<std::string> start_folder;
  const SecretPlan plan;
  const Json server_ref;
  const Json user_ref;
  Guarded<Live> live;
  Guarded<Out> out;
  // Taken by the first report of the remote end; later reports do nothing.
  std::atomic<bool> remote_end_claimed{false};
};

// ---- Shared types ----------------------------------------------------------

struct TabConnected {
  std::string session_id;
  std::string server_id;
  std::string window;  // the session's origin window
};
struct TabClosed {
  std::optional<std::string> replacement;  // another live session of the same server
  std::string session_id;
  std::string server_id;
};
using TabEvent = std::variant<TabConnected, TabClosed>;
using TabHook = std::function<void(const TabEvent&)>;

// What other services borrow of a live terminal.
struct OpenedConnection {
  std::string conn_id;
  Json entry;
  Json server_ref;
  Json user_ref;
  std::shared_ptr<Connection> conn;
};

// The vim start-up request of "vimPath".
struct VimRequest {
  std::string path;
  std::string command;
};
// None when "vimPath" is absent or not a text; "Invalid path." for a bad one.
std::expected<std::optional<VimRequest>, ApiError> vim_opt(const Json& options);

class ServiceState;

// A borrower's hold on a terminal's connection: while any hold lasts, the
// connection stays open after its sessions end. Moved, never copied.
class ConnHold {
 public:
  ConnHold(std::shared_ptr<ServiceState> state, std::shared_ptr<Connection> conn);
  ConnHold(ConnHold&& other) noexcept = default;
  ConnHold& operator=(ConnHold&&) = delete;
  ConnHold(const ConnHold&) = delete;
  ~ConnHold();

  const std::shared_ptr<Connection>& connection() const { return conn_; }

 private:
  std::shared_ptr<ServiceState> state_;
  std::shared_ptr<Connection> conn_;
};

// A terminal's connection lent to another service, with the hold that keeps
// it open.
struct LentConnection {
  std::string session_id;
  OpenedConnection opened;
  ConnHold hold;
};

// What start_probe answers when it probes: the stored OS facts, how long the
// run task may wait for the probe (only without any stored "lastOs") and the
// probe's answer, the shown value.
struct ProbeRun {
  std::optional<Json> stored;
  std::optional<std::chrono::milliseconds> wait;
  std::shared_future<std::optional<Json>> result;
};

// The hop (step, total) that the hop suffix at the end of a connection
// error names ("..., step 2 of 3)" or "..., 2/3단계)"), or none.
std::optional<orv_ssh::records::Hop> failed_hop_of(std::string_view text);

// The facts record {"auth", "hostKey", "os"} of a login.
Json session_facts(const orv_ssh::records::OpenedClient& client, const SecretPlan* plan,
                   const std::optional<Json>& os);

// Wraps the deferred secret that a connection's preparation made.
using DeferredHook = std::function<std::shared_ptr<orv_ssh::connect::DeferredSecret>(
    std::shared_ptr<orv_ssh::connect::DeferredSecret>)>;

// ---- Service state ---------------------------------------------------------

struct ServiceOptions {
  std::optional<std::chrono::nanoseconds> stall_limit;  // none: 30 seconds
  Hooks hooks;
  // The pacing of terminal output that the other terminal services of the
  // API share; none: one of its own.
  std::shared_ptr<OutputPacer> pacer;
};

// Shared by the service handle and every task it starts. The preparation
// steps (hops, options, leases, legacy endpoints) come from Inner.
class ServiceState final : public Inner, public std::enable_shared_from_this<ServiceState> {
 public:
  ServiceState(std::shared_ptr<Core> core, ServiceOptions options);
  ~ServiceState();

  // ---- Registry and record (ssh_session.cpp) ----
  std::shared_ptr<Session> session(std::string_view id) const;
  std::vector<std::pair<std::string, std::shared_ptr<Session>>> snapshot() const;
  std::size_t count() const;
  std::string start_session(orv_store::servers::ServerEntry entry, SecretPlan plan, std::uint32_t cols,
                            std::uint32_t rows, std::optional<std::string> duplicate_of,
                            std::string window, std::optional<std::string> startup_command,
                            std::optional<std::string> start_folder = std::nullopt);
  // Registers a session that a task of its own brings to life; no event.
  void insert_session(const std::string& id, std::shared_ptr<Session> session);
  void go_live(const std::string& id, const std::shared_ptr<Session>& session,
               std::shared_ptr<Connection> conn, Shell shell, std::uint32_t cols, std::uint32_t rows);
  void emit_session(Session& session, std::string_view event, std::vector<Json> args) const;
  void emit_state_reason(std::string_view id, std::string_view state,
                         std::optional<std::string> message = std::nullopt,
                         std::optional<std::string> reason = std::nullopt) const;
  void refresh_power();
  void drop_session(std::string_view id, std::string_view reason);
  // "user" becomes "closed by user".
  void close_all(std::string_view reason);
  // Shutdown: every session ends with `reason`, no tab hook is told, the
  // pool is cleared and every task is stopped and joined.
  void shutdown(std::string_view reason);
  bool shutting_down() const { return shutting_down_.load(); }
  std::optional<OpenedConnection> shared(std::string_view id) const;
  // The close task: SshConnection::close on a thread, then release.
  void close_later(std::shared_ptr<Connection> conn);
  // Whether a held entry or a registered session uses the connection. Caller
  // holds the registry mutex.
  bool connection_in_use_locked(const Connection* conn);

  // ---- Connection (ssh_connect.cpp) ----
  std::expected<orv_ssh::records::OpenedClient, orv_ssh::failure::OpenError> open(
      std::string_view session_id, std::optional<std::string> window,
      const orv_store::servers::ServerEntry& entry, const SecretPlan& plan,
      std::optional<std::string> duplicate_of, std::stop_token stop);
  // `deferred_hook`, when given, replaces the password manager's deferred
  // secret of the target (not of its jump hosts) before the login.
  std::expected<orv_ssh::records::OpenedClient, orv_ssh::failure::OpenError> open_with(
      std::string_view session_id, std::optional<std::string> window,
      const orv_store::servers::ServerEntry& entry, const SecretPlan& plan,
      std::optional<std::string> duplicate_of, orv_ssh::records::Purpose purpose,
      std::shared_ptr<orv_ssh::connect::ConnectEnv> env_override, std::stop_token stop,
      const DeferredHook& deferred_hook = {});
  std::expected<Shell, std::string> open_shell_for(std::string_view id, Session& session,
                                                   const std::shared_ptr<Connection>& conn,
                                                   std::uint32_t cols, std::uint32_t rows);

  // ---- Tasks (ssh_pump.cpp, ssh_watch.cpp) ----
  void run_session(std::stop_token stop, std::string id, std::shared_ptr<Session> session,
                   std::uint32_t cols, std::uint32_t rows);
  // The output pump; `first_output` is set by the first batch with text.
  void pump(std::stop_token stop, const std::string& id, const std::shared_ptr<Session>& session,
            const std::shared_ptr<Shell>& shell, const std::shared_ptr<Connection>& conn,
            std::optional<std::promise<void>> first_output);
  // One piece of output, `text`, decoded from `raw_bytes`: paced, logged and
  // sent to the session's window. `starts_history`: all earlier output has
  // scrolled past the terminal's history (the log forgets it).
  void send_output(const std::string& id, Session& session, Shell& shell,
                   const std::shared_ptr<orv_ssh::flow::TerminalFlow>& flow, std::string text,
                   std::uint64_t raw_bytes, bool starts_history);
  void watch_connection(const std::string& id, std::shared_ptr<Connection> conn);
  void remote_ended(std::string_view id, const std::shared_ptr<Connection>& conn);
  // The check interval of the detach watch for a stall limit.
  static std::chrono::nanoseconds detach_interval(std::chrono::nanoseconds stall_limit);

  // ---- S2: tests, folder, probe, start-up, holds ----
  Reply test_channel(std::string_view window, const Args& args);
  Reply test_cancel_channel(const Args& args);
  Reply cwd_channel(std::string_view window, const Args& args);
  Reply foreground_channel(std::string_view window, const Args& args);
  // None when no probe runs.
  std::optional<ProbeRun> start_probe(const std::string& id, const std::shared_ptr<Session>& session,
                                      const std::shared_ptr<Connection>& conn);
  std::optional<Json> stored_os(const orv_store::servers::ServerEntry& entry) const;
  // Starts the start-up task; it waits for `first_output`, then types the lines.
  void start_startup(std::vector<std::string> lines, orv_store::terminal::StartupPlan plan,
                     std::shared_future<void> first_output, std::string id,
                     std::shared_ptr<Session> session, std::shared_ptr<Shell> shell);
  // The first live terminal of the server (by session id) with its
  // connection held for the borrower; none when no terminal qualifies.
  std::optional<LentConnection> hold_tab_connection(std::string_view server_id);

  // ---- S3: duplicates, windows, detach ----
  // The new session's id.
  std::expected<std::string, ApiError> duplicate_session(std::string_view source, std::string_view server_id,
                                                         std::uint32_t cols, std::uint32_t rows,
                                                         std::string_view window,
                                                         std::optional<VimRequest> vim,
                                                         std::optional<std::string> start_folder = std::nullopt);
  void audit_vim(std::string_view id, const std::optional<VimRequest>& vim);
  Json list_live_item(const std::string& id, Session& session) const;
  // One pass of the detach watch over a registered live session.
  void detach_pass(const std::string& id, const std::shared_ptr<Session>& session,
                   const std::shared_ptr<Shell>& shell);
  // The connection of a live terminal of that server, for a jump host.
  std::shared_ptr<Connection> tab_connection(std::string_view server_id);
  std::optional<std::string> session_server_id(std::string_view id) const;
  // Connecting sessions included.
  std::set<std::string> server_ids() const;
  // The display names of the server's jump hosts; empty when unresolvable.
  std::vector<std::string> chain_names(std::string_view server_id) const;
  // (session id, server id) of the live sessions, sorted.
  std::vector<std::pair<std::string, std::string>> open_sessions() const;

  // ---- Fields ----
  const std::chrono::nanoseconds stall_limit;
  const Hooks hooks;
  const std::shared_ptr<OutputPacer> pacer;
  OnceSlot<TabHook> tab_hook;

  mutable std::mutex sessions_mu;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;

  std::mutex held_mu;  // after sessions_mu
  std::vector<std::pair<std::shared_ptr<Connection>, std::uint64_t>> held;

  std::mutex tests_mu;
  std::map<std::string, AbortHandle, std::less<>> tests;

  TaskGroup tasks;

 private:
  std::atomic<bool> shutting_down_{false};
};

// ---- Service handle ----------------------------------------------------------

// The API service behind every SSH terminal tab; a cheap handle on the state.
class SshService final : public tabs::SessionService {
 public:
  SshService(std::shared_ptr<Core> core, ServiceOptions options = {});
  SshService(const SshService&) = delete;
  SshService& operator=(const SshService&) = delete;
  // Shuts the state down when that was not done yet.
  ~SshService() override;

  // Nothing for a channel this service does not claim.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);
  std::size_t count() const { return state_->count(); }
  std::optional<OpenedConnection> shared(std::string_view id) const { return state_->shared(id); }
  // The first hook installed stays.
  void set_tab_hook(TabHook hook);
  void shutdown() { state_->shutdown("app-exit"); }

  // tabs::SessionService (S3, ssh_windows.cpp)
  void close_window(std::string_view window, std::string_view reason) override;
  std::vector<std::string> orphan_window(std::string_view window) override;
  std::vector<std::string> ids_of_window(std::string_view window) override;
  std::size_t connected_count_of(std::string_view window) override;
  void close_all(std::string_view reason) override { state_->close_all(reason); }
  std::expected<std::string, ApiError> begin_move(std::string_view id, std::string_view from,
                                                  tabs::Clock::time_point deadline) override;
  void claim_move(std::string_view id, std::string_view to) override;
  void abort_move(std::string_view id, std::string_view from) override;
  std::size_t expire_moves(tabs::Clock::time_point now) override;

  std::optional<std::string> session_server_id(std::string_view id) const {
    return state_->session_server_id(id);
  }
  std::set<std::string> server_ids() const { return state_->server_ids(); }
  std::vector<std::string> chain_names(std::string_view server_id) const {
    return state_->chain_names(server_id);
  }
  std::vector<std::pair<std::string, std::string>> open_sessions() const {
    return state_->open_sessions();
  }
  std::optional<LentConnection> hold_tab_connection(std::string_view server_id) {
    return state_->hold_tab_connection(server_id);
  }

  const std::shared_ptr<ServiceState>& state() const { return state_; }

 private:
  std::shared_ptr<ServiceState> state_;
};

}  // namespace orv_api::ssh
