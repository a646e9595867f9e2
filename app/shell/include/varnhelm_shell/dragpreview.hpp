// The preview that follows a dragged tab: what a release would do ("none",
// "inside", "new", "merge"), a small always-on-top window showing the outline
// of a new window or the offer to merge, and "tabs:dragHover" to the window
// under the pointer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnhelm_shell/app.hpp"
#include "varnhelm_shell/app_state.hpp"

namespace varnhelm::dragpreview {

using orv_core::Json;
using shell::App;

// The caller holds the drag state's lock for the whole call.
Json drag_move(App& app, DragState& state, std::string_view source, const std::vector<std::string>& focus_order,
               std::span<const Json> args);

struct Hover {
  std::string label;
  double client_x = 0, client_y = 0;
};
void set_hover(App& app, std::optional<std::string>& hovered, const std::optional<Hover>& hover, const Json& style);
// The preview window exists afterwards, or the failure was logged.
bool helper(App& app);
void hide(App& app, DragState& state);
void close(App& app);

// {"mode", "title", "accent", "surface", "text", "zoom", "hint"}; the hint is
// the mode's sentence in the program's language.
Json preview_state(std::string_view mode, const Json& style, double zoom);
// Truncated toward zero and saturated; a non-finite value gives 0.
std::uint32_t saturate_u32(double value);

}  // namespace varnhelm::dragpreview
