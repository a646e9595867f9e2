// The application handle that every command, window-event handler and hook
// receives: the window framework, the blocking pool, the native shell's view
// of both, and the managed state.
// The shell state is registered once by the start-up; requests that arrive
// before that wait for it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app_state.hpp"
#include "event_streams.hpp"
#include "orv_core/pool.hpp"
#include "shell_app.hpp"
#include "window_system.hpp"

namespace varnhelm {

class Application {
 public:
  // `resources` is the folder of the program's resource files, if known.
  Application(WindowSystem& windows, orv_core::BlockingPool& pool, shell::Desktop& desktop,
              std::optional<std::filesystem::path> resources = std::nullopt)
      : windows_(windows), pool_(pool), shell_(*this, desktop, std::move(resources)) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  WindowSystem& windows() const { return windows_; }
  orv_core::BlockingPool& pool() const { return pool_; }
  shell::App& shell() const { return shell_; }
  // The windows' event streams, through which the back end's events go.
  EventStreams& events() const { return events_; }

  // Registers the shell state; false (and nothing changes) when one is
  // registered already.
  bool manage(std::shared_ptr<AppState> state) const;
  // The shell state, or null before it is registered.
  std::shared_ptr<AppState> state() const;
  // Blocks until the shell state is registered.
  std::shared_ptr<AppState> wait_state() const;

 private:
  WindowSystem& windows_;
  orv_core::BlockingPool& pool_;
  mutable ShellApp shell_;
  // Before the state: the back end's sink in it writes here until it ends.
  mutable EventStreams events_{windows_};
  mutable std::mutex mu_;
  mutable std::condition_variable registered_;
  mutable std::shared_ptr<AppState> state_;
};

}  // namespace varnhelm
