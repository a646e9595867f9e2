// Window labels, the window list sent to every window, raising, promotion of
// the last tab window to a full window, and the window under a dropped tab.
// No state of its own: tab windows and the focus order live in the shell state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnhelm_shell/app.hpp"

namespace varnhelm::windows {

using orv_core::Json;
using shell::App;

inline constexpr std::string_view kDragPreview = "drag-preview";

// "main", or "w-" and eight lower-case hexadecimal digits.
bool is_window_label(std::string_view label);
// "w-" and the first eight digits of a random version-4 UUID.
std::string new_label();
// "tabs" for a tab window, else "full" (also without a shell state).
std::string_view kind_of(const App& app, std::string_view label);
// [{"label", "title", "focused", "kind"}], "main" first, then by label;
// never the drag preview.
Json list(const App& app, std::string_view focused);
void broadcast(App& app, std::string_view focused);
// Restores, shows and focuses the window; failures are ignored.
void raise(App& app, std::string_view label);
// The page of a window that claims a moved tab.
std::string claim_page(std::string_view token);
// After a window is gone: when only tab windows remain, the most recently
// focused one becomes full and gets "window:kind" ["full"].
std::optional<std::string> promote_if_needed(App& app, const std::vector<std::string>& focus_order);

struct WinRect {
  std::string label;
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  double client_x = 0, client_y = 0;
  std::size_t rank = 0;  // 1 + position in the focus order; 0 when absent
};

// The hit test: the most recently focused candidate whose tab-strip band
// (90 logical pixels, at most the window's height) holds the point.
Json drop_hit(const std::vector<WinRect>& candidates, double x, double y);
// The candidates of a drop: visible, not minimised windows other than the
// source and the drag preview whose outer frame is known.
std::vector<WinRect> drop_candidates(App& app, std::string_view source,
                                     const std::vector<std::string>& focus_order);
// {"label", "clientX", "clientY"} or null.
Json drop_at(App& app, std::string_view source, const std::vector<std::string>& focus_order,
             double x, double y);

}  // namespace varnhelm::windows
