/*
 * Serves the two window channels for one window, found by its label, and returns nullopt for other
 * channels so that the caller can pass them on. Both handlers read or drive the WindowSystem
 * directly.
 */
#include "shell.hpp"

#include "windows.hpp"

namespace varnhelm::shell {

namespace {

using orv_core::Json;

Json window_info(const Application& app, std::string_view label) {
  const auto state = app.state();
  Json info = Json::object();
  info["platform"] = "linux";
  // Until the shell state is registered the page is told "custom".
  info["titleBar"] = std::string(state ? state->title_bar : "custom");
  info["maximized"] = app.windows().is_maximized(label).value_or(false);
  info["kind"] = std::string(windows::kind_of(app, label));
  return info;
}

orv_api::Reply window_control(const Application& app, std::string_view label, std::string_view channel,
                              const std::vector<Json>& args) {
  const auto action = arg_str(channel, args);
  if (!action) return std::unexpected(action.error());
  WindowSystem& ws = app.windows();
  // A missing window and an unknown action both get the null reply of a finished one; only a bad
  // argument is an error.
  if (!ws.has_window(label)) return Json(nullptr);
  if (*action == "minimize") {
    ws.minimize(label);
  } else if (*action == "maximize") {
    ws.set_maximized(label, !ws.is_maximized(label).value_or(false));
  } else if (*action == "close") {
    ws.request_close(label);
  }
  return Json(nullptr);
}

}  // namespace

// The returned view points into the string held by args[0], so it is valid only while args lives
// unchanged.
std::expected<std::string_view, orv_api::ApiError> arg_str(std::string_view channel, const std::vector<Json>& args) {
  if (args.empty() || !args[0].is_string()) {
    return std::unexpected(orv_api::ApiError::bad_args(channel, "argument 0 must be a string"));
  }
  return std::string_view(args[0].get_ref<const std::string&>());
}

std::optional<orv_api::Reply> handle(const Application& app, std::string_view label, std::string_view channel,
                                     const std::vector<Json>& args) {
  if (channel == "window:info") return orv_api::Reply(window_info(app, label));
  if (channel == "window:control") return window_control(app, label, channel, args);
  return std::nullopt;
}

}  // namespace varnhelm::shell
