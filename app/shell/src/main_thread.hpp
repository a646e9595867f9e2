// Running GTK work on the main thread: directly when already there, otherwise
// posted to the default main context while the caller waits for the answer.
#pragma once

#include <functional>

namespace varnhelm::shell::detail {

// `work` gets a `done` callback to call, on the main thread, exactly once.
// Returns after `done` was called.
void on_main_async(std::function<void(std::function<void()> done)> work);

// Runs `work` on the main thread and waits for it.
void on_main(const std::function<void()>& work);

bool is_main_thread();

}  // namespace varnhelm::shell::detail
