/*
 * Puts a downloaded update in place, by one function for each of four packagings: a silent setup,
 * a portable zip, an AppImage and a macOS app bundle. They share a pattern: keep the old files,
 * change the installation, and note in Undo what was done, so that a record exists even after an
 * error. Copies of old files go to "backup" in the plan's work folder, while an app bundle is
 * renamed aside instead. Undo::commit belongs at the very end, as it deletes what a way back would
 * need.
 */
#include "orv_update/apply/methods.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/apply/unpack.hpp"
#include "orv_update/installer.hpp"

namespace orv_update::apply {

namespace {

namespace fs = std::filesystem;
using installer::path_text;

// The work folder's own folders are the user's only.
std::error_code make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec;
  fs::permissions(dir, fs::perms::owner_all, ec);
  return ec;
}

std::error_code copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
}

UpdateError swap_error(const fs::path& parent, const std::error_code& ec) {
  if (is_denied(ec)) {
    return UpdateError{orv_i18n::Msg("be.update.installer.macAppNoWrite")
                           .arg("folder", path_text(parent))
                           .arg("error", ec.message())
                           .render(),
                       "install-perm"};
  }
  return io_err("install", "be.update.apply.macSwap", ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

}  // namespace

// Call it only when the new version is to stay: for an app bundle, discard holds the very folder
// that is recorded in swap. Removal errors are ignored.
void Undo::commit() const {
  for (const auto& d : discard) {
    std::error_code ec;
    fs::remove_all(d, ec);
  }
}

std::expected<void, UpdateError> apply_nsis(const ApplyPlan& plan, Ops& ops, Undo& undo) {
  const fs::path backup = plan.work_dir / "backup";
  auto before = walk(plan.target);
  if (!before) return std::unexpected(io_err("backup", "be.update.apply.readInstall", before.error()));
  // The whole installation is copied before the setup runs, as there is no telling which files it
  // will replace. A pair enters restores only after its copy succeeded, so no half-made copy is
  // listed.
  for (const auto& rel : *before) {
    const fs::path copy = backup / rel;
    if (auto ec = make_private_dirs(copy.parent_path()); ec) {
      return std::unexpected(io_err("backup", "be.update.apply.backupDir", ec));
    }
    if (auto ec = copy_over(plan.target / rel, copy); ec) {
      return std::unexpected(io_err("backup", "be.update.apply.backupInstallFile", ec));
    }
    undo.restores.emplace_back(copy, plan.target / rel);
  }
  auto code = ops.run_setup(plan.file, plan.target);
  if (!code) return std::unexpected(io_err("install", "be.update.apply.runSetup", code.error()));
  // Done before the exit code is judged, so that files left by a failed setup are recorded too.
  // With a.exe before, and a.exe and b.dll after, created gets b.dll.
  if (auto after = walk(plan.target)) {
    const std::set<fs::path> old(before->begin(), before->end());
    for (const auto& rel : *after) {
      if (!old.contains(rel)) undo.created.push_back(plan.target / rel);
    }
  }
  if (*code != 0) {
    return std::unexpected(
        UpdateError{orv_i18n::Msg("be.update.apply.setupExit").arg("code", *code).render(), "install"});
  }
  if (!is_regular(plan.exe)) return std::unexpected(plain("install", "be.update.apply.exeMissing"));
  return {};
}

std::expected<void, UpdateError> apply_portable(const ApplyPlan& plan, Undo& undo) {
  const fs::path unpacked = plan.work_dir / "unpacked";
  auto files = unpack_portable_zip(plan.file, unpacked);
  if (!files) return std::unexpected(files.error());
  const std::string exe_name = plan.exe.filename().string();
  // The program has to sit at the top of the unpacked tree, in whatever letter case: for
  // "app.exe", "App.exe" counts and "bin/app.exe" does not. This is settled before the
  // installation is touched.
  const bool has_exe = std::ranges::any_of(*files, [&](const std::string& rel) {
    return rel.find('/') == std::string::npos && orv_core::ascii::iequal(rel, exe_name);
  });
  if (!has_exe) return std::unexpected(plain("unpack", "be.update.apply.zipNoExe"));
  const fs::path backup = plan.work_dir / "backup";
  for (const auto& rel : *files) {
    const fs::path installed = plan.target / rel;
    std::error_code ec;
    const auto status = fs::status(installed, ec);
    if (ec || !fs::exists(status)) {
      // Noted before the copy below, so a new file that was only partly written is on record as
      // well.
      undo.created.push_back(installed);
    } else {
      const fs::path copy = backup / rel;
      if (auto e = make_private_dirs(copy.parent_path()); e) {
        return std::unexpected(io_err("backup", "be.update.apply.backupDir", e));
      }
      if (auto e = copy_over(installed, copy); e) {
        return std::unexpected(io_err("backup", "be.update.apply.backupOldFile", e));
      }
      undo.restores.emplace_back(copy, installed);
    }
    ec.clear();
    fs::create_directories(installed.parent_path(), ec);
    if (ec) return std::unexpected(io_err("install", "be.update.apply.mkdir", ec));
    if (auto e = copy_over(unpacked / rel, installed); e) {
      if (e == std::errc::permission_denied) {
        return std::unexpected(
            UpdateError{orv_i18n::Msg("be.update.apply.portableNoWrite").arg("folder", path_text(plan.target)).render(),
                        "install-perm"});
      }
      return std::unexpected(io_err("install", "be.update.apply.copyNew", e));
    }
  }
  return {};
}

std::expected<void, UpdateError> apply_appimage(const ApplyPlan& plan, Undo& undo) {
  const fs::path backup = plan.work_dir / "backup";
  if (auto ec = make_private_dirs(backup); ec) {
    return std::unexpected(io_err("backup", "be.update.apply.backupDir", ec));
  }
  const fs::path previous = backup / "previous.AppImage";
  if (auto ec = copy_over(plan.target, previous); ec) {
    return std::unexpected(io_err("backup", "be.update.apply.backupAppImage", ec));
  }
  // The old image is saved first, because the new one takes over its path; undo learns of it only
  // once the replacement has succeeded.
  if (auto replaced = installer::replace_appimage(plan.file, plan.target); !replaced) {
    return std::unexpected(replaced.error());
  }
  undo.appimage.emplace(previous, plan.target);
  return {};
}

// Staging and the set-aside old bundle are siblings of the target, so the swap is made of renames
// and not of copies. For App.app and process 42 they are ".App.app.update-42" and
// "App.app.old-42".
std::expected<void, UpdateError> apply_macapp(const ApplyPlan& plan, Undo& undo) {
  fs::path parent = plan.target.parent_path();
  if (parent.empty()) parent = "/";
  const std::string name = path_text(plan.target.filename());
  const std::string pid = std::to_string(::getpid());
  const fs::path staging = parent / ("." + name + ".update-" + pid);
  const fs::path old = parent / (name + ".old-" + pid);
  std::error_code ec;
  fs::remove_all(staging, ec);
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(swap_error(parent, ec));
  const auto drop_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  auto bundle = unpack_app_archive(plan.file, staging);
  if (!bundle) {
    drop_staging();
    return std::unexpected(bundle.error());
  }
  // The program's path within the bundle, such as Contents/MacOS/app, is looked up in the new
  // bundle before the old one moves. A path that starts with ".." lies outside the target and is
  // refused.
  const fs::path rel = plan.exe.lexically_relative(plan.target);
  const bool inside = !rel.empty() && *rel.begin() != "..";
  if (!inside || !is_regular(*bundle / rel) || !is_regular(*bundle / "Contents" / "Info.plist")) {
    drop_staging();
    return std::unexpected(plain("unpack", "be.update.apply.macNoExe"));
  }
  fs::rename(plan.target, old, ec);
  if (ec) {
    drop_staging();
    return std::unexpected(swap_error(parent, ec));
  }
  // Recorded between the two renames: if the second fails, nothing stands at the target and this
  // entry tells where the old bundle went.
  undo.swap.emplace(old, plan.target);
  undo.discard.push_back(old);
  fs::rename(*bundle, plan.target, ec);
  if (ec) {
    drop_staging();
    return std::unexpected(swap_error(parent, ec));
  }
  drop_staging();
  return {};
}

}  // namespace orv_update::apply
