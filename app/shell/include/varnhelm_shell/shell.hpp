// The shell's request handler: every request of a window passes here before
// the API core. The dialog layer, then the tab and window layer, then the
// shell's own channels (window info and controls, clipboard, links, the
// program's information, the computer's monitors, notices and agreement); anything else is not
// claimed and goes on to orv_api::Api::call_from.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/platform.hpp"
#include "varnhelm_shell/app.hpp"
#include "varnhelm_shell/clipboard.hpp"

namespace orv_api {
class Api;
}

namespace varnhelm::shell {

// Nothing when the channel is not the shell's.
using Outcome = std::optional<orv_api::Reply>;

Outcome handle(App& app, std::string_view window, Clip& clip, std::string_view channel,
               std::span<const Json> args);

// The text at position 0, else bad_args "argument 0 must be a string".
std::expected<std::string_view, orv_api::ApiError> arg_str(std::string_view channel,
                                                           std::span<const Json> args);
// The text at position n, else bad_args "argument {n} must be a string".
std::expected<std::string_view, orv_api::ApiError> arg_str_at(std::string_view channel,
                                                              std::span<const Json> args, std::size_t n);
// The shared back end, or "be.desktop.shell.appNotReady".
std::expected<std::shared_ptr<orv_api::Api>, orv_api::ApiError> api_of(const App& app);
// Null for no path; ill-formed sequences become U+FFFD.
Json path_value(const std::optional<std::filesystem::path>& path);
// The part after the last "/" or "\", trimmed; "scrollback.txt" when empty.
std::string file_name_only(std::string_view text);
// {"commit", "time", "channel"} of this build.
Json build_id();
// The title-bar mode: on Linux "custom" (the page draws the title bar and the
// window buttons) when the settings' ui.customTitleBar is on, else "os" (the
// desktop's decorations); elsewhere always "custom".
std::string_view title_bar_for(orv_core::Platform platform, bool custom_title_bar);
// The platform name the front end branches on.
std::string_view platform_name();

// "app:eula": "legal/EULA.ko.txt" for "ko", "ko-*" and "ko_*", else
// "legal/EULA.en.txt", leading byte-order marks removed.
orv_api::Reply eula(const App& app, std::span<const Json> args);
// The agreement file for a language argument (pure).
std::string_view eula_file(const Json* language);
// Reads a resource as UTF-8 text; nothing when missing, unreadable or invalid.
std::optional<std::string> read_resource_text(const App& app, std::string_view relative);

}  // namespace varnhelm::shell
