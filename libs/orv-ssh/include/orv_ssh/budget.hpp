// The time budget of one connection attempt, which stops counting while the
// user answers a question, and the guard that closes a connection start with
// a cancellation event when the connection call is abandoned.
//
//   auto budget = Budget::create(std::chrono::seconds(limit));
//   bool done = budget->within([&](auto d) { return attempt.wait_for(d) == std::future_status::ready; });
//   ... inside the attempt:  auto answer = Budget::prompt(budget, [&] { return ask_user(); });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/records.hpp"

namespace orv_ssh::budget {

using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;

// How often the waiting loop looks again while a question is open.
inline constexpr std::chrono::milliseconds kQuestionPoll{200};

class Budget {
 public:
  // `now` replaces the steady clock (tests).
  static std::shared_ptr<Budget> create(Clock::duration limit, Now now = {});

  Clock::duration limit() const { return limit_; }
  Clock::time_point started() const { return started_; }
  // started + limit + the time of closed question periods.
  Clock::time_point deadline() const;
  std::uint32_t open_questions() const { return open_.load(); }

  // One open question; the period closes when the last open guard is released.
  class PromptGuard {
   public:
    PromptGuard(PromptGuard&& other) noexcept : budget_(std::move(other.budget_)) {}
    PromptGuard& operator=(PromptGuard&&) = delete;
    PromptGuard(const PromptGuard&) = delete;
    ~PromptGuard();

   private:
    friend class Budget;
    explicit PromptGuard(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {}
    std::shared_ptr<Budget> budget_;
  };

  // Starts a question period (overlapping questions form one period).
  static PromptGuard open_question(const std::shared_ptr<Budget>& budget);

  // Waits for `question()` as a question period and returns its result.
  template <class F>
  static auto prompt(const std::shared_ptr<Budget>& budget, F&& question) -> decltype(question()) {
    PromptGuard guard = open_question(budget);
    return std::forward<F>(question)();
  }

  // One look of the waiting loop: none when the budget has expired (no question
  // open and the deadline reached); else how long to wait before the next look
  // (the time left, or kQuestionPoll while a question is open).
  std::optional<Clock::duration> next_wait() const;

  // The waiting loop. `wait_for(d)` waits at most d for the attempt and tells
  // whether it has finished. True: the attempt finished; false: the budget
  // expired and the caller drops the attempt.
  template <class W>
  bool within(W&& wait_for) const {
    for (;;) {
      std::optional<Clock::duration> wait = next_wait();
      if (!wait) return false;
      if (wait_for(*wait)) return true;
    }
  }

 private:
  Budget(Clock::duration limit, Now now);
  void close_period();

  Now now_;
  Clock::duration limit_;
  Clock::time_point started_;
  std::atomic<std::uint32_t> open_{0};
  mutable std::mutex paused_mu_;
  Clock::duration paused_{0};
  std::mutex pause_start_mu_;
  std::optional<Clock::time_point> pause_start_;
};

// Created armed right after "ssh.connect.start"; still armed when released, it
// writes "ssh.connect.cancel" (info) with the cancellation's failure detail.
class CancelGuard {
 public:
  CancelGuard(audit_fields::AuditBase base, records::AuditSource audit,
              records::Purpose purpose, std::string method, Clock::time_point start);
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;
  ~CancelGuard();

  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  audit_fields::AuditBase base_;
  records::AuditSource audit_;
  records::Purpose purpose_;
  std::string method_;
  Clock::time_point start_;
  bool armed_ = true;
};

}  // namespace orv_ssh::budget
