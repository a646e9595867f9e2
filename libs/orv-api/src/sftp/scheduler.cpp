/*
 * Runs tasks on threads of their own and makes sure that each can be waited for. Starting a task
 * also collects threads that have finished, and join_all waits for the rest. mu_ guards entries_,
 * but joining happens after it is released, so a running task can start another without a
 * deadlock.
 */
#include "orv_api/sftp/scheduler.hpp"

#include <utility>

namespace orv_api::sftp {

void Threads::reap_locked(std::list<Entry>& finished) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Taken before the splice, which moves the node into the other list and would carry the
    // iteration along with it.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), entries_, it);
    it = next;
  }
}

void Threads::start(std::function<void()> task) {
  std::list<Entry> finished;
  {
    std::lock_guard lock(mu_);
    reap_locked(finished);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is the last thing the thread touches, so a reaped thread
    // only has its return left to do.
    std::thread thread([done, task = std::move(task)]() mutable {
      task();
      // Destroys what the task captured before the flag is raised, so a later join does not wait
      // for those destructors.
      task = nullptr;
      done->store(true);
    });
    entries_.push_back(Entry{std::move(thread), std::move(done)});
  }
  for (auto& entry : finished) entry.thread.join();
}

// Repeats until the list is empty, because a task being joined may have started more threads after
// the swap.
void Threads::join_all() {
  for (;;) {
    std::list<Entry> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(entries_);
    }
    if (taken.empty()) return;
    for (auto& entry : taken) {
      // A thread cannot join itself; when a task ends up here, its own thread is detached instead.
      if (entry.thread.get_id() == std::this_thread::get_id()) {
        entry.thread.detach();
      } else {
        entry.thread.join();
      }
    }
  }
}

void RuntimeScheduler::after(std::chrono::milliseconds delay, std::function<void()> task) {
  runtime_->after(delay, std::move(task));
}

}  // namespace orv_api::sftp
