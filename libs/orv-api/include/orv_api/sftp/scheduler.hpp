// Where the SFTP service's background work runs: short delayed tasks on the
// network runtime, and each transfer job or waiting question on a thread of
// its own, so that nothing that can wait for minutes holds a runtime worker.
// Every thread started here is joined before the service goes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "orv_api/runtime.hpp"
#include "orv_sftp/transfer_queue.hpp"

namespace orv_api::sftp {

// Threads that may block for as long as their work takes. Finished threads
// are joined by the next start; join_all waits for the rest.
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() { join_all(); }

  void start(std::function<void()> task);
  // Waits until every started thread has returned, also those started while
  // waiting. A thread of this set that calls it is detached, not joined.
  void join_all();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked(std::list<Entry>& finished);

  std::mutex mu_;
  std::list<Entry> entries_;
};

class RuntimeScheduler final : public orv_sftp::transfers::Scheduler {
 public:
  explicit RuntimeScheduler(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  // Dropped when the runtime has shut down.
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void spawn(std::function<void()> task) override { threads_.start(std::move(task)); }

  void join() { threads_.join_all(); }

 private:
  std::shared_ptr<Runtime> runtime_;
  Threads threads_;
};

}  // namespace orv_api::sftp
