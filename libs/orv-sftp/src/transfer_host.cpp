/*
 * Hands one answer to the threads waiting for it: the first answer given stays, and a stop before
 * it ends the wait with nullopt.
 */
#include "orv_sftp/transfer_host.hpp"

namespace orv_sftp::transfers {

void PendingAnswer::give(orv_core::Json answer) {
  {
    std::lock_guard guard(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
  }
  given_.notify_all();
}

std::optional<orv_core::Json> PendingAnswer::wait(std::stop_token stop) {
  std::unique_lock guard(mutex_);
  if (!given_.wait(guard, stop, [&] { return answer_.has_value(); })) return std::nullopt;
  return answer_;
}

}  // namespace orv_sftp::transfers
