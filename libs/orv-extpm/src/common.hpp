// Small helpers the modules of the library share.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "orv_core/fifo_mutex.hpp"

// Returns the error of an expected value from the enclosing function.
#define ORV_EXTPM_TRY(var, expr) \
  auto var = (expr);             \
  if (!var) return std::unexpected(std::move(var.error()))

namespace orv_extpm::common {

// One operation at a time: holds the provider's fair lock, and makes the stop
// token the operation's for the inner calls while it does.
class Op {
 public:
  Op(orv_core::FifoMutex& mu, std::stop_token& slot, std::stop_token stop) : mu_(mu), slot_(slot) {
    mu_.lock();
    slot_ = std::move(stop);
  }
  ~Op() {
    slot_ = {};
    mu_.unlock();
  }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

 private:
  orv_core::FifoMutex& mu_;
  std::stop_token& slot_;
};

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace orv_extpm::common
