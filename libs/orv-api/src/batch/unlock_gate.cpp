#include "orv_api/batch/unlock_gate.hpp"

#include <chrono>
#include <future>

#include "../extpm/tasks.hpp"

namespace orv_api::batch {

namespace {

using orv_ssh::records::DeferredError;
using Answer = std::expected<orv_vault::SecretString, DeferredError>;

// The engine waits for an answer in slices of the same length.
constexpr std::chrono::milliseconds kPoll{50};

class GatedDeferred final : public orv_ssh::connect::DeferredSecret,
                            public std::enable_shared_from_this<GatedDeferred> {
 public:
  GatedDeferred(std::shared_ptr<DeferredSecret> inner, std::function<bool()> unlocked,
                std::shared_ptr<UnlockGate> gate, std::stop_token stop)
      : inner_(std::move(inner)), unlocked_(std::move(unlocked)), gate_(std::move(gate)), stop_(std::move(stop)) {}

  std::future<Answer> resolve(bool again) override {
    if (unlocked_()) return inner_->resolve(again);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The wait for the gate and the unlock run outside the engine's time
    // budget, so resolve() itself must answer at once.
    if (!extpm::spawn("batch-unlock", [self = shared_from_this(), promise, again] {
          promise->set_value(self->inside(again));
        })) {
      promise->set_value(std::unexpected(DeferredError::cancelled()));
    }
    return future;
  }
  bool manual_allowed() override { return false; }
  void rejected() override { inner_->rejected(); }
  void typed_accepted(const orv_vault::SecretString& password) override { inner_->typed_accepted(password); }

 private:
  Answer inside(bool again) {
    auto pass = gate_->enter(stop_);
    if (!pass || pass->refused()) return std::unexpected(DeferredError::cancelled());
    auto future = inner_->resolve(again);
    while (future.wait_for(kPoll) != std::future_status::ready) {
      if (stop_.stop_requested()) return std::unexpected(DeferredError::cancelled());
    }
    Answer answer = std::unexpected(DeferredError::cancelled());
    try {
      answer = future.get();
    } catch (const std::future_error&) {
    }
    if (!answer && answer.error().kind == DeferredError::Kind::Cancelled) pass->refused() = true;
    return answer;
  }

  std::shared_ptr<DeferredSecret> inner_;
  std::function<bool()> unlocked_;
  std::shared_ptr<UnlockGate> gate_;
  std::stop_token stop_;
};

}  // namespace

UnlockGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  {
    std::lock_guard lock(gate_->mu_);
    gate_->busy_ = false;
  }
  gate_->cv_.notify_one();
}

std::optional<UnlockGate::Pass> UnlockGate::enter(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, stop, [&] { return !busy_; })) return std::nullopt;
  busy_ = true;
  return Pass(this);
}

std::shared_ptr<UnlockGate> UnlockGates::gate(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  auto it = gates_.find(profile_id);
  if (it == gates_.end()) it = gates_.emplace(std::string(profile_id), std::make_shared<UnlockGate>()).first;
  return it->second;
}

std::shared_ptr<orv_ssh::connect::DeferredSecret> gated_deferred(
    std::shared_ptr<orv_ssh::connect::DeferredSecret> inner, std::function<bool()> unlocked,
    std::shared_ptr<UnlockGate> gate, std::stop_token stop) {
  return std::make_shared<GatedDeferred>(std::move(inner), std::move(unlocked), std::move(gate), std::move(stop));
}

}  // namespace orv_api::batch
