/*
 * Answers the desktop calls that move tabs between windows, set window titles and track which
 * window shows the settings, theme or logs. handle picks the handler by channel name. Handlers
 * read arguments through at, where a missing one is null, and get the shell state through
 * require_state, which fails while there is no state or back end. detach opens a move with
 * tabs_begin and hands its token to the target window, so a failure after that point has to abort
 * the move.
 */
#include "varnhelm_shell/tabs.hpp"

#include <cmath>
#include <limits>

#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/app_state.hpp"
#include "varnhelm_shell/dragpreview.hpp"
#include "varnhelm_shell/windows.hpp"

namespace varnhelm::tabs {
namespace {

using orv_api::ApiError;
using orv_api::Reply;
using orv_core::Json;
using shell::App;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }
ApiError bad(std::string_view channel, std::string_view key) { return ApiError::bad_args(channel, tr(key)); }
ApiError failed(std::string_view key) { return ApiError::failed(tr(key)); }
ApiError failed_with(std::string_view key, std::string_view error) {
  return ApiError::failed(orv_i18n::Msg(key).arg("error", error).render());
}

// Lets handlers check the type of an argument without checking the count first. The null is static
// because a reference to it is returned.
const Json& at(std::span<const Json> args, std::size_t i) {
  static const Json null;
  return i < args.size() ? args[i] : null;
}

// Gives null for a missing key and for a value that is no object. A tabs:detach call without a
// target thus gets a null `kind` and ends in the argTarget error.
Json member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
}

// On success both the state and its api() are set, so callers use them without another check. The
// returned pointer keeps the state alive while the handler runs.
std::expected<std::shared_ptr<shell::ShellState>, ApiError> require_state(const App& app) {
  auto state = app.state();
  if (!state || !state->api()) return std::unexpected(failed("be.desktop.tabs.appNotReady"));
  return state;
}

// The reply to the window that gives the tab away; `moveId` is the same token the target receives.
Json moved(const std::string& token, std::string_view label) {
  Json out = Json::object();
  out["moveId"] = token;
  out["label"] = std::string(label);
  return out;
}

// Moves a tab out of `window`, into an open window or a new one. An open window gets the token in
// a tabs:incoming event, a new one in the address of its page.
Reply detach(App& app, std::string_view window, std::span<const Json> args) {
  constexpr std::string_view ch = "tabs:detach";
  auto state = require_state(app);
  if (!state) return std::unexpected(state.error());
  const auto& api = (*state)->api();
  const Json& desc = at(args, 0);
  if (!desc.is_object()) return std::unexpected(bad(ch, "be.desktop.tabs.argTabDesc"));
  const Json& snapshot = at(args, 1);
  const Json& last_seq = at(args, 2);
  const Json& target = at(args, 3);
  const Json kind = member(target, "kind");
  if (kind == "window") {
    const Json label_json = member(target, "label");
    if (!label_json.is_string()) return std::unexpected(bad(ch, "be.desktop.tabs.targetInvalid"));
    const std::string label = label_json.get<std::string>();
    // A window cannot be the target of its own tab.
    if (!windows::is_window_label(label) || label == window) {
      return std::unexpected(bad(ch, "be.desktop.tabs.targetInvalid"));
    }
    // Checked before tabs_begin, so there is no move to undo yet.
    if (!app.exists(label)) return std::unexpected(failed("be.desktop.tabs.targetNotFound"));
    Json cx = member(target, "clientX");
    Json cy = member(target, "clientY");
    auto token = api->tabs_begin(window, label, desc, snapshot, last_seq, cx, cy);
    if (!token) return std::unexpected(token.error());
    windows::raise(app, label);
    if (auto sent = app.emit_to(label, "tabs:incoming", {Json(*token), cx, cy}); !sent) {
      // The target never heard of the move, so nobody would claim it.
      api->tabs_abort(*token);
      return std::unexpected(failed_with("be.desktop.tabs.targetNotifyFailed", sent.error()));
    }
    return moved(*token, label);
  }
  if (kind != "new") return std::unexpected(bad(ch, "be.desktop.tabs.argTarget"));

  // The label is made before the window because tabs_begin records the move for that label.
  const std::string label = windows::new_label();
  auto token = api->tabs_begin(window, label, desc, snapshot, last_seq, nullptr, nullptr);
  if (!token) return std::unexpected(token.error());
  shell::CreateGeometry geometry;
  // The new window takes the outer size of the source window. An unknown size, or one with a zero
  // side, leaves `geometry.size` at its default.
  if (auto size = app.facts(window).outer_size; size && size->first > 0 && size->second > 0) {
    geometry.size = {static_cast<std::uint32_t>(size->first), static_cast<std::uint32_t>(size->second)};
  }
  const Json sx = member(target, "screenX");
  const Json sy = member(target, "screenY");
  // The position is used only when both coordinates are numbers; one alone is ignored.
  if (sx.is_number() && sy.is_number()) {
    geometry.position = {saturate_i32(sx.get<double>()), saturate_i32(sy.get<double>())};
  }
  (*state)->mark_tab_window(label, true);
  // The label is already marked as a tab window here, so the window counts as one from the moment
  // it exists. If creation fails, both the mark and the move are taken back.
  auto created = app.create_window(label, windows::claim_page(*token), geometry, (*state)->title_bar() == "os");
  if (!created) {
    (*state)->mark_tab_window(label, false);
    api->tabs_abort(*token);
    return std::unexpected(failed_with("be.desktop.tabs.newWindowFailed", created.error()));
  }
  (*state)->track_window(label);
  // Sent last, so the list the windows receive already has the new one.
  windows::broadcast(app, api->core()->focused_window());
  return moved(*token, label);
}

// Raises a full window and hands it a command. The focus order is searched from its end, the end
// that drop_at and promote_if_needed favour too. With {"main", "w-0a1b2c3d"} and the second a tab
// window, "main" is chosen. The reply is its label, or null when no full window is open.
Reply to_full(App& app, std::span<const Json> args) {
  auto state = require_state(app);
  if (!state) return std::unexpected(state.error());
  const auto order = (*state)->focus_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if ((*state)->is_tab_window(*it) || !app.exists(*it)) continue;
    windows::raise(app, *it);
    (void)app.emit_to(*it, "windows:runCommand", {at(args, 0)});
    return *it;
  }
  return nullptr;
}

// The title is set before the state is asked for, so it takes effect even if the reply is an
// error. The broadcast follows because the window list carries titles.
Reply set_title(App& app, std::string_view window, std::span<const Json> args) {
  const Json& title = at(args, 0);
  if (!title.is_string()) return std::unexpected(bad("window:setTitle", "be.desktop.tabs.argString"));
  app.set_title(window, first_chars(title.get_ref<const std::string&>(), 300));
  auto state = require_state(app);
  if (!state) return std::unexpected(state.error());
  windows::broadcast(app, (*state)->api()->core()->focused_window());
  return nullptr;
}

// The result is a view into `args` and must not outlive it. The comparison also proves that `kind`
// is a string, which get_ref relies on.
std::expected<std::string_view, ApiError> singleton_kind(std::string_view channel, std::span<const Json> args) {
  const Json& kind = at(args, 0);
  if (kind == "settings" || kind == "theme" || kind == "logs") {
    return std::string_view(kind.get_ref<const std::string&>());
  }
  return std::unexpected(bad(channel, "be.desktop.tabs.argSingleton"));
}

Reply singleton(App& app, std::string_view window, std::span<const Json> args) {
  auto kind = singleton_kind("windows:singleton", args);
  if (!kind) return std::unexpected(kind.error());
  // Anything but a true boolean, including a missing argument, counts as off.
  const bool on = at(args, 1).is_boolean() && at(args, 1).get<bool>();
  auto state = require_state(app);
  if (!state) return std::unexpected(state.error());
  (*state)->api()->singleton_set(*kind, window, on);
  return nullptr;
}

// Raises the window that holds the singleton and replies with its label, or with null when there
// is none.
Reply focus_singleton(App& app, std::string_view window, std::span<const Json> args) {
  auto kind = singleton_kind("windows:focusSingleton", args);
  if (!kind) return std::unexpected(kind.error());
  auto state = require_state(app);
  if (!state) return std::unexpected(state.error());
  const auto& api = (*state)->api();
  auto owner = api->singleton_owner(*kind);
  if (!owner) return nullptr;
  if (!app.exists(*owner)) {
    // The recorded owner is closed; its entry is cleared so that the next call finds no owner.
    api->singleton_set(*kind, *owner, false);
    return nullptr;
  }
  windows::raise(app, *owner);
  // The asking window needs no event when it is the owner itself, since the reply already tells
  // it.
  if (*owner != window) (void)app.emit_to(*owner, "windows:singletonFocus", {Json(std::string(*kind))});
  return *owner;
}

}  // namespace

// Casting a double that does not fit the integer is undefined in C++, so the limits and NaN are
// handled before the cast. 3e9 gives 2147483647, NaN gives 0, and -1.9 gives -1.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Counts the bytes that start a UTF-8 character and cuts just before the first one over the limit,
// so no character is split. "aéb" with limit 2 reaches the b at byte 3 and returns "aé". The
// result is a view into `text`.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// An empty result means the channel is not one of these, which differs from a Reply holding an
// error.
shell::Outcome handle(App& app, std::string_view window, std::string_view channel, std::span<const Json> args) {
  if (channel == "tabs:detach") return detach(app, window, args);
  if (channel == "tabs:dropAt") {
    auto state = require_state(app);
    if (!state) return Reply(std::unexpected(state.error()));
    // Missing or non-numeric coordinates get the same null as a drop that hits no window.
    if (!at(args, 0).is_number() || !at(args, 1).is_number()) return Reply(nullptr);
    return Reply(windows::drop_at(app, window, (*state)->focus_order(), at(args, 0).get<double>(),
                                  at(args, 1).get<double>()));
  }
  if (channel == "tabs:dragMove") {
    auto state = require_state(app);
    if (!state) return Reply(std::unexpected(state.error()));
    const auto order = (*state)->focus_order();
    // `lock` lives until the return, so the drag state stays held for the whole of drag_move. The
    // focus order is fetched before that.
    auto [lock, drag] = (*state)->drag();
    return Reply(dragpreview::drag_move(app, *drag, window, order, args));
  }
  if (channel == "windows:list") {
    auto state = require_state(app);
    if (!state) return Reply(std::unexpected(state.error()));
    return Reply(windows::list(app, (*state)->api()->core()->focused_window()));
  }
  if (channel == "windows:toFull") return to_full(app, args);
  if (channel == "window:setTitle") return set_title(app, window, args);
  if (channel == "windows:singleton") return singleton(app, window, args);
  if (channel == "windows:focusSingleton") return focus_singleton(app, window, args);
  return std::nullopt;
}

}  // namespace varnhelm::tabs
