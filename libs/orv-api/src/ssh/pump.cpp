// A terminal session's connection task and its output pump.
#include <future>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/ledger.hpp"
#include "orv_api/output_trim.hpp"

namespace orv_api::ssh {

namespace {

// The end of a remote shell is classified once the connection closed too, or
// after this long.
constexpr std::chrono::milliseconds kCloseGrace{150};
// What the pump takes from the flow at once, at most: enough lines of a flood
// to leave most of them out.
constexpr std::size_t kGathered = 1024 * 1024;

}  // namespace

void ServiceState::run_session(std::stop_token stop, std::string id, std::shared_ptr<Session> session,
                               std::uint32_t cols, std::uint32_t rows) {
  auto opened = open(id, session->origin_window, session->entry, session->plan, session->duplicate_of, stop);
  if (!this->session(id)) {
    if (opened) opened->connection->close();
    return;
  }
  if (!opened) {
    const auto& error = opened.error();
    const std::string message(error.message());
    const std::string reason(error.is_cancelled() ? std::string_view("cancelled")
                                                  : orv_ssh::failure::failure_reason(message));
    emit_state_reason(id, "error", message, reason);
    std::shared_ptr<Session> removed;
    std::lock_guard lock(sessions_mu);
    auto it = sessions.find(id);
    if (it != sessions.end() && it->second == session) {
      removed = std::move(it->second);
      sessions.erase(it);
    }
    return;
  }

  std::shared_ptr<Connection> conn = opened->connection;
  {
    // Registered still, checked under the registry mutex: a session dropped
    // meanwhile must not take the connection into its emptied record.
    std::lock_guard lock(sessions_mu);
    auto it = sessions.find(id);
    if (it != sessions.end() && it->second == session) {
      auto live = session->live.lock();
      live->conn = conn;
      live->conn_id = id;
      live->connected_at = Clock::now();
      live->auth_method = opened->method;
      live->detect_hint.reset();
    } else {
      conn.reset();
    }
  }
  if (!conn) {
    opened->connection->close();
    return;
  }
  if (conn->agent_bridge()) {
    orv_core::audit::AuditFields fields;
    fields.conn_id = id;
    fields.server = session->server_ref;
    fields.user = session->user_ref;
    fields.detail = Json{{"serverId", session->entry.id()}};
    core()->audit->info("agent.forward", std::move(fields));
  }
  watch_connection(id, conn);
  auto probe = start_probe(id, session, conn);

  auto shell = open_shell_for(id, *session, conn, cols, rows);
  if (!shell) {
    emit_state_reason(id, "error", shell.error(), "other");
    drop_session(id, "closed by user");
    return;
  }

  std::optional<Json> os;
  if (!probe) {
    os = stored_os(session->entry);
  } else if (probe->wait) {
    if (probe->result.valid() && probe->result.wait_for(*probe->wait) == std::future_status::ready) {
      // A probe that never ran (shutdown) left its promise unkept.
      try {
        os = probe->result.get();
      } catch (const std::future_error&) {
      }
    }
  } else {
    os = probe->stored;
  }
  session->live.lock()->facts = session_facts(*opened, &session->plan, os);

  go_live(id, session, conn, std::move(*shell), cols, rows);
  offer_save(session->entry, *opened, session->origin_window, session->plan);
  opened->typed_password.reset();
}

void ServiceState::send_output(const std::string& id, Session& session, Shell& shell,
                               const std::shared_ptr<orv_ssh::flow::TerminalFlow>& flow, std::string text,
                               std::uint64_t raw_bytes, bool starts_history) {
  // The window's share of the page comes first; the flow holds what
  // arrives meanwhile, and pauses the channel once its own window is full.
  const std::uint64_t units = orv_ssh::ledger::utf16_units(text);
  std::optional<std::string> paced;
  {
    auto out = session.out.lock();
    if (!out->log.stalled()) paced = out->owner;
  }
  if (paced) {
    // A session that ended (its flow closed) hands out the rest at once.
    pacer->acquire(*paced, id, units, Clock::now() + stall_limit, [&] {
      auto state_lock = flow->lock();
      return flow->state().closed;
    });
  }
  auto out = session.out.lock();
  out->last_output = Clock::now();
  shell.mark_sent(text, raw_bytes);
  const bool stalled = out->log.stalled();
  if (starts_history) out->log.history_starts();
  const std::uint64_t seq = out->log.push(text);
  out->log.trim();
  const bool send = !stalled && out->owner;
  if (paced && (!send || *out->owner != *paced)) pacer->release(*paced, id, units);
  if (send) core()->sink->emit_to(*out->owner, kDataEvent, {Json(id), Json(std::move(text)), Json(seq)});
}

void ServiceState::pump(std::stop_token /*stop*/, const std::string& id, const std::shared_ptr<Session>& session,
                        const std::shared_ptr<Shell>& shell, const std::shared_ptr<Connection>& conn,
                        std::optional<std::promise<void>> first_output) {
  // The pump ends when the shell's flow closes: the channel ended, or the
  // session's end closed the shell.
  const auto& flow = shell->flow();
  OutputTrim trim(session->live.lock()->rows, [this, session] {
    return effective_terminal(*core(), session->entry).scrollback;
  });
  while (auto batch = flow->next_batch()) {
    // What queued meanwhile goes with it: when the page is behind, the lines
    // that would scroll past its terminal's history are left out here.
    flow->take_queued(*batch, kGathered);
    std::string text;
    {
      std::lock_guard lock(shell->decoder_mutex());
      text = shell->decoder().decode(*batch);
    }
    if (text.empty()) {
      flow->on_ack(batch->size());
      continue;
    }
    if (first_output) {
      first_output->set_value();
      first_output.reset();
    }
    std::shared_ptr<SessionTap> tap;
    std::uint32_t rows = 0;
    {
      auto live = session->live.lock();
      tap = live->tap;
      rows = live->rows;
    }
    if (tap) tap->output(text);
    bool starts_history = trim.trim(text, rows);
    session->out.lock()->log.keep_lines(trim.kept_lines());
    std::uint64_t raw_left = batch->size();
    for (std::string_view rest = text; !rest.empty();) {
      const std::size_t size = piece_size(rest, orv_ssh::flow::kMaxBatch);
      const std::uint64_t raw = size == rest.size() ? raw_left : raw_left * size / rest.size();
      send_output(id, *session, *shell, flow, std::string(rest.substr(0, size)), raw,
                  std::exchange(starts_history, false));
      raw_left -= raw;
      rest.remove_prefix(size);
    }
  }
  conn->wait_closed_for(kCloseGrace);
  remote_ended(id, conn);
}

}  // namespace orv_api::ssh
