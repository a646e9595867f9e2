#include "application.hpp"

namespace varnhelm {

bool Application::manage(std::shared_ptr<AppState> state) const {
  {
    std::lock_guard lock(mu_);
    if (state_ || !state) return false;
    state_ = std::move(state);
  }
  registered_.notify_all();
  return true;
}

std::shared_ptr<AppState> Application::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::shared_ptr<AppState> Application::wait_state() const {
  std::unique_lock lock(mu_);
  registered_.wait(lock, [&] { return state_ != nullptr; });
  return state_;
}

}  // namespace varnhelm
