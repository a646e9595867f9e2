// Terminal output on its way to a window's page, paced across terminals.
//
// Each terminal's own flow window bounds what it has in flight, but a page
// renders the output of all its terminals through one event stream: forty
// busy terminals with a full window each would queue a couple of hundred
// megabytes ahead of a typed key's echo. So the output of every terminal
// shown in one window shares one budget of unacknowledged units (UTF-16
// units, as the page counts them): a batch goes out while the window's
// outstanding units are below the budget (so they pass it by one batch at
// most), the terminals that wait take turns in the order they asked, and
// the next batch of a terminal the user just typed in (its echo) goes ahead
// of them without waiting. Once a window's page has caught up with a flood
// and all terminal output has been quiet a while, the heap's free memory
// goes back to the system.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <stop_token>

namespace orv_api {

class OutputPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Outstanding units a window's page may hold across all its terminals:
  // one terminal's flow window, so that a lone busy terminal flows as it
  // would alone, and many of them hold no more than one.
  static constexpr std::uint64_t kBudget = std::uint64_t{4} << 20;
  // How long a keystroke's lead waits for its terminal's next batch.
  static constexpr Clock::duration kTypingLead = std::chrono::seconds(1);
  // How long no terminal output may have passed before the heap is given back.
  static constexpr Clock::duration kQuiet = std::chrono::seconds(1);

  explicit OutputPacer(std::uint64_t budget = kBudget, Clock::duration typing_lead = kTypingLead);
  OutputPacer(const OutputPacer&) = delete;
  OutputPacer& operator=(const OutputPacer&) = delete;

  // Blocks until `units` of `session`'s output may go to `window`, and counts
  // them as outstanding there.
  // Returns at `deadline` whatever the budget, at once after `forget` of the
  // session, and at once while `ended` holds (asked under the pacer's lock,
  // again after every change), so that a page that stopped acknowledging, or
  // a session that ended, never holds a pump for good.
  void acquire(std::string_view window, std::string_view session, std::uint64_t units, Clock::time_point deadline,
               const std::function<bool()>& ended = [] { return false; });
  // The page acknowledged `units` of `session`'s output in `window`; more
  // than the session has outstanding there gives back what it has.
  void release(std::string_view window, std::string_view session, std::uint64_t units);
  // The user typed in `session`: its next batch goes first.
  void typed(std::string_view session);
  // The session's outstanding units are given back in every window (its
  // view reattached and forgot them, or the session ended); a pump of it
  // that waits goes on.
  void forget(std::string_view session);

  // What `window` holds outstanding, in units, and how many pumps wait for it.
  std::uint64_t outstanding(std::string_view window) const;
  std::size_t waiting(std::string_view window) const;

 private:
  struct Turn {
    std::uint64_t ticket;
    std::string session;
    bool freed = false;  // forgotten while it waited
  };
  struct Window {
    std::uint64_t outstanding = 0;
    std::uint64_t carried = 0;  // units taken since it last had none outstanding
    std::map<std::string, std::uint64_t, std::less<>> by_session;
    std::deque<Turn> turns;  // the waiting pumps, oldest first
  };

  // Whether the session holds a keystroke's lead; takes it.
  bool take_lead_locked(std::string_view session, Clock::time_point now);
  void take_locked(Window& w, std::string_view session, std::uint64_t units);

  // Asks the give-back thread to return the heaps' free memory.
  void give_back_memory();
  void give_back_loop(std::stop_token stop);

  // Output passed: a give-back owed waits for the quiet after it.
  void touch();

  const std::uint64_t budget_;
  const Clock::duration typing_lead_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, Clock::time_point, std::less<>> typed_at_;
  std::uint64_t next_ticket_ = 1;

  std::mutex owed_mu_;
  std::condition_variable_any owed_changed_;
  bool owed_ = false;
  std::atomic<Clock::rep> last_output_{0};  // since the clock's epoch
  std::jthread giver_;  // last: it starts once the rest is ready
};

}  // namespace orv_api
