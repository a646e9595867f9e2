// The web view's profile folder, named after the application identifier. The
// identifier changed with the product's name, so once at start the former
// identifier's profile is copied to the current one when that does not exist
// yet; a failure only means starting with an empty profile.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_core/envvar.hpp"
#include "orv_core/platform.hpp"

namespace orv_core::webview {

inline constexpr std::string_view kAppId = "app.varnhelm.desktop";
inline constexpr std::string_view kFormerAppId = "app.ornivale.desktop";

// The current (or former) identifier, with ".preview" in the preview edition.
std::string app_id(bool preview);
std::string former_app_id(bool preview);

// Windows: "LOCALAPPDATA", else "USERPROFILE" or "HOME" joined with
// AppData/Local. Linux: "XDG_DATA_HOME" when absolute, else "HOME"/.local/share.
// The identifier is joined to that base; MacOs has none.
std::optional<std::filesystem::path> webview_dir_for(Platform platform, const envvar::Lookup& env,
                                                     std::string_view id);

struct Plan {
  std::filesystem::path source;
  std::filesystem::path destination;
};

// A copy of the former profile, when the current one does not exist and the
// former one is a folder.
std::optional<Plan> plan(Platform platform, const envvar::Lookup& env, bool preview);

struct Outcome {
  enum class Kind { NothingToDo, Copied, Failed };
  Kind kind = Kind::NothingToDo;
  std::string text;  // the line for the log; empty when there was nothing to do
};

// plan() and, if there is one, copy_dir(). Never stops the program.
Outcome migrate(Platform platform, const envvar::Lookup& env, bool preview);

// Copies the tree into a fresh partial folder and renames it into place; on
// failure the partial folder is removed and the destination not created.
std::expected<void, std::error_code> copy_dir(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

// Copies a folder tree, skipping links, special files and the browser's lock
// files ("lockfile", "SingletonLock", "SingletonCookie", "SingletonSocket").
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& source,
                                               const std::filesystem::path& destination);

// "<destination>.partial" beside the destination.
std::filesystem::path partial_of(const std::filesystem::path& destination);

}  // namespace orv_core::webview
