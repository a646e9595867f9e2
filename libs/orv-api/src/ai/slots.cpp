/*
 * Gives each key one holder at a time, in ticket order: acquire queues a ticket and waits until it
 * heads a line without a holder, and the guard it returns hands the line back through release. One
 * mutex guards the lines and the ticket counter, and a line left with neither holder nor waiters
 * is erased.
 */
#include "orv_api/ai/slots.hpp"

#include <algorithm>
#include <chrono>

namespace orv_api::ai::slots {

SlotGuard::~SlotGuard() {
  if (slots_) slots_->release(key_, ticket_);
}

std::optional<SlotGuard> ConnSlots::acquire(const std::string& key, const std::function<bool()>& stop,
                                            const std::function<void()>& waiting) {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = state_.next_ticket++;
  state_.lines[key].queue.push_back(ticket);
  bool told = !waiting;
  for (;;) {
    Line& line = state_.lines[key];
    if (!line.holder && !line.queue.empty() && line.queue.front() == ticket) {
      line.queue.pop_front();
      line.holder = ticket;
      lock.unlock();
      return SlotGuard(key, shared_from_this(), ticket);
    }
    if (!told) {
      told = true;
      lock.unlock();
      waiting();
      lock.lock();
      // The lock was dropped for the callback, so the turn may have come meanwhile: check again
      // first.
      continue;
    }
    if (stop()) {
      std::erase(line.queue, ticket);
      if (!line.holder && line.queue.empty()) state_.lines.erase(key);
      lock.unlock();
      cv_.notify_all();
      return std::nullopt;
    }
    // The 100 ms limit keeps stop() polled when nobody notifies.
    cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void ConnSlots::release(const std::string& key, std::uint64_t ticket) {
  {
    std::lock_guard lock(mu_);
    auto it = state_.lines.find(key);
    if (it != state_.lines.end() && (!it->second.holder || *it->second.holder == ticket)) {
      it->second.holder.reset();
      if (it->second.queue.empty()) state_.lines.erase(it);
    }
  }
  cv_.notify_all();
}

std::size_t ConnSlots::lines() const {
  std::lock_guard lock(mu_);
  return state_.lines.size();
}

}  // namespace orv_api::ai::slots
