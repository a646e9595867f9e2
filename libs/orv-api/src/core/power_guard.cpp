/*
 * Keeps the machine awake while there are sessions or transfers, as the chosen mode demands. The
 * setters all go through one update, which changes the state under the lock, takes or drops the
 * inhibition to match, and reports the result after unlocking. An audit record is written when the
 * inhibition is taken or dropped, and an event goes out when the visible status differs from the
 * last one.
 */
#include <utility>

#include "orv_api/power.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_power/sleep.hpp"

namespace orv_api::power {

namespace {

constexpr std::string_view kTarget = "orv_api::power";
constexpr std::string_view kStateEvent = "power:state";

bool wanted(Mode mode, std::uint64_t sessions, std::uint64_t transfers) {
  switch (mode) {
    case Mode::WhileConnected:
      // Two counts that add up to a multiple of 2^64 are still work.
      return sessions != 0 || transfers != 0;
    case Mode::WhileTransferring:
      return transfers != 0;
    case Mode::Off:
      break;
  }
  return false;
}

class SystemInhibition final : public Inhibition {
 public:
  explicit SystemInhibition(orv_power::SleepInhibitor inhibitor) : inhibitor_(std::move(inhibitor)) {}

 private:
  orv_power::SleepInhibitor inhibitor_;
};

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::WhileTransferring:
      return "whileTransferring";
    case Mode::Off:
      return "off";
    case Mode::WhileConnected:
      break;
  }
  // A value outside the enum ends up here too, matching the default that mode_of_setting uses for
  // unknown text.
  return "whileConnected";
}

Mode mode_of_setting(std::string_view value) {
  if (value == "off") return Mode::Off;
  if (value == "whileTransferring") return Mode::WhileTransferring;
  return Mode::WhileConnected;
}

Acquire system_acquire(orv_power::logind::Endpoint endpoint) {
  // The reason is rendered at each acquire, so it follows the language in force at that moment
  // rather than the one at construction.
  return [endpoint = std::move(endpoint)]() -> std::expected<std::unique_ptr<Inhibition>, std::string> {
    const std::string reason = orv_i18n::Msg("be.api.power.reason").render_in(orv_i18n::language());
    auto held = orv_power::logind::inhibit(reason, endpoint);
    if (!held) return std::unexpected(std::move(held.error()));
    return std::make_unique<SystemInhibition>(orv_power::SleepInhibitor(std::move(*held)));
  };
}

PowerGuard::PowerGuard(std::shared_ptr<EventSink> sink, std::shared_ptr<orv_core::audit::Audit> audit,
                       Acquire acquire)
    : sink_(std::move(sink)), audit_(std::move(audit)), acquire_(std::move(acquire)) {
  // Sets the baseline for update, so a first call that changes nothing visible emits no event.
  state_.last_status = status_of(state_);
}

void PowerGuard::set_sessions(std::uint64_t count) {
  update([count](State& s) { s.sessions = count; });
}

void PowerGuard::set_transfers(std::uint64_t count) {
  update([count](State& s) { s.transfers = count; });
}

void PowerGuard::set_mode(Mode mode) {
  update([mode](State& s) { s.mode = mode; });
}

Json PowerGuard::status() const {
  std::lock_guard lock(mu_);
  return status_of(state_);
}

void PowerGuard::shutdown() {
  // Released under the lock, so that the held inhibition always matches the
  // state an update sees.
  std::lock_guard lock(mu_);
  // Drops the handle alone: counts and mode stay, and no event or audit record follows. A later
  // update that still wants the inhibition would acquire it again, so updates should have ended by
  // now.
  state_.held.reset();
}

Json PowerGuard::status_of(const State& state) {
  Json status = Json::object();
  status["on"] = state.held != nullptr;
  status["sessions"] = state.sessions;
  status["transfers"] = state.transfers;
  status["mode"] = std::string(mode_name(state.mode));
  return status;
}

// assign and acquire_ both run with mu_ held, so neither may call back into the guard.
void PowerGuard::update(const std::function<void(State&)>& assign) {
  enum class Outcome { None, Acquired, Released };
  Outcome outcome = Outcome::None;
  std::optional<Json> changed;
  std::uint64_t sessions = 0;
  std::uint64_t transfers = 0;
  {
    std::lock_guard lock(mu_);
    assign(state_);
    if (wanted(state_.mode, state_.sessions, state_.transfers)) {
      // After a failure there is no new try until the need has gone away once. In the connected
      // mode with no transfers, a failure at 1 session is not retried at 2, but going to 0 clears
      // the flag and the next session tries again. This keeps one broken system from logging a
      // warning at each change of count.
      if (!state_.held && !state_.failed) {
        auto acquired = acquire_();
        if (acquired) {
          state_.held = std::move(*acquired);
          outcome = Outcome::Acquired;
        } else {
          state_.failed = true;
          orv_diag::warn(kTarget, "could not turn on sleep prevention (continuing)",
                         {{"error", acquired.error()}});
        }
      }
    } else {
      state_.failed = false;
      if (state_.held) {
        state_.held.reset();
        outcome = Outcome::Released;
      }
    }
    Json status = status_of(state_);
    // Setting the same count or mode again gives an equal status and stays silent. The failed flag
    // is not part of the status, so a failure by itself does not show here.
    if (status != state_.last_status) {
      state_.last_status = status;
      changed = std::move(status);
    }
    // Copied under the lock so that the audit record shows the counts of this update, not those of
    // a later one.
    sessions = state_.sessions;
    transfers = state_.transfers;
  }
  // Audit and sink are called with the lock released, so a listener may ask for status without a
  // deadlock.
  if (outcome != Outcome::None) {
    Json detail = Json::object();
    detail["on"] = outcome == Outcome::Acquired;
    detail["sessions"] = sessions;
    detail["transfers"] = transfers;
    audit_->log(orv_core::audit::Level::Info, "power.inhibit", orv_core::audit::detail(std::move(detail)));
  }
  if (changed) sink_->emit(kStateEvent, {std::move(*changed)});
}

std::optional<Reply> call(const PowerGuard& guard, std::string_view channel, const Args&) {
  // An empty result says the channel is not this one's to answer, as opposed to a reply with an
  // empty body.
  if (channel != "power:get") return std::nullopt;
  return Reply(guard.status());
}

}  // namespace orv_api::power
