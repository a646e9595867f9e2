/*
 * Builds the JSON window list from the window system's labels and the shell state's tab-window
 * flags, and emits it to the pages. Both sources are read afresh on each call, so change a window
 * or flag first and broadcast afterwards. Promotion tells just the promoted window and sends no
 * new list.
 */
#include "windows.hpp"

#include <algorithm>

namespace varnhelm::windows {

using orv_core::Json;

void raise(WindowSystem& windows, std::string_view label) {
  windows.unminimize(label);
  windows.show(label);
  windows.focus(label);
}

std::string_view kind_of(const Application& app, std::string_view label) {
  const auto state = app.state();
  return state && state->is_tab_window(label) ? "tabs" : "full";
}

Json list(const Application& app, std::string_view focused) {
  std::vector<std::string> labels = app.windows().labels();
  std::erase(labels, std::string(kDragPreview));
  std::sort(labels.begin(), labels.end());
  Json out = Json::array();
  for (const auto& label : labels) {
    Json entry = Json::object();
    entry["label"] = label;
    entry["title"] = app.windows().title(label).value_or("");
    entry["focused"] = label == focused;
    entry["kind"] = std::string(kind_of(app, label));
    out.push_back(std::move(entry));
  }
  return out;
}

void broadcast(const Application& app, std::string_view focused) {
  (void)app.windows().emit("windows:changed", Json::array({list(app, focused)}));
}

void promote_if_needed(const Application& app, const std::vector<std::string>& focus_order) {
  const auto state = app.state();
  if (!state) return;
  std::vector<std::string> alive;
  for (const auto& label : focus_order) {
    if (app.windows().has_window(label)) alive.push_back(label);
  }
  // all_of is true for an empty range, so without this return back() below would be called on an
  // empty vector.
  if (alive.empty()) return;
  if (!std::all_of(alive.begin(), alive.end(), [&](const std::string& l) { return state->is_tab_window(l); })) {
    return;
  }
  // With {"main", "w-1", "w-2"} and main gone, w-2 loses its flag.
  state->set_tab_window(alive.back(), false);
  (void)app.windows().emit_to(alive.back(), "window:kind", Json::array({"full"}));
}

}  // namespace varnhelm::windows
