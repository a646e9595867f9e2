// The window operations the lifecycle code shares with the tab and window
// channels: raising a window, the window list every window hears as
// "windows:changed", a window's kind, and turning the last tab window into
// a full one when no full window is left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "orv_core/json.hpp"

namespace varnhelm::windows {

// Restores, shows and focuses the window.
void raise(WindowSystem& windows, std::string_view label);

// "tabs" for a tab window, otherwise "full" (also without a shell state).
std::string_view kind_of(const Application& app, std::string_view label);

// [{"label", "title", "focused", "kind"}] of every window but the drag
// preview, by label in byte order.
orv_core::Json list(const Application& app, std::string_view focused);

// "windows:changed" with list() to every window.
void broadcast(const Application& app, std::string_view focused);

// When every remaining window of `focus_order` is a tab window, the most
// recently focused becomes a full one and hears "window:kind" with "full".
void promote_if_needed(const Application& app, const std::vector<std::string>& focus_order);

}  // namespace varnhelm::windows
