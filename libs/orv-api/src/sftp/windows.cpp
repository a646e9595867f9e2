// The windows that own connections: tab moves, page reloads and closed
// windows. Selection copies the table first and tests each record on its
// own, so no two locks are held together; the closings run with none.
#include <utility>

#include "orv_api/sftp/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::sftp {

std::vector<std::string> Inner::ids_where(const std::function<bool(const Own&)>& test) const {
  std::vector<std::string> out;
  for (const auto& [id, conn] : conns->snapshot()) {
    // The guard is a temporary of this condition, so the record is unlocked again before the id is
    // stored. The answer can be out of date by the time a caller uses it.
    if (test(*conn->own.lock())) out.push_back(id);
  }
  return out;
}

// Puts the connection between windows: no owner, but a deadline. From there claim_move gives it to
// a window, abort_move hands it back, or expire_moves closes it. A second begin_move fails,
// because the owner is already cleared.
std::expected<void, ApiError> SftpService::begin_move(std::string_view id, std::string_view from,
                                                      tabs::Clock::time_point deadline) {
  auto conn = inner_->conns->get(id);
  if (!conn) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.sftp.connNotFound").render()));
  auto own = conn->own.lock();
  if (!own->owner || *own->owner != from) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.tabNotYours").render()));
  }
  own->owner.reset();
  own->orphaned_from.reset();
  own->move_deadline = deadline;
  return {};
}

// Sets the new owner whatever state the record was in, so it finishes a move and also adopts an
// orphan. An unknown id is ignored.
void SftpService::claim_move(std::string_view id, std::string_view to) {
  auto conn = inner_->conns->get(id);
  if (!conn) return;
  auto own = conn->own.lock();
  own->owner = std::string(to);
  own->orphaned_from.reset();
  own->move_deadline.reset();
}

void SftpService::abort_move(std::string_view id, std::string_view from) {
  auto conn = inner_->conns->get(id);
  if (!conn) return;
  auto own = conn->own.lock();
  // An owner means a claim came first and must not be undone. No deadline means no move is
  // pending, so an orphan stays an orphan.
  if (own->owner || !own->move_deadline) return;
  own->owner = std::string(from);
  own->move_deadline.reset();
}

std::size_t SftpService::expire_moves(tabs::Clock::time_point now) {
  // The deadline itself counts as expired: a move due at 10 s is closed when now is 10 s.
  auto ids = inner_->ids_where([now](const Own& own) { return own.move_deadline && *own.move_deadline <= now; });
  for (const auto& id : ids) inner_->close_with(id, "window-closed");
  return ids.size();
}

std::size_t SftpService::orphan_window(std::string_view window) {
  auto ids = inner_->ids_where([window](const Own& own) { return own.owner && *own.owner == window; });
  for (const auto& id : ids) {
    auto conn = inner_->conns->get(id);
    if (!conn) continue;
    auto own = conn->own.lock();
    // Tested again under the lock, since another window may have claimed the connection after the
    // selection. The returned count still includes such an id.
    if (own->owner && *own->owner == window) {
      own->owner.reset();
      own->orphaned_from = std::string(window);
    }
  }
  return ids.size();
}

void SftpService::close_window(std::string_view window, std::string_view reason) {
  auto ids = inner_->ids_where([window](const Own& own) {
    // Orphans of the window are closed too. A connection in the middle of a move matches neither
    // test and is left to its claim or its deadline.
    return (own.owner && *own.owner == window) || (own.orphaned_from && *own.orphaned_from == window);
  });
  for (const auto& id : ids) inner_->close_with(id, reason);
}

}  // namespace orv_api::sftp
