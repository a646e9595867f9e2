/*
 * A cancellation flag that copies of a token share, with callbacks that run once when it fires.
 * Firing a token also fires its children, while firing a child leaves the parent alone. Callbacks
 * run outside the lock, so they may use the same token.
 */
#include "orv_mcp/cancel.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace orv_mcp {

struct CancelToken::State {
  std::mutex mu;
  bool fired = false;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // The child's registration with its parent, dropped with the child.
  Subscription in_parent;

  void remove(std::uint64_t id) {
    // Declared before the lock so that the callback is destroyed after unlocking; its captures may
    // run code that comes back to this token.
    std::function<void()> gone;
    std::lock_guard lock(mu);
    auto it = callbacks.find(id);
    if (it == callbacks.end()) return;
    gone = std::move(it->second);
    callbacks.erase(it);
  }
};

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelToken::Subscription::~Subscription() { reset(); }

void CancelToken::Subscription::reset() {
  // Id 0 marks an empty subscription; real ids start at 1.
  if (id_ == 0) return;
  if (auto state = state_.lock()) state->remove(id_);
  state_.reset();
  id_ = 0;
}

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
  auto state = std::make_shared<State>();
  // Weak, so the parent's callback does not keep an abandoned child alive. With a parent that has
  // already fired, the child is returned fired.
  std::weak_ptr<State> weak = state;
  state->in_parent = on_fire([weak] {
    if (auto s = weak.lock()) CancelToken(s).fire();
  });
  return CancelToken(std::move(state));
}

void CancelToken::fire() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->fired) return;
    state_->fired = true;
    // Taken out under the lock, so a second fire() finds nothing to run. Dropping a subscription
    // from now on no longer stops its callback.
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, callback] : callbacks) callback();
}

bool CancelToken::fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

CancelToken::Subscription CancelToken::on_fire(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->fired) {
      const std::uint64_t id = state_->next++;
      state_->callbacks.emplace(id, std::move(callback));
      return Subscription(state_, id);
    }
  }
  // The token has already fired, so the callback runs now on the caller's thread.
  callback();
  return {};
}

}  // namespace orv_mcp
