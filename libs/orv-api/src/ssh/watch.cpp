// The end of a terminal's connection or shell, seen from the server's side.
#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_diag/log.hpp"
#include "orv_ssh/agent.hpp"
#include "orv_ssh/failure.hpp"

namespace orv_api::ssh {

namespace {

constexpr std::string_view kTarget = "orv_api::ssh";
// How often a watcher looks at its stop while the connection is up.
constexpr std::chrono::milliseconds kWatchPoll{200};

}  // namespace

void ServiceState::watch_connection(const std::string& id, std::shared_ptr<Connection> conn) {
  struct Refs {
    Json server_ref;
    Json user_ref;
    std::string server_id;
  };
  std::optional<Refs> refs;
  if (auto found = session(id)) refs = Refs{found->server_ref, found->user_ref, found->entry.id()};
  auto self = shared_from_this();
  tasks.spawn([self, id, conn = std::move(conn), refs = std::move(refs)](std::stop_token stop) {
    while (!conn->wait_closed_for(kWatchPoll)) {
      if (stop.stop_requested()) return;
    }
    const auto& bridge = conn->agent_bridge();
    if (bridge && refs) {
      // Every session on a shared connection has a watcher; the report is
      // taken once.
      if (auto report = bridge->take_report()) {
        Json detail = Json::object();
        detail["serverId"] = refs->server_id;
        detail["channels"] = report->channels;
        detail["signRequests"] = report->sign_requests;
        orv_core::audit::AuditFields fields;
        fields.conn_id = id;
        fields.server = refs->server_ref;
        fields.user = refs->user_ref;
        fields.detail = std::move(detail);
        self->core()->audit->info("agent.forward.close", std::move(fields));
      }
    }
    self->remote_ended(id, conn);
  });
}

void ServiceState::remote_ended(std::string_view id, const std::shared_ptr<Connection>& conn) {
  auto found = session(id);
  if (!found) return;
  if (found->remote_end_claimed.exchange(true)) return;
  const auto cause = conn->close_cause();
  using orv_ssh::failure::Kind;
  // A server that closes in order leaves no cause; any cause means the
  // connection was lost, which is never "couldn't connect".
  if (!cause) {
    std::string word;
    if (conn->is_closed()) {
      word = "server";
      orv_diag::info(kTarget, "SSH session closed by the server", {{"id", std::string(id)}});
    } else {
      word = "exit";
      orv_diag::debug(kTarget, "SSH shell ended", {{"id", std::string(id)}, {"reason", word}});
    }
    emit_state_reason(id, "closed", std::nullopt, std::move(word));
    drop_session(id, "closed by server");
    return;
  }
  // The server's side ended it without a word (not a reset): "server".
  const bool server_side = cause->kind() == Kind::ClosedByServer && !cause->io();
  const std::string word = cause->kind() == Kind::Timeout ? "keepalive" : server_side ? "server" : "network";
  const std::string reason = orv_ssh::failure::loss_reason(*cause);
  orv_diag::warn(kTarget, "SSH session lost", {{"id", std::string(id)}, {"reason", word}, {"error", reason}});
  emit_state_reason(id, "error", orv_ssh::failure::describe_loss(*cause), word);
  drop_session(id, reason);
}

}  // namespace orv_api::ssh
