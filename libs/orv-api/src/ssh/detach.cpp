// A view that stops acknowledging is detached from its session so that the
// remote program is never stalled (it attaches again with "ssh:attach"), and
// the rows of the live-session list that a reloaded page reads.
#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"

namespace orv_api::ssh {

namespace {

// Bytes the view has been sent and not fully acknowledged.
std::uint64_t unacked_bytes(const output_log::OutputLog& log) {
  std::uint64_t acked = 0;
  const auto& batches = log.batches();
  for (std::size_t i = 0; i < log.acked_count() && i < batches.size(); ++i) acked += batches[i].text.size();
  return log.total_bytes() - acked;
}

}  // namespace

void ServiceState::detach_pass(const std::string& id, const std::shared_ptr<Session>& session,
                               const std::shared_ptr<Shell>& shell) {
  bool detached = false;
  std::optional<std::string> window;
  std::uint64_t unacked = 0;
  {
    auto out = session->out.lock();
    // The flow is paused once the unacknowledged output fills its window.
    if (out->log.tick(Clock::now(), shell->is_stalled())) {
      shell->set_detached();
      pacer->forget(id);
      detached = true;
      window = out->owner;
      unacked = unacked_bytes(out->log);
    }
  }
  if (!detached) return;

  Json detail = Json::object();
  detail["window"] = window ? Json(*window) : Json(nullptr);
  detail["afterSec"] = std::chrono::duration_cast<std::chrono::seconds>(stall_limit).count();
  detail["unackedBytes"] = unacked;
  core()->audit->warn("ssh.detached", orv_core::audit::AuditFields{id, session->server_ref, session->user_ref,
                                                                  std::move(detail)});
  if (window) core()->sink->emit_to(*window, kDetachedEvent, {Json(id)});
}

Json ServiceState::list_live_item(const std::string& id, Session& session) const {
  bool has_shell = false;
  bool has_tap = false;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  {
    auto live = session.live.lock();
    has_shell = live->shell != nullptr;
    has_tap = live->tap != nullptr;
    cols = live->cols;
    rows = live->rows;
  }
  std::optional<std::string> owner;
  std::optional<std::string> orphan_of;
  {
    auto out = session.out.lock();
    owner = out->owner;
    orphan_of = out->orphan_of;
  }
  Json title = nullptr;
  if (session.server_ref.is_object()) {
    if (auto it = session.server_ref.find("name"); it != session.server_ref.end()) title = *it;
  }
  Json row = Json::object();
  row["sessionId"] = id;
  row["serverId"] = session.entry.id();
  row["title"] = std::move(title);
  row["cols"] = cols;
  row["rows"] = rows;
  row["state"] = has_shell ? "connected" : "connecting";
  row["recording"] = has_tap;
  row["owner"] = owner ? Json(*owner) : Json(nullptr);
  row["orphanOf"] = orphan_of ? Json(*orphan_of) : Json(nullptr);
  return row;
}

}  // namespace orv_api::ssh
