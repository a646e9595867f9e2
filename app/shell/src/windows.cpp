/*
 * Names, lists and raises the application's windows, and finds the one under a dropped tab. Each
 * window is known by its label, and the shell state tells whether it is a tab window or a full
 * one. For a drop, drop_candidates collects the geometry of the windows that could take the tab,
 * and drop_hit picks one from those numbers alone. The drag preview window is left out of both the
 * list and the drop.
 */
#include "varnhelm_shell/windows.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>

#include "varnhelm_shell/app_state.hpp"

namespace varnhelm::windows {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// JSON has no way to write infinity or NaN.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// Accepts what new_label makes: "w-0a1b2c3d" passes, "w-0A1B2C3D" does not.
bool is_window_label(std::string_view label) {
  if (label == "main") return true;
  if (label.size() != 10 || !label.starts_with("w-")) return false;
  return std::all_of(label.begin() + 2, label.end(), is_lower_hex);
}

std::string new_label() {
  uuid_t id;
  uuid_generate_random(id);
  // A UUID in text form is 36 characters plus the null byte. The first 8 are hex digits, before
  // the first dash.
  char text[37];
  uuid_unparse_lower(id, text);
  return "w-" + std::string(text, 8);
}

// A window counts as "full" as well while there is no shell state.
std::string_view kind_of(const App& app, std::string_view label) {
  auto state = app.state();
  return state && state->is_tab_window(label) ? "tabs" : "full";
}

Json list(const App& app, std::string_view focused) {
  auto labels = app.labels();
  std::erase(labels, kDragPreview);
  std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    // Puts "main" first. It must not compare less than itself, or std::sort would lose the strict
    // order it requires.
    if (a == "main" || b == "main") return a == "main" && b != "main";
    return a < b;
  });
  Json out = Json::array();
  for (const auto& label : labels) {
    Json entry = Json::object();
    entry["label"] = label;
    entry["title"] = app.title(label).value_or("");
    entry["focused"] = label == focused;
    entry["kind"] = std::string(kind_of(app, label));
    out.push_back(std::move(entry));
  }
  return out;
}

void broadcast(App& app, std::string_view focused) { app.emit_all("windows:changed", {list(app, focused)}); }

// Focus comes last, when the window is no longer minimized or hidden.
void raise(App& app, std::string_view label) {
  app.apply(label, shell::WindowOp::Unminimize);
  app.apply(label, shell::WindowOp::Show);
  app.apply(label, shell::WindowOp::Focus);
}

std::string claim_page(std::string_view token) { return "index.html?claim=" + std::string(token); }

// Keeps a full window among the open ones. If only tab windows from `focus_order` are left, the
// last becomes full and its label is returned; in all other cases nothing changes. With {"main",
// "w-1", "w-2"} and "main" closed, "w-2" is promoted.
std::optional<std::string> promote_if_needed(App& app, const std::vector<std::string>& focus_order) {
  auto state = app.state();
  if (!state) return std::nullopt;
  std::vector<std::string> alive;
  for (const auto& label : focus_order) {
    if (app.exists(label)) alive.push_back(label);
  }
  if (alive.empty()) return std::nullopt;
  for (const auto& label : alive) {
    if (!state->is_tab_window(label)) return std::nullopt;
  }
  const std::string& last = alive.back();
  state->mark_tab_window(last, false);
  (void)app.emit_to(last, "window:kind", {Json("full")});
  return last;
}

Json drop_hit(const std::vector<WinRect>& candidates, double x, double y) {
  const WinRect* best = nullptr;
  for (const auto& r : candidates) {
    // Only the top strip of a window takes a drop: at scale 2 it is 180 high, or the full height
    // if the window is lower than that.
    const double band = std::min(90.0 * r.scale, r.height);
    // The right and bottom edges are excluded, so two windows side by side do not both claim the
    // shared edge.
    const bool hit = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + band;
    // Where windows overlap, the higher rank wins, and at equal rank the later candidate.
    if (hit && (!best || r.rank >= best->rank)) best = &r;
  }
  if (!best) return nullptr;
  Json out = Json::object();
  out["label"] = best->label;
  // From screen to page coordinates: x 500 with client_x 300 at scale 2 gives 100.
  out["clientX"] = finite_or_null((x - best->client_x) / best->scale);
  out["clientY"] = finite_or_null((y - best->client_y) / best->scale);
  return out;
}

std::vector<WinRect> drop_candidates(App& app, std::string_view source,
                                     const std::vector<std::string>& focus_order) {
  std::vector<WinRect> out;
  for (const auto& label : app.labels()) {
    if (label == source || label == kDragPreview) continue;
    const auto f = app.facts(label);
    // An unknown state counts as not minimized and visible, while an unknown position or size
    // rules the window out.
    if (f.minimized.value_or(false) || !f.visible.value_or(true)) continue;
    if (!f.outer_position || !f.outer_size) continue;
    WinRect r;
    r.label = label;
    std::tie(r.x, r.y) = *f.outer_position;
    std::tie(r.width, r.height) = *f.outer_size;
    // The lower bound keeps drop_hit from dividing by zero.
    r.scale = f.scale ? std::max(*f.scale, 0.1) : 1.0;
    std::tie(r.client_x, r.client_y) = f.client_position.value_or(*f.outer_position);
    const auto it = std::find(focus_order.begin(), focus_order.end(), label);
    // Rank 0 is for windows missing from the focus order; the first entry gets 1, so any listed
    // window beats them.
    r.rank = it == focus_order.end() ? 0 : static_cast<std::size_t>(it - focus_order.begin()) + 1;
    out.push_back(std::move(r));
  }
  return out;
}

Json drop_at(App& app, std::string_view source, const std::vector<std::string>& focus_order, double x,
             double y) {
  return drop_hit(drop_candidates(app, source, focus_order), x, y);
}

}  // namespace varnhelm::windows
