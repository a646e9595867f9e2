/*
 * Dispatches a page's channel call to the code that answers it. handle() offers the call to the
 * dialogs, then to the tabs, and then compares the channel with the names it serves itself. An
 * empty Outcome means that nobody knew the channel, while a Reply holding null means it was
 * handled and has nothing to return. The argument, path and Api helpers here are also used by the
 * export handlers.
 */
#include <fmt/format.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "orv_api/api.hpp"
#include "orv_api/dialogs.hpp"
#include "orv_api/notifier.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/app_state.hpp"
#include "varnhelm_shell/dialogs.hpp"
#include "varnhelm_shell/shell.hpp"
#include "varnhelm_shell/tabs.hpp"
#include "varnhelm_shell/windows.hpp"

namespace varnhelm::shell {
namespace {

using orv_api::ApiError;
using orv_api::Reply;

// Invalid bytes are replaced with the Unicode replacement character. GLib returns a new buffer,
// which has to be freed here.
std::string lossy_utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// These functions report the library loaded at run time, not the headers used for the build.
std::string engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

Json app_info(const App& app) {
  Json out = Json::object();
  out["name"] = "Varnhelm";
  out["version"] = std::string(orv_diag::program_version());
  // The keys electron, chrome and node hold the GTK version, the WebKitGTK version and a dash.
  out["electron"] = fmt::format("GTK {}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                                gtk_get_micro_version());
  out["chrome"] = "WebKitGTK " + engine_version();
  out["node"] = "-";
  out["platform"] = std::string(orv_api::dialogs::os_description());
  out["arch"] = std::string(orv_diag::target_arch());
  out["systemLanguage"] = std::string(orv_api::dialogs::system_language());
  out["build"] = build_id();
  // Without a location record the data keys are left out altogether. With one, a missing member is
  // sent as null, except renamedFrom, which appears only when the record has it.
  if (auto record = app.data_location(); record && record->is_object()) {
    const auto member = [&](const char* key) { return record->contains(key) ? (*record)[key] : Json(nullptr); };
    out["dataDir"] = member("dir");
    out["dataDirReason"] = member("reason");
    out["dataReadableByOthers"] = member("readableByOthers");
    if (record->contains("renamedFrom")) out["renamedFrom"] = (*record)["renamedFrom"];
  }
  return out;
}

// The monitors, the primary first and the rest as the desktop lists them.
Json monitor_list(App& app) {
  auto list = app.monitors();
  // The stable form keeps the order of the others: A, B, C with B primary becomes B, A, C.
  std::stable_partition(list.begin(), list.end(), [](const Monitor& d) { return d.primary; });
  // Starts as an array so that no monitors gives an empty list and not null.
  Json out = Json::array();
  for (const Monitor& d : list) {
    Json entry = Json::object();
    entry["x"] = d.x;
    entry["y"] = d.y;
    entry["width"] = d.width;
    entry["height"] = d.height;
    entry["scale"] = d.scale;
    entry["primary"] = d.primary;
    out.push_back(std::move(entry));
  }
  return out;
}

Reply window_info(App& app, std::string_view window) {
  Json out = Json::object();
  out["platform"] = std::string(platform_name());
  auto state = app.state();
  // Falls back to the custom title bar as long as there is no state to ask.
  out["titleBar"] = state ? state->title_bar() : std::string("custom");
  out["maximized"] = app.is_maximized(window).value_or(false);
  out["kind"] = std::string(windows::kind_of(app, window));
  return out;
}

Reply window_control(App& app, std::string_view window, std::span<const Json> args) {
  auto action = arg_str("window:control", args);
  if (!action) return std::unexpected(action.error());
  // A window that is already gone is no error, as there is nothing left to control.
  if (!app.exists(window)) return nullptr;
  if (*action == "minimize") {
    app.apply(window, WindowOp::Minimize);
  } else if (*action == "maximize") {
    // The action is a toggle. If the state cannot be read, the window counts as not maximized and
    // gets maximized. An action name that matches no branch is ignored and still answers null.
    const bool maximized = app.is_maximized(window).value_or(false);
    app.apply(window, maximized ? WindowOp::Unmaximize : WindowOp::Maximize);
  } else if (*action == "close") {
    app.apply(window, WindowOp::RequestClose);
  }
  return nullptr;
}

Reply open_link_channel(App& app, std::span<const Json> args) {
  auto link = arg_str("term:openLink", args);
  if (!link) return std::unexpected(link.error());
  // A link that is refused and one that fails to open both answer false. Only a non-string
  // argument is an error.
  if (!orv_api::dialogs::is_openable_link(*link)) return false;
  return app.desktop().open_link(*link).has_value();
}

// An absent file and one that is not valid UTF-8 give the same message, since read_resource_text
// reports both as no text.
Reply notices(const App& app) {
  auto text = read_resource_text(app, "THIRD_PARTY_NOTICES.md");
  if (!text) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.desktop.shell.noticesMissing").render()));
  return *text;
}

}  // namespace

// Positions count from 0, in the error text too. The view borrows from args and must not outlive
// it.
std::expected<std::string_view, ApiError> arg_str_at(std::string_view channel, std::span<const Json> args,
                                                     std::size_t n) {
  if (n >= args.size() || !args[n].is_string()) {
    return std::unexpected(ApiError::bad_args(channel, fmt::format("argument {} must be a string", n)));
  }
  return std::string_view(args[n].get_ref<const std::string&>());
}

std::expected<std::string_view, ApiError> arg_str(std::string_view channel, std::span<const Json> args) {
  return arg_str_at(channel, args, 0);
}

// Fails both when there is no state and when the state has no Api yet. The shared pointer keeps
// the Api alive for the caller's whole operation.
std::expected<std::shared_ptr<orv_api::Api>, ApiError> api_of(const App& app) {
  auto state = app.state();
  if (!state || !state->api()) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.desktop.shell.appNotReady").render()));
  }
  return state->api();
}

// File names on Linux are plain bytes, but JSON text has to be UTF-8. For a name with invalid
// bytes the result differs from the real path, so it serves for display and not for reopening the
// file.
Json path_value(const std::optional<std::filesystem::path>& path) {
  if (!path) return nullptr;
  return lossy_utf8(path->native());
}

// Cuts at the last slash or backslash and trims ASCII whitespace: "logs/run 1.txt " gives "run
// 1.txt". If nothing remains, as with "logs/", the fixed name is used, whichever handler asked.
std::string file_name_only(std::string_view text) {
  const auto cut = text.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? text : text.substr(cut + 1);
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  return name.empty() ? std::string("scrollback.txt") : std::string(name);
}

Json build_id() { return orv_diag::compiled_build_id().to_json(); }

// The setting matters on Linux only; other platforms get the custom bar whatever its value.
std::string_view title_bar_for(orv_core::Platform platform, bool custom_title_bar) {
  if (platform == orv_core::Platform::Linux && !custom_title_bar) return "os";
  return "custom";
}

std::string_view platform_name() { return "linux"; }

std::optional<std::string> read_resource_text(const App& app, std::string_view relative) {
  auto dir = app.resource_dir();
  if (!dir) return std::nullopt;
  // The name has to be relative, because joining an absolute path would discard the resource
  // folder. The callers here pass fixed names.
  std::ifstream in(*dir / std::filesystem::path(relative), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(buf).str();
  // The text ends up in a JSON reply, so invalid UTF-8 counts as unreadable. An embedded NUL byte
  // fails this check as well.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

// The separator is part of the test, so "ko", "ko-KR" and "ko_KR" select Korean while "kok" does
// not. A null pointer or a non-string falls back to English.
std::string_view eula_file(const Json* language) {
  if (language && language->is_string()) {
    const auto& code = language->get_ref<const std::string&>();
    if (code == "ko" || code.starts_with("ko-") || code.starts_with("ko_")) return "EULA.ko.txt";
  }
  return "EULA.en.txt";
}

Reply eula(const App& app, std::span<const Json> args) {
  const std::string relative = "legal/" + std::string(eula_file(args.empty() ? nullptr : &args[0]));
  auto text = read_resource_text(app, relative);
  if (!text) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.desktop.shell.eulaMissing").render()));
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A view into text, so byte order marks, even repeated ones, are dropped without copying. The
  // return below makes the copy that outlives it.
  std::string_view view = *text;
  while (view.starts_with(kBom)) view.remove_prefix(kBom.size());
  return std::string(view);
}

Outcome handle(App& app, std::string_view window, Clip& clip, std::string_view channel,
               std::span<const Json> args) {
  // The test is whether there is an Outcome, not whether it succeeded, so an error reply also ends
  // the search. The first part to claim a channel wins.
  if (auto out = handle_dialogs(app, window, channel, args)) return out;
  if (auto out = tabs::handle(app, window, channel, args)) return out;

  if (channel == "window:info") return window_info(app, window);
  // Accepted so that the page gets an answer, but nothing is done.
  if (channel == "window:overlay") return Reply(nullptr);
  if (channel == "window:control") return window_control(app, window, args);
  // No compositor here keeps a window out of captures: never claim success.
  if (channel == "window:setContentProtected") return Reply(false);
  // The page names no text: the notice is the agent's fixed one, so no page
  // can raise a notice of its own.
  if (channel == "window:notifyAgentWaiting") {
    orv_api::notifier::notify_agent_waiting(*orv_api::notifier::get());
    return Reply(nullptr);
  }
  // A true flag (argument 0 of a read, 1 of a write) means the primary selection.
  const auto primary = [&](std::size_t at) {
    // A flag that is absent or not a boolean selects the ordinary clipboard.
    return args.size() > at && args[at].is_boolean() && args[at].get<bool>() ? Selection::Primary : Selection::Clipboard;
  };
  if (channel == "term:clipboardRead") {
    auto text = clip.read(primary(0));
    if (!text) return Reply(std::unexpected(text.error()));
    return Reply(std::move(*text));
  }
  if (channel == "term:clipboardWrite") {
    // Without a string to write, the call fails before the clipboard is touched.
    auto text = arg_str(channel, args);
    if (!text) return Reply(std::unexpected(text.error()));
    if (auto r = clip.write(*text, primary(1)); !r) return Reply(std::unexpected(r.error()));
    return Reply(nullptr);
  }
  if (channel == "term:openLink") return open_link_channel(app, args);
  if (channel == "app:info") return Reply(app_info(app));
  if (channel == "app:displays") return Reply(monitor_list(app));
  if (channel == "app:notices") return notices(app);
  if (channel == "app:eula") return eula(app, args);
  // No name matched, which leaves it to the caller to treat the channel as unknown.
  return std::nullopt;
}

}  // namespace varnhelm::shell
