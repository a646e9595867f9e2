// The shell state: the one record of the program's own state beside the back
// end. It holds the back end, the terminal clipboard and the window
// bookkeeping (focus order, tab windows, maximised and minimised windows,
// open close questions, windows that may close without asking, waiting
// summary requests, the crash limiters, the tab-drag preview, whether the
// application is quitting), and the data folder's lock and location record.
// Built once at start and kept by the application until the process ends.
//
// Every collection has its own mutex, held for one lookup, insertion,
// removal or copy; no two are held at once and none is held while calling
// out of the shell.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.hpp"
#include "orv_core/json.hpp"
#include "orv_core/winsys.hpp"
#include "orv_webview/limiter.hpp"
#include "varnhelm_shell/app_state.hpp"
#include "varnhelm_shell/clipboard.hpp"
#include "window_system.hpp"

namespace varnhelm {

// The collecting end of one "app:closeSummaries" request: replies arrive as
// (label, summary) pairs from any thread; once the collector has finished,
// later replies are dropped.
class SummaryCollector {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes replies from the windows `asked` only.
  explicit SummaryCollector(std::vector<std::string> asked) : asked_(std::move(asked)) {}

  // A second reply of a window replaces its first.
  void send(std::string_view label, orv_core::Json summary);
  // Waits until every asked window has replied or the deadline has passed,
  // then takes no more replies.
  std::map<std::string, orv_core::Json, std::less<>> collect(Clock::time_point deadline);

 private:
  const std::vector<std::string> asked_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, orv_core::Json, std::less<>> replies_;
  bool finished_ = false;
};

// How long the close protocol waits: for a window to acknowledge its close
// question, and for the other windows' summaries.
struct CloseTimings {
  std::chrono::milliseconds fallback{3000};
  std::chrono::milliseconds summaries{1000};
};

// The data folder the back end works in: its lock (none when the folder
// could not be locked for another reason than a second instance) and its
// location record, as the about box tells it.
struct DataFolder {
  std::optional<orv_core::winsys::DataLock> lock;
  orv_core::Json location;
};

class AppState {
 public:
  AppState(std::shared_ptr<Backend> api, std::string_view title_bar, CloseTimings timings = {},
           std::shared_ptr<shell::Clip> clip = std::make_shared<shell::Clip>(), DataFolder folder = {});

  // First, so the lock is let go only after the back end has let go of the folder.
  const DataFolder folder;
  const std::shared_ptr<Backend> api;
  const std::shared_ptr<shell::Clip> clip;
  const std::string title_bar;
  const CloseTimings timings;

  template <class T>
  struct Locked {
    std::mutex mu;
    T value{};
  };
  Locked<std::map<std::string, bool, std::less<>>> maximized;
  Locked<std::set<std::string, std::less<>>> closing;
  Locked<std::map<std::string, std::uint64_t, std::less<>>> pending;
  Locked<std::set<std::string, std::less<>>> minimized;
  Locked<std::vector<std::string>> focus;  // least recently focused first
  Locked<std::set<std::string, std::less<>>> tab_windows;
  Locked<std::map<std::uint64_t, std::shared_ptr<SummaryCollector>>> waiters;
  Locked<dragpreview::DragState> drag;
  orv_webview::CrashLimiters crash;  // locks itself
  std::atomic<bool> quitting{false};

  // Ids of close questions and summary requests alike: 1, 2, 3, ...
  std::uint64_t next_request_id();

  std::vector<std::string> focus_order();
  // A new label goes to the front (least recently focused).
  void track_window(std::string_view label);
  bool is_tab_window(std::string_view label);
  void set_tab_window(std::string_view label, bool on);
  // The focus order without `label`, the drag preview and windows that no
  // longer exist.
  std::vector<std::string> other_windows(const WindowSystem& windows, std::string_view label);
  // Closing a full window while other windows exist closes the application.
  bool closes_app(const WindowSystem& windows, std::string_view label);

  std::unique_lock<std::mutex> lock_ask() { return std::unique_lock(pending.mu); }
  std::unique_lock<std::mutex> lock_set() { return std::unique_lock(closing.mu); }

 private:
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace varnhelm
