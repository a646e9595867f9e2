/*
 * Keeps a stream's count of unconsumed bytes under one mutex; grant and cancel wake all waiting
 * writers, each of which then checks again whether its own size fits.
 */
#include "credit_gate.hpp"

#include <algorithm>

namespace harness {

bool CreditGate::acquire(std::size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return cancelled_ || outstanding_ + n <= window_; });
  if (cancelled_) return false;
  outstanding_ += n;
  return true;
}

void CreditGate::grant(std::size_t n) {
  {
    std::lock_guard lock(mu_);
    // Clamped because the unsigned count would wrap: with 3 out, a grant of 5 leaves 0.
    outstanding_ -= std::min(n, outstanding_);
  }
  cv_.notify_all();
}

void CreditGate::cancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool CreditGate::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

std::size_t CreditGate::outstanding() const {
  std::lock_guard lock(mu_);
  return outstanding_;
}

}  // namespace harness
