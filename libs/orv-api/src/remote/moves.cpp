// Window ownership of remote sessions: page reloads, tab moves between
// windows, closed windows and exit. An RDP session keeps running while no
// window shows it; a VNC driver is tied to its viewer end, so a cut ends its
// generation and the next attach starts a new one.
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::remote {

// Takes the session away from its window. `orphan_of` replaces the earlier value even when it is
// null, while a null deadline leaves the stored one as it is.
void Inner::cut(const std::shared_ptr<RSession>& s, std::optional<std::string> orphan_of,
                std::optional<Clock::time_point> deadline) {
  if (s->is_rdp()) {
    std::shared_ptr<RdpLive> rdp;
    {
      std::lock_guard lock(s->mu);
      s->st.owner.reset();
      s->st.orphan_of = std::move(orphan_of);
      if (deadline) s->st.move_deadline = deadline;
      rdp = s->st.rdp;
    }
    // Called after the lock is released, on a copy of the shared pointer, so unbinding never runs
    // under the session's mutex. State and generation stay untouched, and the RDP session remains
    // Connected.
    if (rdp) rdp->unbind();
    return;
  }

  audit_disconnect_with(s, "detach", std::nullopt, nullptr);
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(s->mu);
    St& st = s->st;
    st.owner.reset();
    st.orphan_of = std::move(orphan_of);
    if (deadline) st.move_deadline = deadline;
    // Work begun for the old generation can tell that it is out of date, as Creds::get does before
    // it reports a state.
    ++st.generation;
    st.relink = true;
    st.state = State::Reconnecting;
    // View and task are moved out under the lock, so that aborting and closing happen outside it.
    view = std::move(st.view);
    task = std::move(st.task);
  }
  if (task) {
    task->abort();
    // Kept so that the restart by the next attach waits for it to end.
    std::lock_guard lock(s->mu);
    s->st.task = std::move(task);
  }
  if (view) close_view(std::move(view));
}

// First half of a tab move. It returns the id of the server entry, not that of the session.
std::expected<std::string, ApiError> RemoteService::begin_move(std::string_view id, std::string_view from,
                                                               tabs::Clock::time_point deadline) {
  auto s = inner_->session(id);
  if (!s) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.sessionNotFound").render()));
  {
    std::lock_guard lock(s->mu);
    // A session without an owner is refused too, because an empty owner differs from each window
    // name.
    if (s->st.owner != from) {
      return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.tabNotYours").render()));
    }
    if (s->st.state != State::Connected) {
      return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.tabConnecting").render()));
    }
  }
  // The lock has to be released by now, since cut takes the same mutex. The deadline lets
  // expire_moves end the session if no window claims it in time.
  inner_->cut(s, std::nullopt, deadline);
  return s->entry.id();
}

// The new window does not become the owner yet. Recording it in `orphan_of` lets ids_of_window
// find the session for it, and dropping the deadline keeps expire_moves away.
void RemoteService::claim_move(std::string_view id, std::string_view to) {
  auto s = inner_->session(id);
  if (!s) return;
  std::lock_guard lock(s->mu);
  if (!s->st.owner) s->st.orphan_of = std::string(to);
  s->st.move_deadline.reset();
}

void RemoteService::abort_move(std::string_view id, std::string_view from) {
  auto s = inner_->session(id);
  if (!s) return;
  {
    std::lock_guard lock(s->mu);
    // With an owner, or without a deadline, no move is pending and there is nothing to give back.
    if (s->st.owner || !s->st.move_deadline) return;
    s->st.owner = std::string(from);
    s->st.move_deadline.reset();
  }
  // Only ownership is restored above; what cut stopped is not started again here, so the window is
  // told by this event.
  inner_->core->sink->emit_to(from, "remote:detached", {Json(s->id)});
}

std::size_t RemoteService::expire_moves(tabs::Clock::time_point now) {
  // The deadline itself already counts as expired. The ids are gathered first and the sessions
  // ended afterwards, outside the search.
  const auto ids = inner_->ids_where([now](const St& st) { return st.move_deadline && now >= *st.move_deadline; });
  for (const auto& id : ids) inner_->end_session(id, "window-closed");
  return ids.size();
}

std::vector<std::string> RemoteService::orphan_window(std::string_view window) {
  const auto ids = inner_->ids_where([window](const St& st) { return st.owner == window; });
  for (const auto& id : ids) {
    // The session is looked up again because it may have ended since the ids were gathered. No
    // deadline is passed, so these orphans are not put up for expire_moves.
    if (auto s = inner_->session(id)) inner_->cut(s, std::string(window), std::nullopt);
  }
  return ids;
}

std::vector<std::string> RemoteService::ids_of_window(std::string_view window) {
  // Orphans count as belonging to the window they came from or were claimed for, so closing that
  // window ends them too.
  return inner_->ids_where([window](const St& st) { return st.owner == window || st.orphan_of == window; });
}

std::size_t RemoteService::connected_count_of(std::string_view window) {
  // Unlike ids_of_window this leaves orphans out, so its number can be lower than the one
  // close_window_sessions returns.
  return inner_->ids_where([window](const St& st) { return st.state == State::Connected && st.owner == window; })
      .size();
}

std::size_t RemoteService::close_window_sessions(std::string_view window, std::string_view reason) {
  const auto ids = ids_of_window(window);
  for (const auto& id : ids) inner_->end_session(id, reason);
  return ids.size();
}

void RemoteService::close_window(std::string_view window, std::string_view reason) {
  close_window_sessions(window, reason);
}

void RemoteService::close_all(std::string_view reason) {
  const auto ids = inner_->ids_where([](const St&) { return true; });
  for (const auto& id : ids) inner_->end_session(id, reason);
}

}  // namespace orv_api::remote
