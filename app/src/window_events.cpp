/*
 * Turns native window events into changes of the AppState, calls to the back end and events to the
 * pages. on_window_event() picks the handler by event kind. The shared collections each have their
 * own mutex, held only for the short change; back end calls and page events of these handlers come
 * after it is released. The focus list runs from least to most recently focused, and its last
 * entry decides who takes over when a window goes.
 */
#include "window_events.hpp"

#include <algorithm>
#include <cmath>

#include "close_protocol.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/dragpreview.hpp"
#include "varnhelm_shell/windows.hpp"

namespace varnhelm {

namespace {

using orv_core::Json;

void on_resized(const Application& app, AppState& state, std::string_view label) {
  note_minimized(app, state, label);
  const bool now = app.windows().is_maximized(label).value_or(false);
  bool changed = false;
  {
    std::lock_guard lock(state.maximized.mu);
    auto [it, fresh] = state.maximized.value.try_emplace(std::string(label), now);
    // The page is told only of changes, and an unseen window counts as not maximised. A first
    // event with false sends nothing; a following true sends, a second true does not, and a later
    // false sends again.
    changed = fresh ? now : it->second != now;
    it->second = now;
  }
  if (changed) (void)app.windows().emit_to(label, "window:maximized", Json::array({now}));
}

void on_focus_gained(const Application& app, AppState& state, std::string_view label) {
  {
    std::lock_guard lock(state.focus.mu);
    // Removing the label first keeps it unique and moves it to the end: with [main, b], focusing
    // main gives [b, main].
    std::erase(state.focus.value, label);
    state.focus.value.emplace_back(label);
  }
  state.api->set_focused(label);
  windows::broadcast(app.shell(), label);
}

// Serves sets and maps alike, and a label that is not there is no error.
template <class C>
void erase_key(std::mutex& mu, C& collection, std::string_view label) {
  std::lock_guard lock(mu);
  if (auto it = collection.find(label); it != collection.end()) collection.erase(it);
}

void on_destroyed(const Application& app, AppState& state, std::string_view label) {
  std::vector<std::string> remaining;
  {
    std::lock_guard lock(state.focus.mu);
    std::erase(state.focus.value, label);
    // Copied under the lock, so the rest of the function can use the list without holding the
    // mutex.
    remaining = state.focus.value;
  }
  erase_key(state.closing.mu, state.closing.value, label);
  erase_key(state.minimized.mu, state.minimized.value, label);
  erase_key(state.pending.mu, state.pending.value, label);
  erase_key(state.maximized.mu, state.maximized.value, label);
  state.crash.remove(label);

  // With no window left there is nobody to promote, focus or inform. The back end gets
  // last_window_gone() in place of window_closed(), and the drag preview is closed, since it is
  // not in the focus list and would otherwise stay.
  if (remaining.empty()) {
    state.api->last_window_gone(label);
    state.set_tab_window(label, false);
    dragpreview::close(app.shell());
    return;
  }
  state.api->window_closed(label);
  state.set_tab_window(label, false);
  // No window is promoted while the program is quitting, as the remaining ones are about to go
  // too.
  if (!state.quitting.load()) (void)windows::promote_if_needed(app.shell(), remaining);

  std::string focused = state.api->focused_window();
  // If the back end still names the destroyed window, the most recently focused one left takes its
  // place: [b, c] gives c.
  if (focused == label) focused = remaining.back();
  state.api->set_focused(focused);
  windows::broadcast(app.shell(), focused);
}

// JSON has no infinity or NaN, so such a value is sent as null.
Json coordinate(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

void on_file_drop(const Application& app, std::string_view label, const WindowEvent& event) {
  // Physical pixels are divided by the scale to give the page's units: x = 300 at scale 2 becomes
  // 150. An unknown scale counts as 1.
  const double scale = app.windows().scale_factor(label).value_or(1.0);
  Json paths = Json::array();
  for (const auto& path : event.paths) paths.push_back(orv_i18n::param_text(std::filesystem::path(path)));
  Json drop = Json::object();
  drop["paths"] = std::move(paths);
  drop["x"] = coordinate(event.x / scale);
  drop["y"] = coordinate(event.y / scale);
  (void)app.windows().emit_to(label, "local:dropPaths", Json::array({std::move(drop)}));
}

}  // namespace

void on_window_event(const Application& app, std::string_view label, WindowEvent& event) {
  // Keeps the preview out of the focus list, so it never counts as a remaining window.
  if (label == kDragPreview) return;
  const auto state = app.state();
  if (!state) return;  // nothing is kept about windows before the start-up has finished
  switch (event.kind) {
    case WindowEvent::Kind::Resized:
      on_resized(app, *state, label);
      break;
    case WindowEvent::Kind::Focused:
      if (event.focused) {
        on_focus_gained(app, *state, label);
      } else {
        // A window may be minimised as it loses focus, so this is checked here as well as on a
        // resize.
        note_minimized(app, *state, label);
      }
      break;
    case WindowEvent::Kind::CloseRequested:
      on_close_requested(app, state, label, event);
      break;
    case WindowEvent::Kind::Destroyed:
      on_destroyed(app, *state, label);
      break;
    case WindowEvent::Kind::FileDrop:
      on_file_drop(app, label, event);
      break;
    case WindowEvent::Kind::Moved:
    case WindowEvent::Kind::ScaleFactorChanged:
    case WindowEvent::Kind::ThemeChanged:
      break;
  }
}

void note_minimized(const Application& app, AppState& state, std::string_view label) {
  const bool minimized = app.windows().is_minimized(label).value_or(false);
  {
    std::lock_guard lock(state.minimized.mu);
    auto& set = state.minimized.value;
    // A label already in the set means the lock was asked for earlier, so repeated events stop
    // here. Restoring the window removes the label, and the next minimise locks again.
    if (auto it = set.find(label); it != set.end()) {
      if (!minimized) set.erase(it);
      return;
    }
    if (!minimized) return;
    set.emplace(label);
  }
  state.api->lock_on_minimize();
}

void prepare_window(const Application& app, std::string_view label, bool decorations) {
  // Operations run in the order given, so the frame is on before the window appears.
  if (decorations) app.windows().set_decorations(label, true);
  app.windows().show(label);
}

void on_page_reload(const Application& app, std::string_view label) {
  // Page loads before the state is registered have no back end to go to and are ignored.
  if (const auto state = app.state()) state->api->on_page_reload(label);
}

}  // namespace varnhelm
