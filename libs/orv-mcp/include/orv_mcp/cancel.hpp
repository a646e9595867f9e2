// Cancellation tokens shared between the listener, its connections, their
// sessions and the tool calls of a session. A child fires with its parent;
// firing a child leaves the parent alone. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace orv_mcp {

class CancelToken {
 public:
  struct State;

  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    void reset();
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  CancelToken();

  CancelToken child() const;
  void fire() const;
  bool fired() const;
  // The same token, not merely one in the same state.
  friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.state_ == b.state_; }
  // Runs `callback` once when the token fires, at once (on this thread) when
  // it already has. Callbacks run outside the token's lock.
  [[nodiscard]] Subscription on_fire(std::function<void()> callback) const;

 private:
  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orv_mcp
