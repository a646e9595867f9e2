// The connection table and its records: opening, attaching and closing a
// connection, the "sftp:state" event and the lookups other code uses.
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/errcode.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_api/ssh/secrets.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/op_error.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/failure.hpp"
#include "core/uuid.hpp"

namespace orv_api::sftp {

namespace {

ApiError not_ready() { return ApiError::failed(orv_sftp::names::not_ready()); }

// The public code's own literal from the error-code table, so the error can
// keep it.
std::optional<std::string_view> code_literal(std::string_view code) {
  // The table's own text is returned, not the argument: open_own passes a string that ends with
  // its if statement, while the error travels on. A code the table does not list leaves the error
  // without one.
  for (const auto& row : errcode::table()) {
    if (row.code == code) return row.code;
  }
  return std::nullopt;
}

}  // namespace

// ---- Records -------------------------------------------------------------------

Conn::Conn(std::optional<std::string> terminal_session_, Json server_, std::string owner, bool shared_)
    : terminal_session(std::move(terminal_session_)), server(std::move(server_)), shared(shared_) {
  own.lock()->owner = std::move(owner);
}

std::string Conn::server_id() const {
  if (server.is_object()) {
    auto it = server.find("id");
    if (it != server.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// ---- Table ---------------------------------------------------------------------

std::shared_ptr<Conn> Conns::get(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

bool Conns::contains(std::string_view id) const {
  std::lock_guard lock(mu_);
  return map_.find(id) != map_.end();
}

void Conns::insert(std::string id, std::shared_ptr<Conn> conn) {
  std::lock_guard lock(mu_);
  map_.insert_or_assign(std::move(id), std::move(conn));
}

// Finding and erasing happen under one lock, so of two callers closing the same id one gets the
// record and the other null. close_with relies on this to finish a connection once.
std::shared_ptr<Conn> Conns::remove(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return nullptr;
  auto conn = std::move(it->second);
  map_.erase(it);
  return conn;
}

std::vector<std::string> Conns::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [id, conn] : map_) out.push_back(id);
  return out;
}

// The copy shares the records but not the table, so a caller can walk it without holding the table
// lock.
std::vector<std::pair<std::string, std::shared_ptr<Conn>>> Conns::snapshot() const {
  std::lock_guard lock(mu_);
  return {map_.begin(), map_.end()};
}

std::shared_ptr<orv_sftp::fs::RemoteFs> Conns::get_if_ready(std::string_view id) const {
  auto conn = get(id);
  if (!conn) return nullptr;
  auto inner = conn->inner.lock();
  // A connection whose SSH connection has ended is lost even before its
  // watcher has taken it out: no new job starts on it.
  if (inner->state != ConnState::ready || (inner->ssh && inner->ssh->is_closed())) return nullptr;
  return inner->fs;
}

// This search takes each record's lock while holding the table lock. Code that already holds a
// record's lock must therefore not call into the table, or the two could wait for each other.
std::optional<std::string> Conns::find_ready_by_server(std::string_view server_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, conn] : map_) {
    if (conn->server_id() != server_id) continue;
    auto inner = conn->inner.lock();
    // The state alone is not enough; a record without an SFTP session is passed over.
    if (inner->state == ConnState::ready && inner->session) return id;
  }
  return std::nullopt;
}

std::optional<Json> Conns::server_entry_of(std::string_view id) {
  auto conn = get(id);
  if (!conn) return std::nullopt;
  return conn->server;
}

// Empty for an unknown id and also for a record whose audit context has not been set.
std::optional<AuditCtx> Conns::audit_ctx_of(std::string_view id) {
  auto conn = get(id);
  if (!conn) return std::nullopt;
  return conn->inner.lock()->audit;
}

std::optional<std::string> Conns::owner_of(std::string_view id) {
  auto conn = get(id);
  if (!conn) return std::nullopt;
  return conn->own.lock()->owner;
}

// ---- Opening -------------------------------------------------------------------

namespace {

// Stores the set-up task's handle; a connection closed before that aborts it.
void keep_setup(Conn& conn, ssh::AbortHandle handle) {
  // The task is already started when its handle arrives here, and a close may have come first and
  // found no handle to abort. Since finish sets the closed state under this same lock, either
  // finish sees the handle or this check sees the state.
  auto inner = conn.inner.lock();
  if (inner->state == ConnState::closed) {
    handle.abort();
    return;
  }
  inner->setup_task = std::move(handle);
}

}  // namespace

// Returns the new id while a task still sets the connection up, so a success here means "started",
// not "ready". Only an unknown server or a failed secret lookup is reported directly; what goes
// wrong later is handled in the task.
std::expected<std::string, ApiError> Inner::open(std::string_view window, std::string_view server_id) {
  auto entry = ssh->state()->server_entry(server_id);
  if (!entry) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.serverNotFound").render()));
  std::string id = detail::uuid_v4();

  // A tab's existing connection to the server is preferred, which skips the secret lookup and a
  // second login. The hold moves into the record and stays there until finish releases it.
  if (auto lent = ssh->hold_tab_connection(server_id)) {
    auto conn = std::make_shared<Conn>(lent->session_id, lent->opened.entry, std::string(window), false);
    {
      auto inner = conn->inner.lock();
      // The connection is copied into the record before the task takes the rest of the opened data
      // with it.
      inner->ssh = lent->opened.conn;
      inner->hold.emplace(std::move(lent->hold));
    }
    // The record goes into the table before the event and the task, so whoever reacts to
    // "connecting" can already look the id up.
    conns->insert(id, conn);
    emit_state(id, "connecting");
    auto handle = tasks.spawn([self = shared_from_this(), id, opened = std::move(lent->opened)](
                                  std::stop_token stop) mutable {
      self->connected(id, std::move(opened), true, stop);
    });
    keep_setup(*conn, std::move(handle));
    return id;
  }

  // The vault is asked before anything exists, so a locked vault fails the
  // request itself.
  auto plan = ssh::secret_for_with(*core, *entry, true);
  if (!plan) return std::unexpected(std::move(plan.error()));

  // Without a terminal session, a hold or the shared flag, finish treats this connection as its
  // own and closes the SSH connection too.
  auto conn = std::make_shared<Conn>(std::nullopt, entry->json(), std::string(window), false);
  conns->insert(id, conn);
  emit_state(id, "connecting");
  // Window and server id are copied because the views may end with this call while the task runs
  // on. The captured self keeps the service alive as long as the task needs it.
  auto handle = tasks.spawn([self = shared_from_this(), id, window = std::string(window),
                             server = std::string(server_id), plan = std::move(*plan)](std::stop_token stop) {
    self->connected(id, self->open_own(id, window, server, plan, stop), false, stop);
  });
  keep_setup(*conn, std::move(handle));
  return id;
}

std::expected<ssh::OpenedConnection, ApiError> Inner::open_own(const std::string& id, const std::string& window,
                                                               const std::string& server_id,
                                                               const ssh::SecretPlan& plan, std::stop_token stop) {
  auto state = ssh->state();
  // Looked up again because this runs later, inside the task, and the server may have been deleted
  // since open found it.
  auto entry = state->server_entry(server_id);
  if (!entry) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.serverNotFound").render()));
  auto opened = state->open_with(id, window, *entry, plan, std::nullopt, orv_ssh::records::Purpose::Sftp,
                                 nullptr, stop);
  if (!opened) {
    const auto& error = opened.error();
    ApiError failure = ApiError::failed(std::string(error.message()));
    // A cancelled attempt gets its own code so that callers can tell it from a failure, and it
    // returns before a failure code is looked for.
    if (error.is_cancelled()) {
      failure.code = "cancelled";
      return std::unexpected(std::move(failure));
    }
    // The failure code is filed under the id that was passed to open_with, so both calls must use
    // the same one.
    if (auto code = orv_ssh::failure::take_failure_code(id)) failure.error_code = code_literal(*code);
    return std::unexpected(std::move(failure));
  }
  // The offer to save gets the whole result, so it has to come before the typed password is wiped
  // and the connection is moved out.
  state->offer_save(*entry, *opened, window, plan);
  opened->typed_password.reset();
  return ssh::OpenedConnection{id, entry->json(), orv_ssh::audit_fields::server_ref(*entry),
                               orv_ssh::audit_fields::user_ref(*entry, ssh::credential_of(plan)),
                               std::move(opened->connection)};
}

// Starts SFTP on the connection of a terminal session that is already open. The shared flag, set
// to true here, tells finish to leave that SSH connection running.
std::expected<std::string, ApiError> Inner::attach(std::string_view window, std::string_view session_id) {
  auto opened = ssh->shared(session_id);
  if (!opened) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.sftp.terminalNotConnected").render()));
  }
  std::string id = detail::uuid_v4();
  auto conn = std::make_shared<Conn>(std::string(session_id), opened->entry, std::string(window), true);
  conn->inner.lock()->ssh = opened->conn;
  conns->insert(id, conn);
  emit_state(id, "connecting");
  auto handle = tasks.spawn(
      [self = shared_from_this(), id, opened = std::move(*opened)](std::stop_token stop) mutable {
        self->connected(id, std::move(opened), true, stop);
      });
  keep_setup(*conn, std::move(handle));
  return id;
}

// ---- Closing -------------------------------------------------------------------

void Inner::close_with(std::string_view id, std::string_view reason) {
  // Taking the record out first makes lookups by this id fail from here on. The transfer queue is
  // told last, when the connection is already marked closed.
  auto conn = conns->remove(id);
  if (!conn) return;
  finish(id, *conn, reason == "user" ? std::string_view("closed by user") : reason);
  queue.on_sftp_closed(id);
}

// Everything the record owns is taken out under its lock and released after the lock is gone, so
// neither the closing nor the audit entry holds up code waiting for the record.
void Inner::finish(std::string_view id, Conn& conn, std::string_view reason) {
  std::optional<orv_ssh::sftp::SftpClient> session;
  std::shared_ptr<SshConnection> ssh_conn;
  std::optional<Clock::time_point> ready_at;
  std::optional<ssh::ConnHold> hold;
  std::optional<AuditCtx> audit;
  {
    auto inner = conn.inner.lock();
    inner->state = ConnState::closed;
    // The exchange leaves an empty handle behind. A set-up handle that has not been stored yet is
    // dealt with by keep_setup, which finds the closed state.
    std::exchange(inner->setup_task, {}).abort();
    std::exchange(inner->watcher_task, {}).abort();
    session = std::exchange(inner->session, std::nullopt);
    inner->fs.reset();
    ssh_conn = std::exchange(inner->ssh, nullptr);
    ready_at = std::exchange(inner->ready_at, std::nullopt);
    if (inner->hold) {
      hold.emplace(std::move(*inner->hold));
      // Moving from an optional leaves it engaged, so the reset is what marks the record as having
      // no hold.
      inner->hold.reset();
    }
    audit = inner->audit;
  }

  // The local hold has to be asked, since the record's own was just cleared. A borrowed SSH
  // connection belongs to a terminal, so only the SFTP session on it is closed; an own connection
  // is closed whole.
  const bool borrowed = hold.has_value() || conn.shared;
  if (borrowed && session) {
    tasks.spawn([session = std::move(*session)](std::stop_token) mutable { session.close_session(); });
  } else if (!borrowed && ssh_conn) {
    tasks.spawn([ssh_conn](std::stop_token) { ssh_conn->close(); });
  }

  // A connection that never became ready has no start time and gets no close entry.
  if (ready_at && audit) {
    const auto elapsed = Clock::now() - *ready_at;
    // The cast drops fractions, so 1234.9 ms is logged as 1234; an elapsed time that is not
    // positive is logged as 0.
    const auto ms = elapsed.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() : 0;
    Json detail = Json::object();
    detail["reason"] = std::string(reason);
    detail["durationMs"] = ms;
    if (conn.borrowed()) detail["sftpId"] = std::string(id);
    log(orv_core::audit::Level::Info, "sftp.close", audit, std::move(detail));
  }
  // The hold is kept until the closing of the session has been handed to a task and the entry is
  // written.
  hold.reset();
}

// ---- Events and audit ------------------------------------------------------------

void Inner::emit_state(std::string_view id, std::string_view state, std::optional<std::string> error) const {
  std::vector<Json> args{Json(std::string(id)), Json(std::string(state))};
  // The event has a third argument only when there is an error text.
  if (error) args.emplace_back(std::move(*error));
  core->sink->emit(kStateEvent, std::move(args));
}

void Inner::log(orv_core::audit::Level level, std::string_view event, const std::optional<AuditCtx>& ctx,
                Json detail) const {
  if (!ctx) return;
  orv_core::audit::AuditFields fields;
  fields.conn_id = ctx->conn_id;
  fields.server = ctx->server;
  fields.user = ctx->user;
  fields.detail = std::move(detail);
  core->audit->log(level, event, std::move(fields));
}

// ---- Lookups -------------------------------------------------------------------

std::expected<orv_sftp::remote::SftpClient, ApiError> Inner::client(std::string_view id) const {
  auto conn = conns->get(id);
  if (!conn) return std::unexpected(not_ready());
  auto inner = conn->inner.lock();
  // Session and audit context are checked besides the state, because the client is built from
  // both. The caller gets the same "not ready" error whichever is missing.
  if (inner->state != ConnState::ready || !inner->session || !inner->audit) return std::unexpected(not_ready());
  return orv_sftp::remote::SftpClient(*inner->audit, *inner->session, core->audit);
}

std::optional<orv_ssh::sftp::SftpClient> Inner::session_if_ready(std::string_view id) const {
  auto conn = conns->get(id);
  if (!conn) return std::nullopt;
  auto inner = conn->inner.lock();
  if (inner->state != ConnState::ready) return std::nullopt;
  // A copy is returned, usable after the record's lock is let go. It can be empty even in the
  // ready state, so callers still have to test it.
  return inner->session;
}

bool Inner::is_ready_for(std::string_view id, std::string_view server_id) const {
  auto conn = conns->get(id);
  if (!conn || !conn->server.is_object()) return false;
  auto it = conn->server.find("id");
  // The entry is compared directly and not through server_id(), which gives an empty string for a
  // missing id and would then match an empty argument.
  if (it == conn->server.end() || !it->is_string() || it->get_ref<const std::string&>() != server_id) return false;
  auto inner = conn->inner.lock();
  return inner->state == ConnState::ready && inner->session.has_value();
}

std::shared_ptr<SshConnection> SftpService::ssh_of(std::string_view id) const {
  auto conn = inner_->conns->get(id);
  if (!conn) return nullptr;
  auto inner = conn->inner.lock();
  // open and attach may set the SSH connection while the state is still connecting; it is withheld
  // until the record is ready.
  return inner->state == ConnState::ready ? inner->ssh : nullptr;
}

std::optional<Json> SftpService::server_of(std::string_view id) const {
  return inner_->conns->server_entry_of(id);
}

std::string SftpService::server_name_of(std::string_view id) const { return inner_->host->server_name(id); }

void SftpService::audit_for(std::string_view id, orv_core::audit::Level level, std::string_view event,
                            Json detail) const {
  inner_->host->audit(level, event, id, std::move(detail));
}

}  // namespace orv_api::sftp
