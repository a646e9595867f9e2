#include "app_state.hpp"

#include <algorithm>

namespace varnhelm {

void SummaryCollector::send(std::string_view label, orv_core::Json summary) {
  if (std::find(asked_.begin(), asked_.end(), label) == asked_.end()) return;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    replies_.insert_or_assign(std::string(label), std::move(summary));
  }
  cv_.notify_all();
}

std::map<std::string, orv_core::Json, std::less<>> SummaryCollector::collect(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return replies_.size() >= asked_.size(); });
  finished_ = true;
  return std::move(replies_);
}

AppState::AppState(std::shared_ptr<Backend> backend, std::string_view mode, CloseTimings close_timings,
                   std::shared_ptr<shell::Clip> terminal_clip, DataFolder data_folder)
    : folder(std::move(data_folder)),
      api(std::move(backend)),
      clip(std::move(terminal_clip)),
      title_bar(mode),
      timings(close_timings) {
  focus.value.emplace_back(kMainWindow);
}

std::uint64_t AppState::next_request_id() { return next_id_.fetch_add(1) + 1; }

std::vector<std::string> AppState::focus_order() {
  std::lock_guard lock(focus.mu);
  return focus.value;
}

void AppState::track_window(std::string_view label) {
  std::lock_guard lock(focus.mu);
  auto& list = focus.value;
  if (std::find(list.begin(), list.end(), label) == list.end()) list.insert(list.begin(), std::string(label));
}

bool AppState::is_tab_window(std::string_view label) {
  std::lock_guard lock(tab_windows.mu);
  return tab_windows.value.contains(label);
}

void AppState::set_tab_window(std::string_view label, bool on) {
  std::lock_guard lock(tab_windows.mu);
  if (on) {
    tab_windows.value.emplace(label);
  } else if (auto it = tab_windows.value.find(label); it != tab_windows.value.end()) {
    tab_windows.value.erase(it);
  }
}

std::vector<std::string> AppState::other_windows(const WindowSystem& windows, std::string_view label) {
  std::vector<std::string> out = focus_order();
  std::erase_if(out, [&](const std::string& l) {
    return l == label || l == kDragPreview || !windows.has_window(l);
  });
  return out;
}

bool AppState::closes_app(const WindowSystem& windows, std::string_view label) {
  return !is_tab_window(label) && !other_windows(windows, label).empty();
}

}  // namespace varnhelm
