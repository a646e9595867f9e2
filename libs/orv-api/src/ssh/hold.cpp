// Lending a terminal tab's live connection to another service (a file browser
// on the same login): the holds are counted, and the connection stays open
// until its terminal and every hold have let go.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "orv_api/ssh/service.hpp"

namespace orv_api::ssh {

ConnHold::ConnHold(std::shared_ptr<ServiceState> state, std::shared_ptr<Connection> conn)
    : state_(std::move(state)), conn_(std::move(conn)) {}

ConnHold::~ConnHold() {
  if (!state_ || !conn_) return;  // moved from
  bool close = false;
  {
    std::lock_guard registry(state_->sessions_mu);
    bool released = false;
    {
      std::lock_guard held(state_->held_mu);
      auto& list = state_->held;
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == conn_; });
      if (it != list.end() && --it->second == 0) {
        list.erase(it);
        released = true;
      }
    }
    close = released && !state_->connection_in_use_locked(conn_.get());
  }
  if (close) state_->close_later(std::move(conn_));
}

std::optional<LentConnection> ServiceState::hold_tab_connection(std::string_view server_id) {
  std::lock_guard registry(sessions_mu);
  // The map's order is the ids' byte order.
  for (const auto& [id, session] : sessions) {
    if (session->entry.id() != server_id) continue;

    auto live = session->live.lock();
    if (!live->conn || !live->shell || live->conn->is_closed()) continue;
    {
      std::lock_guard held_lock(held_mu);
      auto it = std::find_if(held.begin(), held.end(), [&](const auto& e) { return e.first == live->conn; });
      if (it != held.end()) {
        ++it->second;
      } else {
        held.emplace_back(live->conn, 1);
      }
    }
    OpenedConnection opened{live->conn_id, session->entry.json(), session->server_ref, session->user_ref,
                            live->conn};
    return LentConnection{id, std::move(opened), ConnHold(shared_from_this(), live->conn)};
  }
  return std::nullopt;
}

}  // namespace orv_api::ssh
