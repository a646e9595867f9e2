/*
 * Works out how this copy of the program was installed and carries out the file and process steps
 * of an update. detect_install picks the package kind and method purely from facts its caller
 * passes in. replace_appimage swaps one file by copy and rename, check_bundle_writable tries the
 * bundle's folder before a swap, and run_installer starts a downloaded installer through the
 * Launcher it is given. File errors have the kind "install-perm" when write access is the cause,
 * which lets callers tell that case apart.
 */
#include "orv_update/installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "orv_core/ascii.hpp"
#include "orv_core/spawn.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"

namespace orv_update::installer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "update.install";

// A read-only file system counts as missing write access too, so the user gets the message that
// names the folder.
bool denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// The text after the last dot; a name whose only dot leads has none.
bool has_app_extension(const std::string& name) {
  // "Foo.APP" passes; ".app" does not, because its only dot leads, and neither does "Foo.app.old".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return orv_core::ascii::iequal(std::string_view(name).substr(dot + 1), "app");
}

}  // namespace

std::string path_text(const fs::path& path) { return orv_core::utf8::lossy(path.native()); }

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Nsis: return "nsis";
    case Method::Portable: return "portable";
    case Method::AppImage: return "appimage";
    case Method::MacApp: return "macapp";
    case Method::Installer: return "installer";
    case Method::Manual: return "manual";
  }
  return "manual";
}

const fs::path& packaged_program() {
  // Built on the first call and shared afterwards, so the returned reference stays valid until the
  // program ends.
  static const fs::path path(VARNHELM_PACKAGED_PROGRAM);
  return path;
}

InstallInfo detect_install(std::string_view platform, const orv_core::envvar::Lookup& env, bool honour_environment,
                           bool dev_overrides, bool uninstaller_present, const std::optional<fs::path>& app_bundle,
                           bool packaged) {
  InstallInfo info;
  if (platform == "win32") {
    // Without honour_environment the method is Manual whatever uninstaller_present says, so
    // nothing on the machine is replaced automatically.
    if (!honour_environment) {
      info.package_kind = "nsis";
      info.method = Method::Manual;
    } else if (uninstaller_present) {
      info.package_kind = "nsis";
      info.method = Method::Nsis;
    } else {
      info.package_kind = "portable";
      info.method = Method::Portable;
    }
    return info;
  }
  if (platform == "linux") {
    auto appimage = env ? env("APPIMAGE") : std::nullopt;
    // A relative APPIMAGE value, or one seen with neither flag set, is ignored and the program is
    // treated as a deb install.
    if (appimage && fs::path(*appimage).is_absolute() && (honour_environment || dev_overrides)) {
      info.package_kind = "appimage";
      info.method = Method::AppImage;
      info.appimage = fs::path(*appimage);
    } else {
      info.package_kind = "deb";
      info.method = Method::Manual;
      info.development_build = !packaged;
    }
    return info;
  }
  // Any platform other than win32 and linux arrives here. Without a bundle there is nothing to
  // swap, so the method is Manual.
  if (!app_bundle) {
    info.package_kind = "dmg";
    info.method = Method::Manual;
    return info;
  }
  info.package_kind = "app";
  info.app_bundle = app_bundle;
  // The bundle and the "app" kind are recorded even for Manual, so file selection still looks for
  // the app package.
  info.method = honour_environment ? Method::MacApp : Method::Manual;
  return info;
}

// Climbs three levels and checks the names on the way: "/Applications/V.app/Contents/MacOS/v"
// gives "/Applications/V.app".
std::optional<fs::path> mac_bundle_of(const fs::path& exe) {
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // The parent of a root directory is that directory itself, so an equal pair means the path ran
  // out of levels.
  if (macos.empty() || macos == exe || contents.empty() || contents == macos || bundle.empty() || bundle == contents)
    return std::nullopt;
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  if (!has_app_extension(bundle.filename().string())) return std::nullopt;
  return bundle;
}

std::expected<void, UpdateError> check_bundle_writable(const fs::path& bundle) {
  fs::path folder = bundle.parent_path();
  if (folder.empty()) folder = "/";
  // The probe goes beside the bundle, not inside it, because replacing the bundle changes entries
  // in its parent folder. The process id keeps two running copies from using the same name.
  const fs::path probe = folder / (".varnhelm-write-test-" + std::to_string(::getpid()));
  if (::mkdir(probe.c_str(), 0700) != 0) {
    // errno is saved at once, before building the message can overwrite it.
    const std::error_code ec(errno, std::system_category());
    return std::unexpected(UpdateError{orv_i18n::Msg("be.update.installer.macAppNoWrite")
                                           .arg("folder", path_text(folder))
                                           .arg("error", ec.message())
                                           .render(),
                                       "install-perm"});
  }
  ::rmdir(probe.c_str());
  return {};
}

std::expected<void, UpdateError> replace_appimage(const fs::path& new_file, const fs::path& appimage) {
  fs::path folder = appimage.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = path_text(appimage.filename());
  // The copy sits in the same folder as the old file, so the rename stays within one directory and
  // replaces the old file in a single step.
  const fs::path temp = folder / ("." + name + ".update-" + std::to_string(::getpid()) + ".tmp");
  std::error_code ec;
  // The replacement keeps the old file's permission bits: the download has
  // none of its own, and an AppImage that lost its execute bit cannot start.
  const auto old = fs::status(appimage, ec);
  // The mask keeps the read, write and execute bits and drops set-id and sticky bits. If the old
  // file cannot be read, 0755 stands in.
  const auto perms = ec ? fs::perms(0755) : old.permissions() & fs::perms::all;
  ec.clear();
  fs::copy_file(new_file, temp, fs::copy_options::overwrite_existing, ec);
  // Each step runs only if the one before succeeded. Permissions come before the rename, so the
  // new file is already executable when it takes the old name.
  if (!ec) fs::permissions(temp, perms, ec);
  if (!ec) fs::rename(temp, appimage, ec);
  if (!ec) return {};
  std::error_code ignored;
  // Uses its own error code, so a failed cleanup cannot hide the error that is classified below.
  fs::remove(temp, ignored);
  if (denied(ec)) {
    return std::unexpected(
        UpdateError{orv_i18n::Msg("be.update.installer.appImageNoWrite").arg("folder", path_text(folder)).render(),
                    "install-perm"});
  }
  return std::unexpected(
      UpdateError{orv_i18n::Msg("be.update.installer.appImageFailed").arg("error", ec.message()).render(), "install"});
}

Launcher detached_spawner() {
  return [](const std::string& program, const std::vector<std::string>& args) -> std::expected<void, std::string> {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Success means only that the process was started; its exit status is not awaited or reported.
    auto started = orv_core::spawn::spawn_detached(argv);
    if (!started) {
      orv_diag::warn(kTarget, "detached process could not start",
                     {{"program", program}, {"error", started.error().text}});
      return std::unexpected(started.error().text);
    }
    orv_diag::debug(kTarget, "detached process started",
                    {{"program", program},
                     {"pid", static_cast<std::int64_t>(*started)},
                     {"nargs", static_cast<std::uint64_t>(args.size())}});
    return {};
  };
}

// Starts the installer with no arguments, so it gets no switch for a silent run from here.
std::expected<void, std::string> run_installer(const fs::path& file, const Launcher& launcher) {
  return launcher(path_text(file), {});
}

}  // namespace orv_update::installer
