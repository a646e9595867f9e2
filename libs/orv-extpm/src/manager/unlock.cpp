// One provider unlock per profile at a time: the first caller runs it and
// publishes the outcome; callers arriving meanwhile wait for that outcome.
#include "orv_extpm/manager.hpp"

namespace orv_extpm::manager {

// Shared by the caller that runs the unlock and those that wait, so it outlives its map entry
// until the last of them is done. mu guards the other fields.
struct ExtPmManager::Inflight {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<Result> outcome;
  bool closed = false;
  std::size_t waiters = 0;
};

// Takes the entry out of the map and closes it; a waiter that finds it closed
// without an outcome learns that the unlock was abandoned.
class ExtPmManager::InflightGuard {
 public:
  InflightGuard(ExtPmManager& manager, std::string profile_id, std::shared_ptr<Inflight> slot)
      : manager_(manager), profile_id_(std::move(profile_id)), slot_(std::move(slot)) {}
  InflightGuard(const InflightGuard&) = delete;
  InflightGuard& operator=(const InflightGuard&) = delete;
  ~InflightGuard() {
    {
      std::lock_guard lock(manager_.inflight_mu_);
      const auto it = manager_.inflight_.find(profile_id_);
      // Erases the entry only if it is still this guard's own slot.
      if (it != manager_.inflight_.end() && it->second == slot_) manager_.inflight_.erase(it);
    }
    {
      std::lock_guard lock(slot_->mu);
      // Closing comes on every way out, including an exception from the provider, so waiters
      // cannot be left hanging.
      slot_->closed = true;
    }
    slot_->cv.notify_all();
  }

  void publish(const Result& outcome) {
    {
      std::lock_guard lock(slot_->mu);
      slot_->outcome = outcome;
    }
    slot_->cv.notify_all();
  }

 private:
  ExtPmManager& manager_;
  std::string profile_id_;
  std::shared_ptr<Inflight> slot_;
};

Result ExtPmManager::unlock_shared(const RuntimeHandle& handle, std::optional<SecretString> password,
                                   std::stop_token stop) {
  const std::string& id = handle.profile.id;
  std::shared_ptr<Inflight> running;
  std::shared_ptr<Inflight> mine;
  {
    // Lookup and insertion share one lock, so exactly one of several simultaneous callers gets to
    // create the slot.
    std::lock_guard lock(inflight_mu_);
    if (const auto it = inflight_.find(id); it != inflight_.end()) {
      running = it->second;
    } else {
      mine = std::make_shared<Inflight>();
      inflight_.emplace(id, mine);
    }
  }
  if (running) {
    // The running unlock uses the first caller's password; this one is dropped before the wait.
    password.reset();
    std::unique_lock lock(running->mu);
    ++running->waiters;
    // Ends on an outcome, on closing or on this caller's own stop request, which leaves the
    // running unlock untouched.
    running->cv.wait(lock, stop, [&] { return running->outcome.has_value() || running->closed; });
    --running->waiters;
    // Checked first, so a published outcome is returned even if the slot has been closed since.
    if (running->outcome) return *running->outcome;
    return std::unexpected(ExtPmError(ExtPmError::Code::Cancelled));
  }

  InflightGuard guard(*this, id, mine);
  Runtime& rt = *handle.runtime;
  Result outcome = rt.provider().unlock(std::move(password), std::move(stop));
  // Only the caller that ran the unlock updates the manager, so three callers sharing one success
  // bump the generation once. This is done before publishing, so woken waiters find the new state
  // in place.
  if (outcome) {
    rt.touch(clocks_.mono());
    bump_generation(id);
    note_state(id, ProviderState::of(ProviderState::Kind::Unlocked));
  } else if (outcome.error().code() == ExtPmError::Code::NeedLogin) {
    note_state(id, ProviderState::of(ProviderState::Kind::LoggedOut));
  }
  guard.publish(outcome);
  return outcome;
}

std::size_t ExtPmManager::unlock_waiters(const std::string& profile_id) {
  std::shared_ptr<Inflight> running;
  {
    std::lock_guard lock(inflight_mu_);
    const auto it = inflight_.find(profile_id);
    if (it == inflight_.end()) return 0;
    running = it->second;
  }
  // The map lock is already released here; the shared pointer keeps the slot valid.
  std::lock_guard lock(running->mu);
  return running->waiters;
}

}  // namespace orv_extpm::manager
