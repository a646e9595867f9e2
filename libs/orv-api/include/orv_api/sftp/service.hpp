// The SFTP service: every SFTP connection of the file browsers (its own SSH
// connection, or one a terminal tab holds or lends), the channels of the
// remote and local file panes, the transfer queue with its host and history,
// and the kept copies of edited files.
//
// Threads: the opening of a connection (its prompts may wait minutes), the
// watcher of a connection's end and the closing of connections each run on a
// thread of the service's TaskGroup, never on a network worker; close_all
// and shutdown stop and join them.
//
// Lock order: the table lock may be held while one connection's `inner` is
// taken, never the reverse. A connection's `own` is never held with another
// lock of the service. No lock is held across a network wait, an event, the
// audit sink, a prompt or a call into the transfer queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_api/guarded.hpp"
#include "orv_api/sftp/history_store.hpp"
#include "orv_api/sftp/host.hpp"
#include "orv_api/sftp/scheduler.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_api/tabs.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/client.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_api {
class Core;
class Runtime;
}  // namespace orv_api

namespace orv_api::diff_backup {
class DiffBackups;
}

namespace orv_api::sftp {

using Json = orv_core::Json;
using Clock = std::chrono::steady_clock;
using SshConnection = orv_ssh::session::SshConnection;
using AuditCtx = orv_sftp::remote::AuditCtx;

inline constexpr std::string_view kStateEvent = "sftp:state";

// ---- Connection record -------------------------------------------------------

enum class ConnState : std::uint8_t { connecting, ready, closed };

// Behind the connection's first lock.
struct ConnInner {
  std::optional<AuditCtx> audit;  // set once the SSH connection is there
  std::optional<Clock::time_point> ready_at;
  std::optional<orv_ssh::sftp::SftpClient> session;
  std::shared_ptr<orv_sftp::fs::RemoteFs> fs;  // over `session`, present with it
  std::shared_ptr<SshConnection> ssh;
  ssh::AbortHandle setup_task;
  ssh::AbortHandle watcher_task;
  std::optional<ssh::ConnHold> hold;  // a terminal's connection kept in use
  ConnState state = ConnState::connecting;
};

// Behind the connection's second lock: owned (owner only), moving (deadline
// only) or orphaned (orphaned_from only).
struct Own {
  std::optional<std::string> owner;
  std::optional<std::string> orphaned_from;
  std::optional<Clock::time_point> move_deadline;
};

struct Conn {
  Conn(std::optional<std::string> terminal_session, Json server, std::string owner, bool shared);

  // The terminal session whose SSH connection this one rides on; none for a
  // connection with an SSH connection of its own.
  const std::optional<std::string> terminal_session;
  const Json server;  // the catalogue entry as it was at the opening
  const bool shared;  // made by "sftp:openShared"
  Guarded<ConnInner> inner;
  Guarded<Own> own;

  // Held or attached: closing ends only the SFTP channel.
  bool borrowed() const { return terminal_session.has_value(); }
  // The server entry's "id" when it is a text, else empty.
  std::string server_id() const;
};

// The connection table: id -> record, behind one lock held only for map work.
class Conns final : public HostConns {
 public:
  std::shared_ptr<Conn> get(std::string_view id) const;
  bool contains(std::string_view id) const;
  void insert(std::string id, std::shared_ptr<Conn> conn);
  // The removed record; null when the id was not there. Whoever gets it does
  // the closing work.
  std::shared_ptr<Conn> remove(std::string_view id);
  std::vector<std::string> ids() const;
  std::vector<std::pair<std::string, std::shared_ptr<Conn>>> snapshot() const;

  // The remote file system of a ready connection; null otherwise.
  std::shared_ptr<orv_sftp::fs::RemoteFs> get_if_ready(std::string_view id) const;
  // The first ready connection of the server met in the table.
  std::optional<std::string> find_ready_by_server(std::string_view server_id) const;

  // HostConns
  std::shared_ptr<orv_sftp::fs::RemoteFs> fs_of(std::string_view id) override { return get_if_ready(id); }
  std::optional<Json> server_entry_of(std::string_view id) override;
  std::optional<AuditCtx> audit_ctx_of(std::string_view id) override;
  std::optional<std::string> owner_of(std::string_view id) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Conn>, std::less<>> map_;
};

// ---- Argument decoding (sftp_service.cpp) -----------------------------------

// A JSON string unchanged, anything else empty.
std::string text_arg(const Args& args, std::size_t i);
std::optional<std::string> opt_text_arg(const Args& args, std::size_t i);
// Exactly JSON true.
bool flag_arg(const Args& args, std::size_t i);
// Any number as a double, else NaN.
double num_arg(const Args& args, std::size_t i);
// An array of strings, else "Invalid request.".
std::expected<std::vector<std::string>, ApiError> strs(const Json& value);
// Null keeps (none); booleans, numbers and numeric strings as the front end
// converts them; other values NaN.
std::optional<double> js_num_or_keep(const Json& value);
// {"set", "clear", "recursive"?, "scope"?, "stripFileExec"?}; "Invalid
// permission value." otherwise.
std::expected<orv_sftp::remote::ModeChange, ApiError> parse_chmod_spec(const Json& value);

// ---- Service state -----------------------------------------------------------

class Inner : public std::enable_shared_from_this<Inner> {
 public:
  static constexpr unsigned kJobLimit = 3;
  static constexpr std::chrono::milliseconds kThrottle{100};
  static constexpr std::size_t kHistoryMax = 1000;

  Inner(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh);
  ~Inner();
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  const std::shared_ptr<Core> core;
  const std::shared_ptr<ssh::SshService> ssh;
  const std::shared_ptr<Conns> conns = std::make_shared<Conns>();
  const std::shared_ptr<RuntimeScheduler> scheduler;
  const std::shared_ptr<HistoryStore> history;
  const std::shared_ptr<Host> host;
  orv_sftp::transfers::TransferQueue queue;
  const std::shared_ptr<diff_backup::DiffBackups> backups;
  ssh::TaskGroup tasks;

  // ---- Requests (sftp_service.cpp) ----
  Reply dispatch(std::string_view window, std::string_view channel, const Args& args);

  // ---- Connections (sftp_conn.cpp) ----
  // A new held or own connection to the catalogue server; the id at once.
  std::expected<std::string, ApiError> open(std::string_view window, std::string_view server_id);
  // The set-up task's own SSH connection, opened as a terminal's would be.
  std::expected<ssh::OpenedConnection, ApiError> open_own(const std::string& id, const std::string& window,
                                                          const std::string& server_id, const ssh::SecretPlan& plan,
                                                          std::stop_token stop);
  // A new connection over a live terminal session's SSH connection.
  std::expected<std::string, ApiError> attach(std::string_view window, std::string_view session_id);
  // Removes and finishes the connection; "user" is recorded as "closed by
  // user". An unknown id does nothing.
  void close_with(std::string_view id, std::string_view reason);
  // Closing work of a record already taken out of the table.
  void finish(std::string_view id, Conn& conn, std::string_view reason);
  void emit_state(std::string_view id, std::string_view state,
                  std::optional<std::string> error = std::nullopt) const;
  // One audit event of the connection's context; nothing without one.
  void log(orv_core::audit::Level level, std::string_view event, const std::optional<AuditCtx>& ctx,
           Json detail) const;
  // The remote file client of a ready connection; "The SFTP connection is
  // not ready or was lost." otherwise.
  std::expected<orv_sftp::remote::SftpClient, ApiError> client(std::string_view id) const;
  // The protocol session of a ready connection, for writes the file client
  // does not offer.
  std::optional<orv_ssh::sftp::SftpClient> session_if_ready(std::string_view id) const;
  bool is_ready_for(std::string_view id, std::string_view server_id) const;
  std::optional<std::string> find_ready_by_server(std::string_view server_id) const {
    return conns->find_ready_by_server(server_id);
  }

  // ---- Set-up and loss (sftp_setup.cpp) ----
  // The SFTP session on an SSH connection (the result of opening it);
  // borrowed: the connection is a terminal's. `stop` (the set-up task's)
  // ends a version exchange still waiting.
  void connected(const std::string& id, std::expected<ssh::OpenedConnection, ApiError> result, bool borrowed,
                 std::stop_token stop = {});
  // Records the failure, finishes the connection and reports it lost.
  void lost_key(std::string_view id, const std::string& text, std::string_view failure_code);

  // ---- Windows (sftp_windows.cpp) ----
  std::vector<std::string> ids_where(const std::function<bool(const Own&)>& test) const;

  // ---- Remote channels (sftp_remote.cpp) ----
  Reply sftp_home(const Args& args);
  Reply sftp_list(const Args& args);
  Reply sftp_free_space(const Args& args);
  Reply sftp_mkdir(const Args& args);
  Reply sftp_rename(const Args& args);
  Reply sftp_remove(const Args& args);
  Reply sftp_chmod(const Args& args);
  Reply sftp_chown(const Args& args);
  Reply sftp_chmod_each(const Args& args);
  Reply sftp_chown_each(const Args& args);
  Reply sftp_id_names(const Args& args);

  // ---- Local channels (sftp_local.cpp) ----
  Reply local_home(const Args& args);
  Reply local_roots(const Args& args);
  Reply local_list(const Args& args);
  Reply local_mkdir(const Args& args);
  Reply local_rename(const Args& args);
  Reply local_remove(const Args& args);
  // Audits the local change (fields, then "ok" and "error") and answers it.
  Reply audited_local(std::string_view event, std::vector<std::pair<std::string, Json>> fields,
                      std::expected<void, orv_sftp::names::OpError> outcome);

  // ---- Transfer channels (sftp_transfers.cpp, sftp_history.cpp) ----
  Reply transfers_enqueue(const Args& args);
  Reply transfers_list(const Args& args);
  Reply transfers_cancel(const Args& args);
  Reply transfers_cancel_batch(const Args& args);
  Reply transfers_cancel_many(const Args& args);
  Reply transfers_remove(const Args& args);
  Reply transfers_clear(const Args& args);
  Reply transfers_retry(const Args& args);
  Reply transfers_pause(const Args& args);
  Reply transfers_resume(const Args& args);
  Reply transfers_history(const Args& args);
  Reply transfers_history_clear(const Args& args);
  Reply transfers_conflict_answer(const Args& args);
  // True when a retry was queued.
  Reply history_retry(const Args& args);
  // Deletes the partial files that these history entries kept, unless the
  // queue runs the entry's job now: a download's here, an upload's through
  // a ready connection to its server (left for later without one).
  void discard_partials(const std::vector<orv_sftp::history::HistoryEntry>& entries);

  // ---- Kept-copy channels (sftp_diff.cpp, diff_backup.cpp) ----
  Reply diff_read(const Json& spec);
  Reply diff_write(const Json& spec, const Json& text, const Json& options);
  Reply diff_restore(const Json& spec, const Json& copy_id, const Json& options);
  Reply diff_backups(const Json& spec);
  Reply diff_backups_usage();
  Reply diff_backups_clear();
  // The kept-copy key of a local or remote file spec.
  std::expected<std::string, ApiError> diff_key(const Json& spec);
};

// ---- Service handle ----------------------------------------------------------

class SftpService final : public tabs::FileBrowserService {
 public:
  SftpService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh);
  SftpService(const SftpService&) = delete;
  SftpService& operator=(const SftpService&) = delete;
  ~SftpService() override;

  // Nothing for a channel this service does not claim.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  // Lookups for other services; nothing for an unknown or not-ready id.
  std::shared_ptr<orv_sftp::fs::RemoteFs> get_if_ready(std::string_view id) const {
    return inner_->conns->get_if_ready(id);
  }
  std::shared_ptr<SshConnection> ssh_of(std::string_view id) const;
  // Any state.
  std::optional<Json> server_of(std::string_view id) const;
  std::string server_name_of(std::string_view id) const;
  void audit_for(std::string_view id, orv_core::audit::Level level, std::string_view event, Json detail) const;

  // tabs::FileBrowserService (sftp_windows.cpp)
  void close_window(std::string_view window, std::string_view reason) override;
  std::size_t orphan_window(std::string_view window) override;
  // Closes every connection and the history store, ends the conflict
  // questions and joins every thread of the service.
  void close_all(std::string_view reason) override;
  std::expected<void, ApiError> begin_move(std::string_view id, std::string_view from,
                                           tabs::Clock::time_point deadline) override;
  void claim_move(std::string_view id, std::string_view to) override;
  void abort_move(std::string_view id, std::string_view from) override;
  std::size_t expire_moves(tabs::Clock::time_point now) override;

  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace orv_api::sftp
