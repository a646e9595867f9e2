// One unlock of a password-manager profile per batch job: while the profile
// is locked, the servers that need it pass one at a time through the job's
// gate for that profile, and once an unlock was refused the others of the
// job stop without asking again.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "orv_ssh/connect.hpp"

namespace orv_api::batch {

class UnlockGate {
 public:
  // Held from a successful enter() until its destruction.
  class Pass {
   public:
    explicit Pass(UnlockGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass();
    // Read and written only while the pass is held.
    bool& refused() { return gate_->refused_; }

   private:
    UnlockGate* gate_;
  };

  // Waits for the gate; nothing when stopped first.
  std::optional<Pass> enter(std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool busy_ = false;
  bool refused_ = false;
};

// The gates of one job, by profile id; they live as long as the job's runs.
class UnlockGates {
 public:
  std::shared_ptr<UnlockGate> gate(std::string_view profile_id);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<UnlockGate>, std::less<>> gates_;
};

// `inner` behind `gate`: resolved at once while `unlocked` answers true,
// else inside the gate; a cancelled resolution (the unlock refused or not
// possible) marks the gate refused. `stop` ends the wait of an abandoned
// attempt and lets the gate go. Typing the password instead is never
// offered.
std::shared_ptr<orv_ssh::connect::DeferredSecret> gated_deferred(
    std::shared_ptr<orv_ssh::connect::DeferredSecret> inner, std::function<bool()> unlocked,
    std::shared_ptr<UnlockGate> gate, std::stop_token stop);

}  // namespace orv_api::batch
