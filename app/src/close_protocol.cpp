#include "close_protocol.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "orv_diag/log.hpp"

namespace varnhelm {

namespace {

using orv_core::Json;

std::size_t sessions_of(AppState& state, std::string_view label) {
  return state.api->connected_session_count_of(label);
}

void allow_close(AppState& state, std::string_view label) {
  auto lock = state.lock_set();
  state.closing.value.emplace(label);
}

bool take_pending(AppState& state, std::string_view label, std::optional<std::uint64_t> id = std::nullopt) {
  auto lock = state.lock_ask();
  auto it = state.pending.value.find(label);
  if (it == state.pending.value.end() || (id && it->second != *id)) return false;
  state.pending.value.erase(it);
  return true;
}

// Closes the window, or the whole application when that is what closing it
// means now.
void close_or_quit(const Application& app, AppState& state, std::string_view label) {
  if (state.closes_app(app.windows(), label)) {
    quit_all(app, state, label, true);
    return;
  }
  allow_close(state, label);
  app.windows().request_close(label);
}

void start_fallback(const Application& app, std::shared_ptr<AppState> state, std::string label, std::uint64_t id,
                    bool quit) {
  try {
    std::thread([&app, state = std::move(state), label = std::move(label), id, quit] {
      std::this_thread::sleep_for(state->timings.fallback);
      if (!take_pending(*state, label, id)) return;  // acknowledged, answered or replaced
      if (quit) {
        quit_all(app, *state, label, true);
      } else {
        allow_close(*state, label);
        app.windows().request_close(label);
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The question then waits for the page's acknowledgement or answer.
    orv_diag::warn("ipc", "close fallback timer not started", {{"window", label}, {"error", e.what()}});
  }
}

// A JSON number holding a non-negative whole number; anything else is 0,
// which no request has.
std::uint64_t request_id(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return 0;  // negative
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d >= 0 && std::floor(d) == d && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
  }
  return 0;
}

}  // namespace

void on_close_requested(const Application& app, const std::shared_ptr<AppState>& state, std::string_view label,
                        WindowEvent& event) {
  {
    auto lock = state->lock_set();
    if (state->closing.value.contains(label)) return;
  }
  const bool quit = state->closes_app(app.windows(), label);
  std::size_t sessions = sessions_of(*state, label);
  if (quit) {
    for (const auto& other : state->other_windows(app.windows(), label)) sessions += sessions_of(*state, other);
    if (sessions == 0) {
      quit_all(app, *state, label, false);
      return;
    }
  } else if (sessions == 0) {
    return;
  }

  event.prevent_close = true;
  const std::uint64_t id = state->next_request_id();
  {
    auto lock = state->lock_ask();
    if (!state->pending.value.try_emplace(std::string(label), id).second) return;  // already asked
  }
  Json question = Json::object();
  question["quit"] = quit;
  (void)app.windows().emit_to(label, "app:closeRequested", Json::array({std::move(question)}));
  start_fallback(app, state, std::string(label), id, quit);
}

std::optional<Json> close_channel(const Application& app, const std::shared_ptr<AppState>& state,
                                  std::string_view label, std::string_view channel, const std::vector<Json>& args) {
  if (channel == "app:closeAck") {
    take_pending(*state, label);
    return Json(nullptr);
  }
  if (channel == "app:closeAnswer") {
    take_pending(*state, label);
    if (!args.empty() && args[0].is_boolean() && args[0].get<bool>()) close_or_quit(app, *state, label);
    return Json(nullptr);
  }
  if (channel == "app:closeSummaryReply") {
    const std::uint64_t id = args.empty() ? 0 : request_id(args[0]);
    std::shared_ptr<SummaryCollector> collector;
    {
      std::lock_guard lock(state->waiters.mu);
      if (auto it = state->waiters.value.find(id); it != state->waiters.value.end()) collector = it->second;
    }
    if (collector) collector->send(label, args.size() > 1 ? args[1] : Json(nullptr));
    return Json(nullptr);
  }
  return std::nullopt;
}

Json collect_close_summaries(const Application& app, AppState& state, std::string_view label) {
  const std::vector<std::string> asked = state.other_windows(app.windows(), label);
  Json out = Json::array();
  if (asked.empty()) return out;

  const std::uint64_t id = state.next_request_id();
  auto collector = std::make_shared<SummaryCollector>(asked);
  {
    std::lock_guard lock(state.waiters.mu);
    state.waiters.value.emplace(id, collector);
  }
  for (const auto& window : asked) (void)app.windows().emit_to(window, "app:closeSummary", Json::array({id}));
  auto replies = collector->collect(SummaryCollector::Clock::now() + state.timings.summaries);
  {
    std::lock_guard lock(state.waiters.mu);
    state.waiters.value.erase(id);
  }
  for (const auto& window : asked) {
    Json entry = Json::object();
    entry["window"] = window;
    auto reply = replies.find(window);
    entry["summary"] = reply == replies.end() ? Json(nullptr) : std::move(reply->second);
    out.push_back(std::move(entry));
  }
  return out;
}

bool quit_on_signal(const Application& app) {
  const auto state = app.state();
  if (!state) return false;
  const auto labels = app.windows().labels();
  if (labels.empty()) return false;
  orv_diag::info("app", "termination signal: quitting", {{"windows", static_cast<std::uint64_t>(labels.size())}});
  quit_all(app, *state, labels.front(), true);
  return true;
}

void quit_all(const Application& app, AppState& state, std::string_view label, bool close_own) {
  state.quitting.exchange(true);
  const std::vector<std::string> others = state.other_windows(app.windows(), label);
  {
    auto lock = state.lock_set();
    state.closing.value.emplace(label);
    for (const auto& other : others) state.closing.value.insert(other);
  }
  for (const auto& other : others) {
    if (app.windows().has_window(other)) app.windows().request_close(other);
  }
  if (close_own) app.windows().request_close(label);
}

}  // namespace varnhelm
