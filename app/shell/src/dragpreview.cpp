/*
 * Turns a pointer position during a drag into a mode (none, inside, merge or new), tells the
 * window under the pointer where a drop would land, and shows a helper window that pictures the
 * outcome. drag_move does this for one pointer move and returns the mode. DragState carries the
 * hovered label and the last shown mode and size between moves, so that a window the pointer
 * leaves is told once and the helper is resized or shown again only on a change.
 */
#include "varnhelm_shell/dragpreview.hpp"

#include <cmath>
#include <limits>

#include "orv_core/jsjson.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/tabs.hpp"
#include "varnhelm_shell/windows.hpp"

namespace varnhelm::dragpreview {
namespace {

using windows::kDragPreview;

Json mode_result(std::string_view mode) {
  Json out = Json::object();
  out["mode"] = std::string(mode);
  return out;
}

// A style that is not an object gives null as well, so drag_move may pass its null stand-by when
// the page sent no style.
Json style_member(const Json& style, const char* key) {
  return style.is_object() && style.contains(key) ? style[key] : Json(nullptr);
}

// JSON has no form for NaN or infinity, so these go out as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// The range tests come before the cast because converting an out-of-range double to an integer is
// undefined. NaN, zero and negatives give 0, infinity gives the maximum, and a fraction is cut:
// 259.9 becomes 259.
std::uint32_t saturate_u32(double value) {
  if (!std::isfinite(value) || value <= 0) return std::isinf(value) && value > 0 ? 4294967295u : 0u;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

Json preview_state(std::string_view mode, const Json& style, double zoom) {
  Json out = Json::object();
  out["mode"] = std::string(mode);
  for (const char* key : {"title", "accent", "surface", "text"}) out[key] = style_member(style, key);
  out["zoom"] = finite_or_null(zoom);
  // The page reaches no catalogue: its one sentence comes rendered in the program's language.
  out["hint"] = orv_i18n::Msg(mode == "merge" ? "be.desktop.drag.hintMerge" : "be.desktop.drag.hintNew").render();
  return out;
}

void set_hover(App& app, std::optional<std::string>& hovered, const std::optional<Hover>& hover, const Json& style) {
  if (hover) {
    // The window being left must hear null before its label is overwritten below. A move within
    // the same window sends only the new position.
    if (hovered && *hovered != hover->label) (void)app.emit_to(*hovered, "tabs:dragHover", {Json(nullptr)});
    Json at = Json::object();
    at["clientX"] = finite_or_null(hover->client_x);
    at["clientY"] = finite_or_null(hover->client_y);
    at["title"] = style_member(style, "title");
    (void)app.emit_to(hover->label, "tabs:dragHover", {std::move(at)});
    hovered = hover->label;
  } else if (hovered) {
    (void)app.emit_to(*hovered, "tabs:dragHover", {Json(nullptr)});
    // Forgetting the label keeps later calls without a hover from sending null again.
    hovered.reset();
  }
}

// A failure is logged and reported as false. The drag goes on without a preview.
bool helper(App& app) {
  if (app.exists(kDragPreview)) return true;
  if (auto made = app.create_drag_preview(); !made) {
    orv_diag::warn("dragpreview", "drag preview window failed", {{"error", made.error()}});
    return false;
  }
  return true;
}

// Shown::None records that the helper is hidden, so repeated calls return at once.
void hide(App& app, DragState& state) {
  if (state.shown_mode == Shown::None) return;
  state.shown_mode = Shown::None;
  if (app.exists(kDragPreview)) app.apply(kDragPreview, shell::WindowOp::Hide);
}

void close(App& app) {
  if (app.exists(kDragPreview)) app.apply(kDragPreview, shell::WindowOp::Destroy);
}

Json drag_move(App& app, DragState& state, std::string_view source, const std::vector<std::string>& focus_order,
               std::span<const Json> args) {
  // Static, because the references below may bind to it in place of an absent argument.
  static const Json null;
  const Json& ax = args.size() > 0 ? args[0] : null;
  const Json& ay = args.size() > 1 ? args[1] : null;
  // One missing or non-numeric coordinate is enough to withdraw both the hover mark and the
  // helper.
  if (!ax.is_number() || !ay.is_number()) {
    set_hover(app, state.hovered, std::nullopt, null);
    hide(app, state);
    return mode_result("none");
  }
  const double x = ax.get<double>();
  const double y = ay.get<double>();
  const Json& style = args.size() > 2 ? args[2] : null;

  std::optional<Hover> hover;
  const Json target = windows::drop_at(app, source, focus_order, x, y);
  if (target.is_object() && target["label"].is_string()) {
    const auto num = [&](const char* k) { return target[k].is_number() ? target[k].get<double>() : 0.0; };
    hover = Hover{target["label"].get<std::string>(), num("clientX"), num("clientY")};
  }
  // A source window that is gone leaves the facts empty. It then counts as unmeasured, and so as
  // outside.
  const auto facts = app.exists(source) ? app.facts(source) : shell::WindowFacts{};
  const bool measured = facts.outer_position && facts.outer_size;
  // The right and bottom edges are exclusive: a window at x 100 with width 800 holds 100 up to,
  // but not including, 900.
  const bool outside = !measured || x < facts.outer_position->first ||
                       x >= facts.outer_position->first + facts.outer_size->first ||
                       y < facts.outer_position->second ||
                       y >= facts.outer_position->second + facts.outer_size->second;
  // A drop target wins over the bounds test, even when the pointer is still within the source's
  // rectangle.
  const std::string_view mode = hover ? "merge" : outside ? "new" : "inside";
  set_hover(app, state.hovered, mode == "merge" ? hover : std::nullopt, style);

  if (mode == "inside") {
    // Creates the helper while it is still hidden, so that it already exists when the pointer
    // leaves. A failure here does not change the answer.
    helper(app);
    hide(app, state);
    return mode_result(mode);
  }
  if (!helper(app)) return mode_result(mode);

  // The floor of 0.1 keeps a zero or negative scale from collapsing the merge badge. At scale 1.5
  // it is 390 by 60, set 21 to the right of and below the pointer.
  const double s = facts.scale ? std::max(*facts.scale, 0.1) : 1.0;
  std::int32_t px = tabs::saturate_i32(x), py = tabs::saturate_i32(y);
  std::uint32_t width = 1000, height = 700;
  if (mode == "merge") {
    px = tabs::saturate_i32(x + 14 * s);
    py = tabs::saturate_i32(y + 14 * s);
    width = saturate_u32(260 * s);
    height = saturate_u32(40 * s);
  } else if (measured) {
    width = saturate_u32(facts.outer_size->first);
    height = saturate_u32(facts.outer_size->second);
  }

  // The leading test makes the script do nothing while the page has not yet defined its function.
  const std::string script =
      "window.__vhPreview && window.__vhPreview(" + orv_core::jsjson::to_js_compact(preview_state(mode, style, s)) + ")";
  if (auto r = app.eval(kDragPreview, script); !r) {
    orv_diag::debug("dragpreview", "drag preview eval failed", {{"error", r.error()}});
  }
  const Shown shown = mode == "merge" ? Shown::Merge : Shown::New;
  // While mode and size stay the same, a move only repositions the helper. Otherwise it is sized
  // and placed first and shown afterwards.
  const bool resize = state.shown_mode != shown || state.shown_width != width || state.shown_height != height;
  if (resize) app.set_size(kDragPreview, width, height);
  app.move_to(kDragPreview, px, py);
  if (resize) {
    app.apply(kDragPreview, shell::WindowOp::Show);
    app.apply(kDragPreview, shell::WindowOp::PassMouseThrough);
    state.shown_mode = shown;
    state.shown_width = width;
    state.shown_height = height;
  }
  return mode_result(mode);
}

}  // namespace varnhelm::dragpreview
