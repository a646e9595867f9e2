// Password-manager work that waits (on a tool, a prompt or a timer) runs on
// threads of its own: the network runtime's workers must never wait.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace orv_api::extpm {

// Starts `job` on a detached thread named `name`; false when no thread could
// start, and the job is dropped.
inline bool spawn(const char* name, std::function<void()> job) {
  try {
    std::thread([name, job = std::move(job)] {
      ::pthread_setname_np(::pthread_self(), name);
      job();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace orv_api::extpm

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orv_api::extpm {

// Runs `work` on a thread of its own and waits for it at most `limit`; at
// the limit the work is asked to stop and abandoned (none). A limit past the
// clock's range means no limit.
template <class T>
std::optional<T> within(std::chrono::nanoseconds limit, std::function<T(std::stop_token)> work) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    std::stop_source stop;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, work = std::move(work)] {
      ::pthread_setname_np(::pthread_self(), "extpm-call");
      T value = work(state->stop.get_token());
      {
        std::lock_guard lock(state->mu);
        state->value = std::move(value);
      }
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(state->mu);
  const auto now = std::chrono::steady_clock::now();
  const bool bounded = limit < std::chrono::steady_clock::time_point::max() - now;
  if (bounded) {
    if (!state->cv.wait_until(lock, now + limit, [&] { return state->value.has_value(); })) {
      state->stop.request_stop();
      return std::nullopt;
    }
  } else {
    state->cv.wait(lock, [&] { return state->value.has_value(); });
  }
  return std::move(state->value);
}

}  // namespace orv_api::extpm
