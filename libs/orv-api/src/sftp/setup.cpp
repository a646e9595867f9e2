// The SFTP session on a connection's SSH connection, the watcher that notices
// the SSH connection's end, and the loss of a connection.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/errcode.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_diag/conn.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/op_error.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_ssh/failure.hpp"

namespace orv_api::sftp {

namespace {

// The subsystem request and the version exchange together are given up
// after this long.
constexpr std::chrono::seconds kSetupLimit{30};
// How often the watcher looks at its stop request while it waits.
constexpr std::chrono::milliseconds kWatchSlice{250};

std::string text_member(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint16_t port_member(const Json& entry) {
  if (!entry.is_object()) return 0;
  auto it = entry.find("port");
  if (it == entry.end() || !it->is_number()) return 0;
  const double port = it->get<double>();
  if (port < 0 || port > 65535 || port != static_cast<double>(static_cast<std::uint32_t>(port))) return 0;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

void Inner::connected(const std::string& id, std::expected<ssh::OpenedConnection, ApiError> result, bool borrowed,
                      std::stop_token stop) {
  auto conn = conns->get(id);
  if (!conn) {
    // Closed while its SSH connection was being opened.
    if (result && !borrowed) result->conn->close();
    return;
  }
  if (!result) {
    auto removed = conns->remove(id);
    if (!removed) return;
    removed->inner.lock()->state = ConnState::closed;
    if (result.error().code == "cancelled") {
      emit_state(id, "closed");
    } else {
      emit_state(id, "error", result.error().message);
    }
    queue.on_sftp_closed(id);
    return;
  }

  std::shared_ptr<SshConnection> ssh_conn = result->conn;
  bool closed_meanwhile = false;
  {
    auto inner = conn->inner.lock();
    if (inner->state == ConnState::closed) {
      closed_meanwhile = true;
    } else {
      inner->ssh = ssh_conn;
      inner->audit = AuditCtx{conn->terminal_session.value_or(id), result->server_ref, result->user_ref};
    }
  }
  if (closed_meanwhile) {
    // The closing found no connection of this record to close.
    if (!borrowed) ssh_conn->close();
    return;
  }

  auto watcher = tasks.spawn([self = shared_from_this(), id, ssh_conn](std::stop_token watch_stop) {
    while (!ssh_conn->wait_closed_for(kWatchSlice)) {
      if (watch_stop.stop_requested()) return;
      // The SFTP session can end while its SSH connection lives on (a reply
      // that broke the protocol, the server's SFTP process gone): the
      // connection is lost with that reason, and the SSH connection is not
      // said to be. A session that ended with its SSH connection is left to
      // the SSH connection's end.
      auto session = self->session_if_ready(id);
      if (!session || !session->ended() || ssh_conn->wait_closed_for(kWatchSlice)) continue;
      if (watch_stop.stop_requested()) return;
      // A request on an ended session answers at once with its end.
      auto why = session->realpath(".");
      std::string text = why ? orv_i18n::Msg("be.api.common.serverClosed").render()
                             : orv_sftp::names::sftp_error(why.error()).message;
      self->lost_key(id, text, "sftp_connection_lost");
      return;
    }
    if (watch_stop.stop_requested()) return;
    auto cause = ssh_conn->close_cause();
    // A live connection that ends was lost, not refused: say so as the
    // terminal does, not with the words of a failed connect.
    std::string text = cause ? orv_ssh::failure::describe_loss(*cause) : orv_i18n::Msg("be.api.common.serverClosed").render();
    self->lost_key(id, text, "sftp_connection_lost");
  });
  {
    auto inner = conn->inner.lock();
    if (inner->state == ConnState::closed) {
      watcher.abort();
    } else {
      inner->watcher_task = std::move(watcher);
    }
  }

  if (!conn->shared) {
    ssh::emit_progress(*core, std::nullopt, id, orv_ssh::records::ProgressStage::Channel, std::nullopt);
  }

  std::expected<orv_ssh::sftp::SftpClient, std::string> session = [&]() -> std::expected<orv_ssh::sftp::SftpClient, std::string> {
    const auto deadline = std::chrono::steady_clock::now() + kSetupLimit;
    auto stream = ssh_conn->open_subsystem("sftp", kSetupLimit);
    if (!stream) return std::unexpected(orv_ssh::sftp::SftpError{orv_ssh::sftp::SftpError::Kind::Ssh, stream.error().text}.display());
    orv_ssh::sftp::SftpClient::Options options;
    options.setup_limit = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      deadline - std::chrono::steady_clock::now()));
    // A close during the version exchange shuts the channel's socket, so
    // the wait ends at once: nothing else would end it on a terminal's
    // connection. The callback works on a duplicate, never on a descriptor
    // number the failed opening may have released.
    const int watched = ::dup(stream->fd());
    std::optional<std::stop_callback<std::function<void()>>> on_close;
    if (watched >= 0) on_close.emplace(stop, std::function<void()>([watched] { ::shutdown(watched, SHUT_RDWR); }));
    auto client = orv_ssh::sftp::SftpClient::open(std::move(*stream), options);
    on_close.reset();
    if (watched >= 0) ::close(watched);
    if (!client) {
      return std::unexpected(orv_ssh::sftp::SftpError{orv_ssh::sftp::SftpError::Kind::Sftp, client.error().display()}.display());
    }
    return std::move(*client);
  }();
  if (!session) {
    lost_key(id, orv_i18n::Msg("be.api.sftp.subsystemFailed").arg("e", session.error()).render(),
             "sftp_subsystem_failed");
    return;
  }

  // The table first, then the record's lock: never the other order.
  if (!conns->contains(id)) {
    session->close_session();
    return;
  }
  std::optional<AuditCtx> audit;
  bool gone = false;
  {
    auto inner = conn->inner.lock();
    if (inner->state == ConnState::closed) {
      gone = true;
    } else {
      inner->fs = orv_sftp::fs::over_session(*session, orv_sftp::fs::sessions_of(ssh_conn, kSetupLimit));
      inner->session = std::move(*session);
      inner->state = ConnState::ready;
      inner->ready_at = Clock::now();
      audit = inner->audit;
    }
  }
  if (gone) {
    session->close_session();
    return;
  }

  Json detail = Json::object();
  if (borrowed) {
    detail["shared"] = true;
    detail["sftpId"] = id;
  }
  log(orv_core::audit::Level::Info, "sftp.open", audit, std::move(detail));
  emit_state(id, "ready");
}

void Inner::lost_key(std::string_view id, const std::string& text, std::string_view failure_code) {
  auto conn = conns->remove(id);
  if (!conn) return;

  const std::string server_host = text_member(conn->server, "host");
  orv_diag::conn::Failure failure;
  failure.protocol = "sftp";
  failure.stage = "sftp";
  failure.code = std::string(errcode::for_key(failure_code).value_or(""));
  failure.reason = text;
  failure.host = server_host;
  failure.port = port_member(conn->server);
  failure.user = text_member(conn->server, "username");
  orv_diag::conn::record(std::move(failure));
  orv_diag::warn("api.sftp", "SFTP connection lost", {{"conn_id", id}, {"host", server_host}, {"message", text}});

  finish(id, *conn, text);
  emit_state(id, "error", text);
  queue.on_sftp_closed(id);
}

}  // namespace orv_api::sftp
