// A window's web process failed while the back end and its sessions live on:
// the page reloads while the window's limiter allows it, otherwise the crash
// dialog asks on a thread of its own whether to reopen the page, export
// diagnostics (and ask again), or close every session and quit.
#pragma once

#include <cstddef>
#include <string_view>

#include "application.hpp"
#include "message_box.hpp"
#include "orv_webview/failure.hpp"

namespace varnhelm::crash {

// On the event-loop thread; never waits for the user. Nothing happens before
// the shell state exists. `boxes` must outlive the process's dialogs.
void on_failure(const Application& app, MessageBoxes& boxes, std::string_view label,
                const orv_webview::ProcessFailure& failure);

// Starts the crash dialog of the window on a new, detached thread.
void ask_in_thread(const Application& app, MessageBoxes& boxes, std::string_view label, std::size_t sessions);

}  // namespace varnhelm::crash
