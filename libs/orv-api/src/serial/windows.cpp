// Serial sessions across windows and tabs: page reloads, tab moves, closing
// windows and the end of the program.
#include "orv_i18n/message.hpp"
#include "serial/inner.hpp"

namespace orv_api::serial {

namespace {

// "user" becomes the phrase "closed by user"; any other reason passes through word for word. The
// result may point into the caller's text, so it must not outlive the reason.
std::string_view reason_text(std::string_view reason) { return reason == "user" ? "closed by user" : reason; }

ApiError move_error(const char* key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

// The ids of the sessions whose binding passes `test`, each tested under its
// own output lock after the registry lock was let go.
template <class Test>
std::vector<std::string> select(const Inner& inner, Test test) {
  std::vector<std::string> ids;
  for (auto& [id, s] : inner.snapshot()) {
    std::lock_guard lock(s->out_mu);
    if (test(s->out)) ids.push_back(id);
  }
  return ids;
}

}  // namespace

void SerialService::close_window(std::string_view window, std::string_view reason) {
  close_window_sessions(window, reason);
}

// The ids are collected first and dropped afterwards, so no output lock taken by the search is
// still held when drop_session runs. Orphans of the window are closed and counted along with the
// sessions it still owns.
std::size_t SerialService::close_window_sessions(std::string_view window, std::string_view reason) {
  const auto ids = ids_of_window(window);
  for (const auto& id : ids) inner_->drop_session(id, reason_text(reason));
  return ids.size();
}

std::vector<std::string> SerialService::orphan_window(std::string_view window) {
  std::vector<std::string> ids;
  for (auto& [id, s] : inner_->snapshot()) {
    std::lock_guard lock(s->out_mu);
    if (s->out.owner != window) continue;
    // Owner and orphan mark change under one lock, so a reader under out_mu does not catch the
    // session between the two, when ids_of_window would miss it.
    s->out.owner.reset();
    s->out.orphan_of = std::string(window);
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> SerialService::ids_of_window(std::string_view window) {
  // An empty optional equals no window name. A session in the middle of a move has neither mark,
  // so closing the window it came from passes it by.
  return select(*inner_, [&](const Out& out) { return out.owner == window || out.orphan_of == window; });
}

std::size_t SerialService::connected_count_of(std::string_view window) {
  return select(*inner_, [&](const Out& out) { return out.owner == window; }).size();
}

void SerialService::close_all(std::string_view reason) {
  for (auto& [id, s] : inner_->snapshot()) inner_->drop_session(id, reason_text(reason));
}

// An ownerless session fails the owner check as well, so a second begin_move during a move is
// refused. A session without a server id is still a success and gives an empty string.
std::expected<std::string, ApiError> SerialService::begin_move(std::string_view id, std::string_view from,
                                                               tabs::Clock::time_point deadline) {
  auto s = inner_->session(id);
  if (!s) return std::unexpected(move_error("be.api.common.sessionNotFound"));
  {
    // The live lock is let go before the output lock is taken, so the two are not nested here.
    std::lock_guard lock(s->live_mu);
    if (s->live.state == SerialState::Opening) return std::unexpected(move_error("be.api.common.tabConnecting"));
  }
  std::lock_guard lock(s->out_mu);
  if (s->out.owner != from) return std::unexpected(move_error("be.api.common.tabNotYours"));
  // With both marks gone, only the deadline still ties the session to an end: claim_move or
  // abort_move clears it, or expire_moves drops the session.
  s->out.owner.reset();
  s->out.orphan_of.reset();
  s->out.move_deadline = deadline;
  return s->server_id.value_or(std::string());
}

void SerialService::claim_move(std::string_view id, std::string_view to) {
  auto s = inner_->session(id);
  if (!s) return;
  std::lock_guard lock(s->out_mu);
  // The target window gets the orphan mark until an owner is set, so closing that window finds the
  // session. If an owner is already there, just the deadline is cleared.
  if (!s->out.owner) s->out.orphan_of = std::string(to);
  s->out.move_deadline.reset();
}

void SerialService::abort_move(std::string_view id, std::string_view from) {
  auto s = inner_->session(id);
  if (!s) return;
  {
    std::lock_guard lock(s->out_mu);
    // A set owner or a missing deadline means the move is already over, so a late or repeated
    // abort changes nothing.
    if (s->out.owner || !s->out.move_deadline) return;
    s->out.owner = std::string(from);
    s->out.move_deadline.reset();
  }
  // Its tab attaches again and catches up with what was logged meanwhile.
  inner_->core->sink->emit_to(from, "serial:detached", {Json(s->id)});
}

std::size_t SerialService::expire_moves(tabs::Clock::time_point now) {
  // A deadline equal to now has expired. Sessions without a deadline are not in a move and do not
  // match.
  const auto ids = select(*inner_, [&](const Out& out) { return out.move_deadline && now >= *out.move_deadline; });
  for (const auto& id : ids) inner_->drop_session(id, "window-closed");
  return ids.size();
}

std::size_t SerialService::count() const {
  std::lock_guard lock(inner_->registry_mu);
  return inner_->registry.size();
}

// The outer optional is empty for an unknown session, the inner one for a known session that has
// no server id.
std::optional<std::optional<std::string>> SerialService::session_server_id(std::string_view id) const {
  std::lock_guard lock(inner_->registry_mu);
  auto it = inner_->registry.find(id);
  if (it == inner_->registry.end()) return std::nullopt;
  return it->second->server_id;
}

}  // namespace orv_api::serial
