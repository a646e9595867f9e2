#include "orv_ssh/budget.hpp"

#include "orv_ssh/failure.hpp"

namespace orv_ssh::budget {

std::shared_ptr<Budget> Budget::create(Clock::duration limit, Now now) {
  if (!now) now = [] { return Clock::now(); };
  return std::shared_ptr<Budget>(new Budget(limit, std::move(now)));
}

Budget::Budget(Clock::duration limit, Now now)
    : now_(std::move(now)), limit_(limit), started_(now_()) {}

Clock::time_point Budget::deadline() const {
  std::lock_guard lock(paused_mu_);
  return started_ + limit_ + paused_;
}

Budget::PromptGuard Budget::open_question(const std::shared_ptr<Budget>& budget) {
  if (budget->open_.fetch_add(1) == 0) {
    std::lock_guard lock(budget->pause_start_mu_);
    budget->pause_start_ = budget->now_();
  }
  return PromptGuard(budget);
}

Budget::PromptGuard::~PromptGuard() {
  if (budget_) budget_->close_period();
}

void Budget::close_period() {
  if (open_.fetch_sub(1) != 1) return;  // other questions are still open
  std::optional<Clock::time_point> began;
  {
    std::lock_guard lock(pause_start_mu_);
    began = std::exchange(pause_start_, std::nullopt);
  }
  if (!began) return;
  const Clock::duration spent = now_() - *began;
  std::lock_guard lock(paused_mu_);
  if (spent > Clock::duration::zero()) paused_ += spent;
}

std::optional<Clock::duration> Budget::next_wait() const {
  const bool question_open = open_.load() != 0;
  const Clock::time_point until = deadline();
  if (question_open) return Clock::duration(kQuestionPoll);
  const Clock::time_point now = now_();
  if (now >= until) return std::nullopt;
  return until - now;
}

CancelGuard::CancelGuard(audit_fields::AuditBase base, records::AuditSource audit,
                         records::Purpose purpose, std::string method, Clock::time_point start)
    : base_(std::move(base)),
      audit_(std::move(audit)),
      purpose_(purpose),
      method_(std::move(method)),
      start_(start) {}

CancelGuard::~CancelGuard() {
  if (!armed_ || !audit_) return;
  const failure::ConnectError cancelled(failure::Kind::Cancelled);
  audit_().info("ssh.connect.cancel",
                base_.fields(failure::fail_detail(purpose_, method_, cancelled, start_)));
}

}  // namespace orv_ssh::budget
