#include "datadir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "lang.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/moves.hpp"
#include "orv_core/winsys.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/datapaths.hpp"

namespace varnhelm::datadir {

namespace {

namespace fs = std::filesystem;
namespace core = orv_core::datadir;

std::string text(std::string_view key) { return orv_i18n::Msg(key).render(); }

std::string text_with_dir(std::string_view key, const fs::path& dir) {
  return orv_i18n::Msg(key).arg("dir", dir).render();
}

core::Prepare harden_for(const Machine& machine) {
  return [sid = machine.user_sid](const fs::path& dir) {
    if (sid) orv_core::winsys::harden_dir(dir, *sid);
  };
}

core::Inputs inputs_of(const Machine& machine) {
  core::Inputs in;
  if (machine.program_folder) in.exe_dir = machine.program_folder();
  in.user_sid = machine.user_sid;
  in.env = machine.env;
  in.probe = machine.probe;
  in.preview = machine.preview;
  in.platform = machine.platform;
  return in;
}

Moved moved_of(const core::Relocated& relocated) { return Moved{relocated.from.value_or(fs::path()), relocated.copied}; }

// Puts the earlier data into the new portable folder, or falls back to the
// per-user folder.
Resolved claim(const Machine& machine, const core::ClaimPortable& portable) {
  auto relocated = core::relocate(portable.sources, portable.dir, machine.version, machine.user_sid,
                                  harden_for(machine));
  if (relocated) {
    if (relocated->from) return Resolved{portable.dir, Reason::BesideExe, false, moved_of(*relocated)};
    return adopt(machine, portable.dir, Reason::BesideExe);
  }
  const auto& error = relocated.error();
  orv_diag::warn("datadir", "data folder move failed, using the user data folder",
                 {{"using", orv_i18n::param_text(portable.fallback)}, {"error", error.display()}});
  const bool occupied = std::holds_alternative<core::RelocateError::Occupied>(error.variant());
  return adopt(machine, portable.fallback, occupied ? Reason::Occupied : Reason::Unwritable);
}

}  // namespace

orv_core::Json Resolved::location_json() const {
  core::Location location{dir, reason, readable_by_others, std::nullopt};
  if (moved) location.copied_from = moved->from;
  return location.to_json();
}

Machine Machine::running(MessageBoxes& boxes) {
  Machine m;
  m.program_folder = []() -> std::optional<fs::path> {
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path normal(core::normalize_windows_path(orv_i18n::param_text(exe)));
    if (!normal.has_parent_path()) return std::nullopt;
    return normal.parent_path();
  };
  m.user_sid = orv_core::winsys::current_user_sid();
  m.env = orv_core::envvar::process_env;
  m.probe = core::probe_writable;
  m.preview = false;
  m.platform = orv_core::Platform::Linux;
  m.volume_has_acls = orv_core::winsys::volume_has_acls;
  m.version = std::string(orv_diag::program_version());
  m.boxes = &boxes;
  return m;
}

Resolved adopt(const Machine& machine, const fs::path& dir, Reason reason) {
  switch (reason) {
    case Reason::Env:
    case Reason::BesideExe:
    case Reason::LegacyFolder:
      return Resolved{dir, reason, false, std::nullopt};
    default:
      break;
  }
  const auto sources = core::move_sources(machine.platform, machine.env, machine.preview);
  const core::Adoption adoption = core::adopt_previous_profile(sources, dir, harden_for(machine));
  if (const auto* adopted = std::get_if<core::Adopted>(&adoption)) {
    return Resolved{dir, reason, false, moved_of(adopted->relocated)};
  }
  if (const auto* failure = std::get_if<core::AdoptionFailed>(&adoption)) {
    orv_diag::warn("datadir", "data folder move failed, using the old folder",
                   {{"using", orv_i18n::param_text(failure->from)}, {"error", failure->error.display()}});
    return Resolved{failure->from, Reason::LegacyFolder, false, std::nullopt};
  }
  return Resolved{dir, reason, false, std::nullopt};
}

Resolution resolve(const Machine& machine) {
  MessageBoxes& boxes = *machine.boxes;
  Resolved resolved;
  for (;;) {
    const core::Decision decision = core::decide(inputs_of(machine));
    if (const auto* use = std::get_if<core::Use>(&decision)) {
      if (use->reason == Reason::OtherOwner) {
        lang::init_early({use->dir});
        tell(boxes, text_with_dir("be.desktop.datadir.otherOwner", use->dir));
      }
      if (use->dir.empty()) return std::string("no HOME / APPDATA in the environment");
      resolved = adopt(machine, use->dir, use->reason);
      break;
    }
    if (const auto* portable = std::get_if<core::ClaimPortable>(&decision)) {
      resolved = claim(machine, *portable);
      break;
    }
    const auto& unwritable = std::get<core::PortableUnwritable>(decision);
    lang::init_early({unwritable.dir, unwritable.fallback});
    const auto chosen =
        boxes.show(BoxLevel::Warning, kBoxTitle, text_with_dir("be.desktop.datadir.unwritable", unwritable.dir),
                   {text("be.desktop.datadir.retry"), text("be.desktop.datadir.useAppData"),
                    text("be.desktop.datadir.quit")});
    if (chosen && *chosen == text("be.desktop.datadir.retry")) continue;
    if (chosen && *chosen == text("be.desktop.datadir.useAppData")) {
      resolved = adopt(machine, unwritable.fallback, Reason::UserChoice);
      break;
    }
    return Quit{};
  }
  if (resolved.reason == Reason::BesideExe && machine.volume_has_acls) {
    resolved.readable_by_others = machine.volume_has_acls(resolved.dir) == std::optional<bool>(false);
  }
  return resolved;
}

void tell(MessageBoxes& boxes, const std::string& message) {
  (void)boxes.show(BoxLevel::Warning, kBoxTitle, message, {"OK"});
}

namespace {

// The subfolders of the data folder that the program's own files live in,
// whole. Anything else in the data folder may be the user's.
constexpr std::string_view kOwnFolders[] = {"themes",  "diag",         "logs",    "mcp-tabs", "batch-history",
                                            "backups", "diff-backups", "extpm",   "updates"};

// With the lock held no other instance writes here, so every temporary that
// an ended process left is stale: writes cut short by a kill or a crash.
void sweep_temporaries(const fs::path& dir) {
  using orv_core::fsjson::Reach;
  orv_core::fsjson::Sweep sweep = orv_core::fsjson::sweep_temporaries(dir, Reach::Folder);
  for (const std::string_view own : kOwnFolders) {
    auto below = orv_core::fsjson::sweep_temporaries(dir / own, Reach::Tree);
    sweep.removed.insert(sweep.removed.end(), below.removed.begin(), below.removed.end());
    sweep.failed.insert(sweep.failed.end(), below.failed.begin(), below.failed.end());
  }
  if (!sweep.removed.empty()) {
    orv_diag::info("datadir", "stale temporary files removed",
                   {{"dir", orv_i18n::param_text(dir)}, {"count", sweep.removed.size()}});
  }
  for (const auto& [path, error] : sweep.failed) {
    orv_diag::warn("datadir", "stale temporary file not removed",
                   {{"path", orv_i18n::param_text(path)}, {"error", orv_i18n::param_text(error)}});
  }
}

// Files that an earlier version wrote readable by others (the settings file
// among them) become owner-only, as every file the program writes now is.
// Links are left alone, and so is anything outside the program's own places.
void make_owner_only(const fs::path& dir) {
  std::size_t changed = 0;
  const auto tighten = [&changed](const fs::path& file) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
    if (st.st_uid != ::geteuid()) return;
    if (::chmod(file.c_str(), st.st_mode & 0700) == 0) ++changed;
  };
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) tighten(it->path());
  for (const std::string_view own : kOwnFolders) {
    std::error_code below_ec;
    for (fs::recursive_directory_iterator it(dir / own, fs::directory_options::skip_permission_denied, below_ec), end;
         !below_ec && it != end; it.increment(below_ec)) {
      tighten(it->path());
    }
  }
  if (changed > 0) {
    orv_diag::info("datadir", "data files made owner-only", {{"dir", orv_i18n::param_text(dir)}, {"count", changed}});
  }
}

}  // namespace

void make_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) {
    orv_diag::warn("datadir", "data folder not made", {{"dir", orv_i18n::param_text(dir)}, {"error", orv_i18n::param_text(ec)}});
    return;
  }
  (void)orv_core::winsys::harden_dir(dir, orv_core::winsys::current_user_sid());
}

std::expected<std::optional<orv_core::winsys::DataLock>, InUse> take_lock(const fs::path& dir, MessageBoxes& boxes) {
  auto locked = orv_core::winsys::lock_data_dir(dir);
  if (locked) {
    sweep_temporaries(dir);
    make_owner_only(dir);
    return std::move(*locked);
  }
  if (orv_core::winsys::is_held_elsewhere(locked.error())) {
    lang::init_early({dir});
    tell(boxes, text_with_dir("be.desktop.datadir.inUse", dir));
    return std::unexpected(InUse{});
  }
  orv_diag::warn("datadir", "data folder lock not taken",
                 {{"dir", orv_i18n::param_text(dir)}, {"error", orv_i18n::param_text(locked.error())}});
  return std::nullopt;
}

void repair_settings_paths(const Resolved& resolved, orv_core::Platform platform) {
  if (!resolved.moved) return;
  const std::vector<std::string> old_roots{orv_i18n::param_text(resolved.moved->from)};
  const auto rewritten = orv_store::datapaths::rewrite_settings_file(
      resolved.dir / "settings.json", old_roots, orv_i18n::param_text(resolved.dir), platform);
  if (!rewritten) {
    orv_diag::warn("datadir", "settings path rewrite failed (continuing)", {{"error", rewritten.error().display()}});
    return;
  }
  if (rewritten->empty()) return;
  std::string keys;
  for (const auto& key : *rewritten) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  orv_diag::info("datadir", "settings paths moved to the new data folder", {{"keys", keys}});
}

}  // namespace varnhelm::datadir
