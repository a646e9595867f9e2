// How this copy of the program was installed, the launcher that starts
// processes apart from the application, and the two file operations of
// particular install methods: the write check of an app bundle's folder and
// the replacement of an AppImage file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_update/manifest.hpp"

namespace orv_update::installer {

using manifest::UpdateError;

enum class Method { Nsis, Portable, AppImage, MacApp, Installer, Manual };
std::string_view method_name(Method method);

// The release file kind this installation takes and how it is updated.
struct InstallInfo {
  std::optional<std::filesystem::path> appimage;
  std::optional<std::filesystem::path> app_bundle;
  std::string package_kind;
  Method method = Method::Manual;
  // On Linux, neither an AppImage nor the package's program: a copy run from
  // its build folder, which no package manager updates.
  bool development_build = false;
};

// Where the Debian package installs the program.
const std::filesystem::path& packaged_program();

// No file-system access; reads "APPIMAGE" through `env` on "linux" only.
// `packaged`: the running executable is packaged_program().
InstallInfo detect_install(std::string_view platform, const orv_core::envvar::Lookup& env, bool honour_environment,
                           bool dev_overrides, bool uninstaller_present,
                           const std::optional<std::filesystem::path>& app_bundle, bool packaged);

// The bundle of ".../<Name>.app/Contents/MacOS/<exe>", if the path is one.
std::optional<std::filesystem::path> mac_bundle_of(const std::filesystem::path& exe);

// Whether a folder can be made beside the bundle (the swap needs two renames there).
std::expected<void, UpdateError> check_bundle_writable(const std::filesystem::path& bundle);

// Copies `new_file` beside the AppImage and renames the copy over it, so the
// AppImage is either the old file or the new one.
std::expected<void, UpdateError> replace_appimage(const std::filesystem::path& new_file,
                                                  const std::filesystem::path& appimage);

// Starts a program apart from the application. A program that cannot start
// answers the system's error text, so the caller can keep the application
// running instead of quitting with nothing started.
using Launcher =
    std::function<std::expected<void, std::string>(const std::string& program, const std::vector<std::string>& args)>;

// A new session, /dev/null for every standard stream, no inherited descriptors.
Launcher detached_spawner();

// The downloaded installer, started without arguments.
std::expected<void, std::string> run_installer(const std::filesystem::path& file, const Launcher& launcher);

// The path as text, parts that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orv_update::installer
