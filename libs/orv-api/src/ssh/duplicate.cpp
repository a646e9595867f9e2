// Duplicating a terminal tab: a second shell on the source tab's connection
// when it is still usable (no new login, no questions), a fresh session of the
// server otherwise. The duplicate task pairs the new shell with its terminal
// device by listing the connection's login shells before and after opening it,
// so that each tab's working folder can be told apart.
#include <algorithm>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "core/uuid.hpp"

namespace orv_api::ssh {

namespace {

using ShellProcs = std::expected<std::vector<orv_ssh::facts::ShellProc>, std::string>;

// Rounded down to whole milliseconds: 1.9 ms gives 1. A clock reading earlier than start gives 0
// instead of a negative duration.
std::int64_t whole_ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  if (now < start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

void audit_pair(ServiceState& state, const std::string& id, const Session& session, std::string_view step,
                bool ok, Clock::time_point started) {
  Json detail = Json::object();
  detail["purpose"] = "cwd-pair";
  detail["step"] = std::string(step);
  detail["ok"] = ok;
  detail["durationMs"] = whole_ms_since(started);
  state.core()->audit->info("ssh.exec", orv_core::audit::AuditFields{id, session.server_ref, session.user_ref,
                                                                    std::move(detail)});
}

// The audit entry is written whether or not the listing succeeded; its ok flag follows
// procs.has_value(), and the caller gets the error unchanged.
ShellProcs list_shells(ServiceState& state, const std::string& id, const Session& session, Connection& conn,
                       std::string_view step) {
  const Clock::time_point started = Clock::now();
  ShellProcs procs = conn.shell_procs();
  audit_pair(state, id, session, step, procs.has_value(), started);
  return procs;
}

// The one shell of the second listing that the first did not have.
std::optional<std::string> new_shell_tty(const std::vector<orv_ssh::facts::ShellProc>& before,
                                         const std::vector<orv_ssh::facts::ShellProc>& after) {
  // Shells are matched by pid alone. With pids {100} before and {100, 140} after, the result is
  // the tty of 140; with {100, 140, 150} there are two newcomers and the result is empty, as it is
  // when there is none. No guess is made, because a wrong tty would tie the tab to another shell's
  // folder.
  std::optional<std::string> found;
  for (const auto& p : after) {
    const bool known = std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.pid == p.pid; });
    if (known) continue;
    if (found) return std::nullopt;  // several: can't tell which is ours
    found = p.tty;
  }
  return found;
}

// Body of the duplicate task. It opens a shell on the connection that duplicate_session put in the
// new session, and falls back to a full login when that fails. The stop is checked again after the
// first listing and after the shell opens, since the tab can be closed during either.
void run_duplicate(const std::shared_ptr<ServiceState>& state, std::stop_token stop, std::string id,
                   std::shared_ptr<Session> session, std::string source_id, std::uint32_t cols,
                   std::uint32_t rows) {
  std::shared_ptr<Connection> conn = session->live.lock()->conn;
  if (!conn || stop.stop_requested()) return;

  // Stays empty when there is no first listing to use: a Windows host, a connection that refuses
  // exec, or a failed listing. The second listing is then skipped too, as there is nothing to
  // compare it with.
  std::optional<std::vector<orv_ssh::facts::ShellProc>> before;
  if (!conn->is_windows_host() && !conn->exec_refused()) {
    ShellProcs listed = list_shells(*state, id, *session, *conn, "before");
    if (listed) {
      // With one login shell on the connection, that shell is the source tab's.
      if (listed->size() == 1) {
        // The source may have been closed since, hence the lookup by id. A hint it already has is
        // kept.
        if (std::shared_ptr<Session> source = state->session(source_id)) {
          auto live = source->live.lock();
          if (!live->detect_hint) live->detect_hint = listed->front().tty;
        }
      }
      before = std::move(*listed);
    }
  }
  if (stop.stop_requested()) return;

  auto shell = state->open_shell_for(id, *session, conn, cols, rows);
  if (!shell) {
    // The server would not give a second shell on this connection: log in
    // anew. The borrowed connection's login time goes with it, so that a
    // close during the new login writes no session-end record.
    {
      auto live = session->live.lock();
      live->conn.reset();
      live->connected_at.reset();
    }
    state->run_session(stop, std::move(id), std::move(session), cols, rows);
    return;
  }
  // The session can be gone by the time the shell opens. No tab would own the shell then, so it is
  // closed here, while the connection it shares with the source is left open.
  if (stop.stop_requested() || !state->session(id)) {
    shell->close();
    return;
  }

  if (before) {
    ShellProcs after = list_shells(*state, id, *session, *conn, "after");
    std::optional<std::string> tty = after ? new_shell_tty(*before, *after) : std::nullopt;
    // Assigned even when empty: an unclear or failed second listing leaves the session with no
    // hint rather than a doubtful one.
    session->live.lock()->detect_hint = std::move(tty);
  }

  Json detail = Json::object();
  detail["purpose"] = "shell";
  detail["method"] = "shared-channel";
  detail["duplicateOf"] = source_id;
  // No login took place, so there is no connect time to report.
  detail["durationMs"] = 0;
  state->core()->audit->info("ssh.connect.ok", orv_core::audit::AuditFields{id, session->server_ref,
                                                                           session->user_ref, std::move(detail)});
  // Comes before go_live, which is handed conn by move; the other way round this call could get a
  // null pointer.
  state->watch_connection(id, conn);
  state->go_live(id, session, std::move(conn), std::move(*shell), cols, rows);
}

}  // namespace

std::expected<std::string, ApiError> ServiceState::duplicate_session(std::string_view source,
                                                                     std::string_view server_id,
                                                                     std::uint32_t cols, std::uint32_t rows,
                                                                     std::string_view window,
                                                                     std::optional<VimRequest> vim,
                                                                     std::optional<std::string> start_folder) {
  const std::string id = detail::uuid_v4();
  std::optional<std::string> command;
  if (vim) command = vim->command;

  std::shared_ptr<Session> dup;
  {
    // Held from the lookup to the emplace, so the source can't leave the registry before the
    // duplicate is in it. A session's live lock is taken inside this one, the same order as in
    // hold_tab_connection; reversing it could deadlock.
    std::lock_guard registry(sessions_mu);
    auto it = sessions.find(source);
    if (it != sessions.end()) {
      const Session& src = *it->second;
      std::shared_ptr<Connection> conn;
      std::string conn_id;
      std::optional<Json> facts;
      {
        auto live = it->second->live.lock();
        // Usable means that a shell is up and the connection is not closed. A source that is still
        // connecting fails this test and leads to a fresh session.
        if (live->shell && live->conn && !live->conn->is_closed()) {
          conn = live->conn;
          conn_id = live->conn_id;
          facts = live->facts;
        }
      }
      if (conn) {
        dup = std::make_shared<Session>(src.entry, std::string(window), std::string(source), command, src.plan,
                                        src.server_ref, src.user_ref, stall_limit, start_folder);
        {
          auto live = dup->live.lock();
          live->conn_id = std::move(conn_id);
          live->facts = std::move(facts);
          live->connected_at = Clock::now();
          live->conn = std::move(conn);
        }
        sessions.emplace(id, dup);
      }
    }
  }

  // The source is unknown or has no usable connection. The entry and its secrets are fetched by
  // server_id instead of being copied from the source, and start_session supplies the id to
  // return; the one made above is not used.
  if (!dup) {
    auto entry = server_entry(server_id);
    if (!entry) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.serverNotFound").render()));
    auto plan = secret_for_with(*core(), *entry, true);
    if (!plan) return std::unexpected(std::move(plan.error()));
    std::string fresh = start_session(std::move(*entry), std::move(*plan), cols, rows, std::string(source),
                                      std::string(window), std::move(command), std::move(start_folder));
    audit_vim(fresh, vim);
    return fresh;
  }

  audit_vim(id, vim);
  emit_state_reason(id, "connecting");
  // The task owns what it uses: shared pointers keep the service and the session alive, and source
  // is copied because the caller's view may end before the task runs.
  AbortHandle task = tasks.spawn([state = shared_from_this(), id, dup, source = std::string(source), cols,
                                  rows](std::stop_token stop) {
    run_duplicate(state, std::move(stop), id, dup, source, cols, rows);
  });
  dup->live.lock()->run_task = std::move(task);
  return id;
}

// Writes nothing without a vim request or when the session is already gone. The record carries the
// remote path but not the command.
void ServiceState::audit_vim(std::string_view id, const std::optional<VimRequest>& vim) {
  if (!vim) return;
  std::shared_ptr<Session> session = this->session(id);
  if (!session) return;
  Json detail = Json::object();
  detail["remotePath"] = vim->path;
  core()->audit->info("edit.vim", orv_core::audit::AuditFields{std::string(id), session->server_ref,
                                                              session->user_ref, std::move(detail)});
}

}  // namespace orv_api::ssh
