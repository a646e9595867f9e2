/*
 * Holds back output per window, so that a session charging units in acquire waits while the
 * window's outstanding total is at or over the budget. Waiters go in ticket order, release and
 * forget lower the total and wake them, and a session that typed within the typing lead skips the
 * queue once. After enough output has been carried, release asks a background thread to hand free
 * heap memory back to the system once output has gone quiet. mu_ guards the windows and typing
 * times, while owed_mu_ guards the request to that thread.
 */
#include "orv_api/output_pacer.hpp"

#include <malloc.h>

#include <algorithm>

namespace orv_api {

// The thread starts inside the initializer list and uses last_output_ and the owed_ members at
// once, so giver_ has to be the last of them to be initialized.
OutputPacer::OutputPacer(std::uint64_t budget, Clock::duration typing_lead)
    : budget_(budget), typing_lead_(typing_lead), giver_([this](std::stop_token stop) { give_back_loop(stop); }) {}

void OutputPacer::touch() { last_output_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

// Needs mu_ held. The entry goes whether it is fresh or stale, so one typed call lets at most one
// acquire past the queue.
bool OutputPacer::take_lead_locked(std::string_view session, Clock::time_point now) {
  auto it = typed_at_.find(session);
  if (it == typed_at_.end()) return false;
  const bool fresh = now - it->second < typing_lead_;
  typed_at_.erase(it);
  return fresh;
}

// Adds without looking at the budget, so the total may pass it: with a budget of 100 and 99
// outstanding, taking 50 gives 149, and the next waits until it is below 100 again.
void OutputPacer::take_locked(Window& w, std::string_view session, std::uint64_t units) {
  w.outstanding += units;
  w.carried += units;
  auto it = w.by_session.find(session);
  if (it == w.by_session.end()) it = w.by_session.emplace(std::string(session), 0).first;
  it->second += units;
}

void OutputPacer::acquire(std::string_view window, std::string_view session, std::uint64_t units,
                          Clock::time_point deadline, const std::function<bool()>& ended) {
  touch();
  std::unique_lock lock(mu_);
  auto wit = windows_.find(window);
  if (wit == windows_.end()) wit = windows_.emplace(std::string(window), Window{}).first;
  // The reference has to outlive the waits below. It does because release and forget erase a
  // window only when its turns are empty, and a waiting call keeps its turn listed.
  Window& w = wit->second;
  const bool lead = take_lead_locked(session, Clock::now());
  // A newcomer queues behind existing turns even when there is room, which keeps the order fair.
  // ended runs with mu_ held, so it must not call into the pacer.
  if (lead || (w.turns.empty() && w.outstanding < budget_) || ended()) {
    take_locked(w, session, units);
    return;
  }
  const std::uint64_t ticket = next_ticket_++;
  w.turns.push_back(Turn{ticket, std::string(session)});
  // Looked up afresh at each use, since other waiters add and erase turns while this one sleeps.
  const auto mine = [&] {
    return std::find_if(w.turns.begin(), w.turns.end(), [&](const Turn& t) { return t.ticket == ticket; });
  };
  for (;;) {
    const auto now = Clock::now();
    const bool first = w.turns.front().ticket == ticket;
    // Whatever ends the wait, even the deadline or a forget, the units are charged below, so the
    // matching release is still due.
    if (take_lead_locked(session, now) || (first && w.outstanding < budget_) || mine()->freed || ended() ||
        now >= deadline) {
      break;
    }
    changed_.wait_until(lock, deadline);
  }
  w.turns.erase(mine());
  take_locked(w, session, units);
  // The next in turn may go as well.
  changed_.notify_all();
}

void OutputPacer::release(std::string_view window, std::string_view session, std::uint64_t units) {
  touch();
  bool caught_up = false;
  {
    std::lock_guard lock(mu_);
    auto wit = windows_.find(window);
    if (wit == windows_.end()) return;
    Window& w = wit->second;
    auto it = w.by_session.find(session);
    if (it == w.by_session.end()) return;
    // Clamped to what the session holds, so a release of 25 against 10 held gives back 10 and the
    // unsigned totals cannot wrap. A release that comes after forget finds no entry and changes
    // nothing.
    const std::uint64_t given = std::min(units, it->second);
    it->second -= given;
    w.outstanding -= given;
    if (it->second == 0) w.by_session.erase(it);
    // Trimmed floods run dry often on their way: what passed since the last
    // give-back counts, however many times the window ran dry meanwhile.
    if (w.outstanding == 0 && w.carried >= budget_ / 2) {
      caught_up = true;
      w.carried = 0;
    }
    if (w.outstanding == 0 && w.turns.empty()) windows_.erase(wit);
    changed_.notify_all();
  }
  if (caught_up) give_back_memory();
}

void OutputPacer::give_back_memory() {
  {
    std::lock_guard lock(owed_mu_);
    owed_ = true;
  }
  owed_changed_.notify_all();
}

void OutputPacer::give_back_loop(std::stop_token stop) {
  // A flood leaves the heaps of the threads that carried it mostly free but
  // still mapped. Given back once no output has passed for the quiet time:
  // while terminals still print, their threads take the memory again at
  // once, and a give-back walks every heap under its lock, holding up their
  // allocations. A give-back asked for meanwhile is owed, not dropped.
  std::unique_lock lock(owed_mu_);
  while (!stop.stop_requested()) {
    if (!owed_changed_.wait(lock, stop, [&] { return owed_; })) return;
    for (;;) {
      const Clock::time_point quiet_at =
          Clock::time_point(Clock::duration(last_output_.load(std::memory_order_relaxed))) + kQuiet;
      if (Clock::now() >= quiet_at) break;
      // touch moves the quiet point without notifying, so the sleep runs to the old point and the
      // loop works it out again. The predicate stays false so that a new request cannot cut the
      // quiet time short.
      owed_changed_.wait_until(lock, stop, quiet_at, [] { return false; });
      if (stop.stop_requested()) return;
    }
    // Cleared before the trim, so a request made while malloc_trim runs sets it again and earns
    // another round.
    owed_ = false;
    lock.unlock();
    malloc_trim(0);
    lock.lock();
  }
}

void OutputPacer::typed(std::string_view session) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  // Dropping stale entries here keeps the map down to sessions that typed within the lead.
  std::erase_if(typed_at_, [&](const auto& entry) { return now - entry.second >= typing_lead_; });
  typed_at_.insert_or_assign(std::string(session), now);
  changed_.notify_all();
}

void OutputPacer::forget(std::string_view session) {
  std::lock_guard lock(mu_);
  for (auto wit = windows_.begin(); wit != windows_.end();) {
    Window& w = wit->second;
    if (auto it = w.by_session.find(session); it != w.by_session.end()) {
      w.outstanding -= it->second;
      w.by_session.erase(it);
    }
    // A freed turn stays in the list until its own acquire wakes and erases it, which also keeps
    // the window alive until then.
    for (auto& turn : w.turns) turn.freed = turn.freed || turn.session == session;
    wit = w.outstanding == 0 && w.turns.empty() ? windows_.erase(wit) : std::next(wit);
  }
  changed_.notify_all();
}

std::uint64_t OutputPacer::outstanding(std::string_view window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.outstanding;
}

std::size_t OutputPacer::waiting(std::string_view window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.turns.size();
}

}  // namespace orv_api
