// Window-level operations on the terminal sessions: page reloads orphan them,
// closed windows end them, tabs move between windows under a deadline; and
// the read-only queries other services make of the registry.
//
// Operations over several sessions select from a snapshot of the registry and
// act afterwards, one session lock at a time; drop_session is called with no
// lock held.
#include <algorithm>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jump.hpp"

namespace orv_api::ssh {

namespace {

ApiError refusal(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

bool belongs_to(Session& session, std::string_view window) {
  auto out = session.out.lock();
  return out->owner == window || out->orphan_of == window;
}

std::vector<std::string> ids_belonging(const ServiceState& state, std::string_view window) {
  std::vector<std::string> ids;
  for (const auto& [id, session] : state.snapshot()) {
    if (belongs_to(*session, window)) ids.push_back(id);
  }
  return ids;
}

}  // namespace

// ---- SshService: window events and tab moves -----------------------------------

void SshService::close_window(std::string_view window, std::string_view reason) {
  const std::string_view given = reason == "user" ? std::string_view("closed by user") : reason;
  for (const std::string& id : ids_belonging(*state_, window)) state_->drop_session(id, given);
}

std::vector<std::string> SshService::orphan_window(std::string_view window) {
  std::vector<std::string> selected;
  for (const auto& [id, session] : state_->snapshot()) {
    if (session->out.lock()->owner == window) selected.push_back(id);
  }
  for (const std::string& id : selected) {
    std::shared_ptr<Session> session = state_->session(id);
    if (!session) continue;
    auto out = session->out.lock();
    if (out->owner != window) continue;  // attached elsewhere meanwhile
    out->owner.reset();
    out->orphan_of = std::string(window);
    state_->pacer->forget(id);
  }
  return selected;
}

std::vector<std::string> SshService::ids_of_window(std::string_view window) {
  return ids_belonging(*state_, window);
}

std::size_t SshService::connected_count_of(std::string_view window) {
  std::size_t count = 0;
  for (const auto& [id, session] : state_->snapshot()) {
    if (!session->live.lock()->shell) continue;
    if (session->out.lock()->owner == window) ++count;
  }
  return count;
}

std::expected<std::string, ApiError> SshService::begin_move(std::string_view id, std::string_view from,
                                                            tabs::Clock::time_point deadline) {
  std::shared_ptr<Session> session = state_->session(id);
  if (!session) return std::unexpected(refusal("be.api.common.sessionNotFound"));
  if (!session->live.lock()->shell) return std::unexpected(refusal("be.api.common.tabConnecting"));
  auto out = session->out.lock();
  if (out->owner != from) return std::unexpected(refusal("be.api.common.tabNotYours"));
  out->owner.reset();
  out->orphan_of.reset();
  out->move_deadline = deadline;
  state_->pacer->forget(id);
  return session->entry.id();
}

void SshService::claim_move(std::string_view id, std::string_view to) {
  std::shared_ptr<Session> session = state_->session(id);
  if (!session) return;
  auto out = session->out.lock();
  if (!out->owner) out->orphan_of = std::string(to);
  out->move_deadline.reset();
}

void SshService::abort_move(std::string_view id, std::string_view from) {
  std::shared_ptr<Session> session = state_->session(id);
  if (!session) return;
  {
    auto out = session->out.lock();
    if (out->owner || !out->move_deadline) return;
    out->owner = std::string(from);
    out->move_deadline.reset();
  }
  // The source view stopped at the move: it must attach again.
  state_->core()->sink->emit_to(from, kDetachedEvent, {Json(std::string(id))});
}

std::size_t SshService::expire_moves(tabs::Clock::time_point now) {
  std::vector<std::string> expired;
  for (const auto& [id, session] : state_->snapshot()) {
    auto out = session->out.lock();
    if (out->move_deadline && *out->move_deadline <= now) expired.push_back(id);
  }
  for (const std::string& id : expired) state_->drop_session(id, "window-closed");
  return expired.size();
}

void SshService::set_tab_hook(TabHook hook) { state_->tab_hook.set(std::move(hook)); }

// ---- ServiceState: queries of the registry ---------------------------------------

std::optional<std::string> ServiceState::session_server_id(std::string_view id) const {
  std::lock_guard lock(sessions_mu);
  auto it = sessions.find(id);
  if (it == sessions.end()) return std::nullopt;
  return it->second->entry.id();
}

std::set<std::string> ServiceState::server_ids() const {
  std::set<std::string> ids;
  std::lock_guard lock(sessions_mu);
  for (const auto& [id, session] : sessions) ids.insert(session->entry.id());
  return ids;
}

std::vector<std::string> ServiceState::chain_names(std::string_view server_id) const {
  std::vector<orv_store::servers::ServerEntry> all = core()->servers.lock()->servers();
  auto chain = orv_store::jump::resolve_chain(all, server_id, kMaxJumpDepth);
  std::vector<std::string> names;
  if (!chain) return names;
  names.reserve(chain->size());
  for (const auto& hop : *chain) names.push_back(hop.name());
  return names;
}

std::vector<std::pair<std::string, std::string>> ServiceState::open_sessions() const {
  std::vector<std::pair<std::string, std::string>> open;
  {
    std::lock_guard lock(sessions_mu);
    for (const auto& [id, session] : sessions) {
      auto live = session->live.lock();
      if (live->conn && live->shell) open.emplace_back(id, session->entry.id());
    }
  }
  std::sort(open.begin(), open.end());
  return open;
}

std::shared_ptr<Connection> ServiceState::tab_connection(std::string_view server_id) {
  for (const auto& [id, session] : snapshot()) {
    if (session->entry.id() != server_id) continue;
    auto live = session->live.lock();
    if (live->shell && live->conn && !live->conn->is_closed()) return live->conn;
  }
  return nullptr;
}

}  // namespace orv_api::ssh
