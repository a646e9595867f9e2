// The timer: every 30 seconds it drops expired secrets and locks the
// unlocked profiles that were idle for the user's limit, or all of them when
// the wall clock ran ahead of the monotonic one (the machine slept).
#include <pthread.h>

#include <thread>

#include "orv_extpm/manager.hpp"
#include "timer_stop.hpp"

namespace orv_extpm::manager {

void ExtPmManager::timer_tick(TimerState& state, Mono::time_point mono, Wall::time_point wall,
                              const LockHook& hook) {
  purge_cache(mono);
  const auto wall_elapsed = wall >= state.last_wall ? wall - state.last_wall : Wall::duration::zero();
  const auto mono_elapsed = mono >= state.last_mono ? mono - state.last_mono : Mono::duration::zero();
  state.last_wall = wall;
  state.last_mono = mono;
  const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_elapsed);
  const auto mono_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mono_elapsed);
  const bool slept = wall_ns >= mono_ns && wall_ns - mono_ns >= kSleepGap;

  const auto idle_limit = std::chrono::minutes(load().idle_lock_minutes);
  for (const auto& [id, rt] : runtime_list()) {
    if (!rt->provider().is_unlocked()) continue;
    const auto last = rt->last_used();
    types::LockReason reason = types::LockReason::Sleep;
    if (!slept) {
      if (idle_limit.count() == 0) continue;
      const auto idle = mono >= last ? mono - last : Mono::duration::zero();
      if (idle < idle_limit) continue;
      reason = types::LockReason::Idle;
    }
    const auto outcomes = lock(id);
    const auto it = outcomes.find(id);
    if (hook) hook(id, reason, it != outcomes.end() ? it->second : Result{});
  }
}

void ExtPmManager::spawn_timers(const std::shared_ptr<ExtPmManager>& manager, LockHook hook) {
  std::weak_ptr<ExtPmManager> weak = manager;
  std::shared_ptr<TimerStop> stop = manager->timer_stop_;
  try {
    std::thread([weak = std::move(weak), stop = std::move(stop), hook = std::move(hook)] {
      ::pthread_setname_np(::pthread_self(), "extpm-timers");
      TimerState state;
      {
        const auto strong = weak.lock();
        if (!strong) return;
        state = strong->timer_state();
      }
      while (stop->wait(kTimerPeriod)) {
        const auto strong = weak.lock();
        if (!strong) return;
        strong->timer_tick(state, strong->clocks_.mono(), strong->clocks_.wall(), hook);
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread nothing is locked by time; nothing to report.
  }
}

}  // namespace orv_extpm::manager
