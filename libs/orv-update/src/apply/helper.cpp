/*
 * Carries out an update from a separate helper process and undoes it when the new version does not
 * start well. The application side calls prepare, which fills the work folder with a copy of the
 * program, the language, the plan and a held lock. In the helper process run_helper reads that
 * plan and passes it to run_helper_with, which waits for the lock, checks the download, replaces
 * the installed version and launches it. The result file links the two sides: the helper writes
 * its states there, and wait_healthy polls it for Ok.
 */
#include "orv_update/apply/helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "orv_core/ascii.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/apply/methods.hpp"
#include "orv_update/downloader.hpp"
#include "orv_update/installer.hpp"

namespace orv_update::apply {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::path_text;

constexpr std::string_view kTarget = "update.apply";
constexpr std::string_view kHelperName = "varnhelm-update-helper";
constexpr auto kPoll = 250ms;

// Call it directly after the failed system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The dot must not come first: "Foo.APP" passes, as case is ignored, but a file named just ".app"
// has no extension here.
bool has_app_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && orv_core::ascii::iequal(std::string_view(name).substr(dot + 1), "app");
}

// Compares whole path components, so /a/Foo.app/x is within /a/Foo.app, while /a/Foo.app2 is not.
// Equal paths count as within.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Runs before any installed file changes, because later steps remove and replace what these paths
// name. The download must lie beside the work folder: /u/apply goes with /u/file.
bool sane(const ApplyPlan& plan) {
  if (plan.schema != 1) return false;
  for (const fs::path* p : {&plan.work_dir, &plan.target, &plan.exe, &plan.file}) {
    if (!p->is_absolute()) return false;
  }
  if (plan.work_dir.filename() != "apply") return false;
  if (plan.file.parent_path() != plan.work_dir.parent_path()) return false;
  if (plan.sha256.size() != 64 || plan.to_version.empty()) return false;
  if (plan.kind == ApplyKind::MacApp) {
    if (!has_app_extension(plan.target) || !is_within(plan.exe, plan.target)) return false;
    // Refuses a bundle directly in the root folder: the parent of /X.app is "/", whose own parent
    // is again "/". /Applications/X.app passes.
    const fs::path parent = plan.target.parent_path();
    if (parent.empty() || parent == plan.target || parent.parent_path() == parent) return false;
  }
  return true;
}

ApplyResult result_of(const ApplyPlan& plan, ResultState state) {
  return ApplyResult{state, plan.kind, plan.from_version, plan.to_version, std::nullopt, std::nullopt};
}

// A result that cannot be written is ignored, so the update or the rollback still runs to its end.
void write(const ApplyPlan& plan, ResultState state, std::optional<std::string> stage = std::nullopt,
           std::optional<std::string> error = std::nullopt) {
  auto r = result_of(plan, state);
  r.stage = std::move(stage);
  r.error = std::move(error);
  (void)write_result(plan.result_path(), r);
}

// Drops the returned handle at once and ignores a failed launch: this start follows a rollback or
// a refused download, and its health is not watched.
void start_and_release(const ApplyPlan& plan, Ops& ops) { (void)ops.launch(plan.exe, plan.args, plan.result_path()); }

// A copy only the user can read: the data folder holds the vault and the
// server catalogue.
std::error_code copy_private(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW makes the open fail if the name has become a symbolic link since the caller looked
  // at its type.
  orv_core::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return last_error();
  ::unlink(to.c_str());
  // With the old name unlinked, O_EXCL insists on a new file, so mode 0600 holds from its creation
  // and no earlier, wider mode is kept.
  orv_core::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return last_error();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    // A write may take fewer bytes than offered: if 40000 of 65536 are taken, the next round
    // offers the other 25536 from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return last_error();
      done += w;
    }
  }
  // Closed by hand because some write errors show only at close; release keeps the destructor from
  // closing the descriptor a second time.
  if (::close(out.release()) != 0) return last_error();
  return {};
}

// The names copied, or none when there is no data folder or the copy failed.
std::optional<std::vector<std::string>> snapshot(const ApplyPlan& plan) {
  if (!plan.data_dir) return std::nullopt;
  const fs::path dir = plan.work_dir / "data-snapshot";
  std::error_code ec;
  fs::remove_all(dir, ec);
  ec.clear();
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return std::nullopt;
  fs::directory_iterator it(*plan.data_dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    const auto st = it->symlink_status(e);
    // Folders, links and oversized files are skipped and do not fail the snapshot. A failed copy
    // of an accepted file does, so a returned list names each file that was accepted.
    if (e || !fs::is_regular_file(st)) continue;
    const auto size = it->file_size(e);
    if (e || size > kSnapshotFileLimit) continue;
    const auto name = it->path().filename();
    if (copy_private(it->path(), dir / name)) return std::nullopt;
    names.push_back(name.string());
  }
  // A failed increment also ends the loop, and ec tells that from a normal end.
  if (ec) return std::nullopt;
  return names;
}

std::string entry(const fs::path& path, const std::error_code& ec) { return path_text(path) + ": " + ec.message(); }

// Undoes the steps recorded in undo and collects errors instead of stopping, so one failure does
// not keep the remaining steps from being tried. The stage in the result stays that of the
// original failure; rollback errors are only added to its message.
Outcome roll_back(const ApplyPlan& plan, Ops& ops, const Undo& undo,
                  const std::optional<std::vector<std::string>>& snap, const UpdateError& failure) {
  orv_diag::warn(kTarget, "update failed; rolling back", {{"stage", failure.kind}, {"error", failure.message}});
  std::vector<std::string> errors;
  for (const auto& p : undo.created) {
    std::error_code ec;
    // A path that is already gone counts as undone.
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) errors.push_back(entry(p, ec));
  }
  for (const auto& [copy, installed] : undo.restores) {
    std::error_code ec;
    fs::create_directories(installed.parent_path(), ec);
    // An error from create_directories is dropped here, since copy_file reports its own if the
    // folder is really missing.
    ec.clear();
    fs::copy_file(copy, installed, fs::copy_options::overwrite_existing, ec);
    if (ec) errors.push_back(entry(installed, ec));
  }
  if (undo.appimage) {
    if (auto put = installer::replace_appimage(undo.appimage->first, undo.appimage->second); !put) {
      errors.push_back(put.error().message);
    }
  }
  if (undo.swap) {
    const auto& [old, install] = *undo.swap;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link at the install path is found and
    // removed too.
    if (fs::exists(fs::symlink_status(install, ec))) {
      fs::remove_all(install, ec);
      if (ec) errors.push_back(entry(install, ec));
    }
    ec.clear();
    // The install path has to be cleared first, because rename cannot put a folder over one that
    // is not empty.
    fs::rename(old, install, ec);
    if (ec) errors.push_back(entry(install, ec));
  }
  if (snap) {
    // data_dir can be dereferenced here: snapshot gives a list only when the plan has a data
    // folder.
    for (const auto& name : *snap) {
      std::error_code ec;
      fs::copy_file(plan.work_dir / "data-snapshot" / name, *plan.data_dir / name, fs::copy_options::overwrite_existing,
                    ec);
    }
  }
  std::string message = failure.message;
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    message =
        orv_i18n::Msg("be.update.apply.rollbackError").arg("error", failure.message).arg("rollback", joined).render();
  }
  // Written before the launch, so that the started program finds the RolledBack result at the path
  // it is handed.
  write(plan, ResultState::RolledBack, failure.kind, message);
  start_and_release(plan, ops);
  return Outcome::RolledBack;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Updated: return "Updated";
    case Outcome::RolledBack: return "RolledBack";
    case Outcome::NotApplied: return "NotApplied";
  }
  return "NotApplied";
}

// Code 2 is not used here: run_helper returns it when the plan cannot be read or parsed.
int exit_code(Outcome outcome) {
  switch (outcome) {
    case Outcome::Updated: return 0;
    case Outcome::RolledBack: return 1;
    case Outcome::NotApplied: return 3;
  }
  return 3;
}

// Succeeds once the result file says Ok, and fails when the process exits without it or the polls
// run out. The helper itself writes only other states, so Ok has to come from the launched
// version.
std::expected<void, UpdateError> wait_healthy(const fs::path& result, Running& running, std::uint64_t health_secs,
                                              Ops& ops) {
  const auto ok = [&] {
    auto r = read_result(result);
    return r && r->state == ResultState::Ok;
  };
  // Held at UINT64_MAX where the product would overflow.
  const std::uint64_t ms = health_secs > UINT64_MAX / 1000 ? UINT64_MAX : health_secs * 1000;
  // Rounded up to whole polls, and at least one: 1 second is 1000 ms and gives 4 polls of 250 ms,
  // while 0 seconds still gives 1.
  const std::uint64_t polls = std::max<std::uint64_t>(1, ms / kPoll.count() + (ms % kPoll.count() != 0));
  for (std::uint64_t i = 0; i < polls; ++i) {
    if (ok()) return {};
    if (running.exited()) {
      // Reads the file again, as the program may have written Ok between the check above and its
      // exit.
      if (ok()) return {};
      return std::unexpected(plain("health", "be.update.apply.newVersionExited"));
    }
    ops.sleep(kPoll);
  }
  return std::unexpected(
      UpdateError{orv_i18n::Msg("be.update.apply.newVersionTimeout").arg("secs", health_secs).render(), "health"});
}

// Up to the hash check no installed file is touched, so a failure there ends as NotApplied. From
// the apply step on, a failure goes through roll_back with whatever undo has recorded so far.
Outcome run_helper_with(const ApplyPlan& plan, Ops& ops) {
  if (!sane(plan)) {
    orv_diag::warn(kTarget, "update plan failed the sanity check; nothing changed");
    write(plan, ResultState::Failed, "plan", orv_i18n::Msg("be.update.apply.planInvalid").render());
    return Outcome::NotApplied;
  }
  // Capped at 365 days, so that a huge wait_secs cannot overflow the signed duration.
  const auto wait = std::chrono::seconds(std::min<std::uint64_t>(plan.wait_secs, 86400ULL * 365));
  // The application keeps app.lock until its process ends, so getting the lock means it has quit.
  // After a timeout nothing is launched, because the application is still running.
  if (!ops.wait_unlocked(plan.work_dir / "app.lock", wait)) {
    orv_diag::warn(kTarget, "the app did not end in time; update not applied", {{"wait_secs", plan.wait_secs}});
    write(plan, ResultState::Failed, "wait", orv_i18n::Msg("be.update.apply.appStillRunning").render());
    return Outcome::NotApplied;
  }
  const auto hash = downloader::hash_file(plan.file);
  // Checked after the wait, just before use, because the file has lain on disk in the meantime.
  // The application has quit by now, so this failure starts it again.
  if (!hash || hash->first.size() != 64 || hash->first != plan.sha256 || hash->second != plan.size) {
    orv_diag::warn(kTarget, "downloaded file no longer matches its hash; update not applied");
    write(plan, ResultState::Failed, "hash-mismatch", orv_i18n::Msg("be.update.apply.fileChanged").render());
    start_and_release(plan, ops);
    return Outcome::NotApplied;
  }
  orv_diag::info(kTarget, "replacing the installed version", {{"method", kind_method_label(plan.kind)}});
  // Taken after the application has ended and before the new version can change its data. Without
  // a snapshot the update still goes on, and a rollback then leaves the data files alone.
  const auto snap = snapshot(plan);
  Undo undo;
  std::expected<void, UpdateError> applied;
  switch (plan.kind) {
    case ApplyKind::Nsis: applied = apply_nsis(plan, ops, undo); break;
    case ApplyKind::Portable: applied = apply_portable(plan, undo); break;
    case ApplyKind::AppImage: applied = apply_appimage(plan, undo); break;
    case ApplyKind::MacApp: applied = apply_macapp(plan, undo); break;
  }
  if (!applied) return roll_back(plan, ops, undo, snap, applied.error());
  // Must come before the launch: it replaces an older result that wait_healthy could mistake for
  // the new one, and written later it could overwrite an Ok already reported.
  write(plan, ResultState::Launched);
  auto running = ops.launch(plan.exe, plan.args, plan.result_path());
  if (!running) return roll_back(plan, ops, undo, snap, io_err("launch", "be.update.apply.launchNew", running.error()));
  auto healthy = wait_healthy(plan.result_path(), **running, plan.health_secs, ops);
  if (!healthy) {
    (*running)->kill();
    // Gives the killed process a moment to end before its files are replaced.
    ops.sleep(1s);
    running->reset();
    return roll_back(plan, ops, undo, snap, healthy.error());
  }
  running->reset();
  orv_diag::info(kTarget, "new version reported a healthy start");
  // Errors are ignored, since leftover folders do not make a healthy update fail.
  for (const char* folder : {"backup", "unpacked", "data-snapshot"}) {
    std::error_code ec;
    fs::remove_all(plan.work_dir / folder, ec);
  }
  undo.commit();
  return Outcome::Updated;
}

// An unusable plan gives only exit code 2 and no result file, because the result's path comes from
// the plan.
int run_helper(const fs::path& plan_path) {
  auto bytes = orv_core::fsjson::read_bytes(plan_path);
  if (!bytes) return 2;
  auto plan = parse_plan(*bytes);
  if (!plan) return 2;
  if (plan->data_dir) orv_diag::init_helper(*plan->data_dir, "updater");
  orv_diag::info(kTarget, "update helper started",
                 {{"kind", kind_log_name(plan->kind)}, {"from", plan->from_version}, {"to", plan->to_version}});
  // prepare saved the language beside the plan. It is set before the run because the messages in
  // the result are rendered there.
  if (auto lang = orv_core::fsjson::read_bytes(plan_path.parent_path() / "lang")) {
    std::string code = *lang;
    const auto first = code.find_first_not_of(" \t\r\n");
    const auto last = code.find_last_not_of(" \t\r\n");
    // " de\n" becomes "de"; a file of blanks gives an empty code and leaves the language as it is.
    code = first == std::string::npos ? std::string() : code.substr(first, last - first + 1);
    if (!code.empty()) orv_i18n::set_language(code);
  }
  SystemOps ops;
  const Outcome outcome = run_helper_with(*plan, ops);
  orv_diag::info(kTarget, "update helper finished", {{"outcome", outcome_name(outcome)}});
  orv_diag::flush();
  return exit_code(outcome);
}

// Rebuilds the work folder and returns the command that starts the helper, together with the lock.
// The caller must keep that lock open until the application ends, since the helper starts
// replacing files once it is free.
std::expected<PreparedHelper, UpdateError> prepare(const ApplyPlan& plan, const fs::path& program) {
  std::error_code ec;
  fs::remove_all(plan.work_dir, ec);
  ec.clear();
  const fs::path helper_dir = plan.work_dir / "helper";
  fs::create_directories(helper_dir, ec);
  if (!ec) fs::permissions(plan.work_dir, fs::perms::owner_all, ec);
  if (!ec) fs::permissions(helper_dir, fs::perms::owner_all, ec);
  if (ec) return std::unexpected(io_err("prepare", "be.update.apply.prepareDir", ec));
  if (!program.has_filename()) return std::unexpected(plain("prepare", "be.update.apply.exePathInvalid"));
  std::string name(kHelperName);
  const std::string base = program.filename().string();
  // Keeps the program's extension: "app.exe" adds ".exe" to the helper's name, and a name without
  // a dot adds nothing.
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot != 0) name += base.substr(dot);
  const fs::path helper = helper_dir / name;
  fs::copy_file(program, helper, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(io_err("prepare", "be.update.apply.prepareHelper", ec));
  // The copied program may need the DLLs from its old folder, so they go along; one that cannot be
  // copied does not fail the preparation. An AppImage is a single file and needs none.
  if (plan.kind != ApplyKind::AppImage) {
    for (fs::directory_iterator it(program.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::error_code e;
      const auto file = it->path().filename().string();
      const auto dot = file.rfind('.');
      if (!fs::is_regular_file(it->symlink_status(e)) || e || dot == std::string::npos || dot == 0 ||
          !orv_core::ascii::iequal(std::string_view(file).substr(dot + 1), "dll"))
        continue;
      fs::copy_file(it->path(), helper_dir / file, fs::copy_options::overwrite_existing, e);
    }
    ec.clear();
  }
  (void)orv_core::fsjson::write_bytes_atomic(plan.work_dir / "lang", orv_i18n::language(), orv_core::fsjson::kPrivate);
  {
    const fs::path plan_path = plan.work_dir / "plan.json";
    std::ofstream out(plan_path, std::ios::binary | std::ios::trunc);
    out << plan_text(plan);
    // Closed before the check, because buffered text may fail to reach the file only now.
    out.close();
    if (!out) return std::unexpected(io_err("prepare", "be.update.apply.writePlan", last_error()));
    fs::permissions(plan_path, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  auto lock = open_lock_file(plan.work_dir / "app.lock");
  if (!lock) return std::unexpected(io_err("prepare", "be.update.apply.lockFile", lock.error()));
  // Taken before the caller can start the helper, which would otherwise find the lock free while
  // the application still runs.
  if (auto taken = take_lock(lock->get()); !taken) {
    const bool held = taken.error() == std::errc::operation_would_block;
    return std::unexpected(
        UpdateError{orv_i18n::Msg("be.update.apply.lockFailed")
                        .arg("error", held ? "lock acquisition failed because the operation would block"
                                           : "lock acquisition failed due to I/O error")
                        .render(),
                    "prepare"});
  }
  PreparedHelper out;
  out.program = helper;
  out.plan_path = plan.work_dir / "plan.json";
  out.args = {"--apply-update", path_text(out.plan_path)};
  // Moved out, so that the descriptor and its lock outlive this function.
  out.lock = std::move(*lock);
  return out;
}

}  // namespace orv_update::apply
