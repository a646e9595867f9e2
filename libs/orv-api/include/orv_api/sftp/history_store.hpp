// The service's one transfer history behind a lock, written some time after
// a change instead of at every change, so a burst of ended jobs costs one
// write. Once closed, every change is written at once on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "orv_sftp/history.hpp"
#include "orv_sftp/transfer_queue.hpp"

namespace orv_api::sftp {

class HistoryStore : public std::enable_shared_from_this<HistoryStore> {
 public:
  static constexpr std::chrono::milliseconds kFlushDelay{500};

  // Delayed writes wait through `scheduler`'s after() and write on a thread
  // it spawns.
  HistoryStore(orv_sftp::history::TransferHistory history,
               std::shared_ptr<orv_sftp::transfers::Scheduler> scheduler)
      : scheduler_(std::move(scheduler)), history_(std::move(history)) {}

  // Runs `fn` (TransferHistory&) under the lock; keep it to one short step.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(history_);
  }

  // Writes the whole history now, under the lock.
  void flush();
  // Asks for a write: now when closed, else one delayed write for every
  // change until it starts.
  void schedule();
  // From now on every change is written at once; writes the history now.
  void close();
  bool closed() const { return closed_.load(); }

 private:
  std::shared_ptr<orv_sftp::transfers::Scheduler> scheduler_;
  std::mutex mu_;
  orv_sftp::history::TransferHistory history_;
  std::atomic<bool> scheduled_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace orv_api::sftp
