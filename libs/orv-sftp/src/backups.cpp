/*
 * Moves the file at a transfer's target aside under a backup name, and can move it back. A
 * successful backup_target stores the pair of target and kept path in the job's runtime entry;
 * restore_backup takes the pair out and reverses the rename, and without a pair it does nothing.
 * Both act on the local disk or through a RemoteFs, depending on the job's target side. An empty
 * result means there is nothing to report, otherwise it holds the message for the user.
 */
#include "orv_sftp/backups.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "orv_i18n/message.hpp"
#include "orv_sftp/backup_names.hpp"
#include "orv_sftp/free_names.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "target_paths.hpp"

namespace orv_sftp::backup {

// The wanted name is returned unchanged when free. Otherwise the number goes after the whole name,
// extension included: "a.txt" gives "a.txt_2", then "a.txt_3". After 10000 a random suffix ends
// the search, so a folder full of taken names cannot hold the caller forever.
std::string pick_backup_name(std::string_view name, std::string_view folder, bool local, orv_sftp::fs::RemoteFs* fs) {
  using namespace orv_sftp::transfers::detail;
  if (!exists_at(local, join_in(local, folder, name), fs)) return std::string(name);
  for (unsigned n = 2; n <= 10000; ++n) {
    std::string candidate = fmt::format("{}_{}", name, n);
    if (!exists_at(local, join_in(local, folder, candidate), fs)) return candidate;
  }
  return fmt::format("{}_{}", name, random_hex8());
}

}  // namespace orv_sftp::backup

namespace orv_sftp::transfers {
namespace {

using orv_core::Json;
using orv_i18n::Msg;

std::string blocked(const std::string& reason) {
  return Msg("be.sftp.transfer.backupRenameBlocked").arg("reason", reason).render();
}

std::string move_failed(const std::string& reason) {
  return Msg("be.sftp.transfer.backupRenameFailed").arg("reason", reason).render();
}

// Must run directly after the failed call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// Only evaluates the rule; it does not look for taken names and reads the clock itself. The later
// backup can therefore carry an added number or a different time.
std::optional<std::string> preview_backup_name(Shared& shared, const TransferJob& job) {
  auto name = backup::backup_name(shared.host().backup_pattern(),
                                  detail::name_of(detail::local_target(job), job.target()),
                                  backup::Stamp::now(), shared.host().account_name(job.sftp_id));
  if (!name) return std::nullopt;
  return *name;
}

std::optional<std::string> backup_target(Shared& shared, const TransferJob& job, fs::RemoteFs* target_fs) {
  // Held from the choice of the name through the rename, so two jobs that come here together
  // cannot settle on the same free name. The state lock is taken inside it further down; keep that
  // order.
  std::lock_guard names(shared.name_lock);
  // Only the id of the passed job is used; the target is read afresh, since the caller's copy may
  // be older than the shared state.
  const auto current = shared.job(job.id);
  if (!current) return Msg("be.sftp.transfer.notFound").render();
  const bool local = detail::local_target(*current);
  const std::string path = current->target();
  const std::string folder = detail::folder_of(local, path);

  const std::string rule = shared.host().backup_pattern();
  auto name = backup::backup_name(rule, detail::name_of(local, path), backup::Stamp::now(),
                                  shared.host().account_name(current->sftp_id));
  if (!name) return blocked(name.error());
  // The rule may yield a name that the target side does not accept, hence a second check that
  // knows whether the target is local.
  if (auto problem = validate_new_name(*name, local)) return blocked(*problem);

  const std::string kept = detail::join_in(local, folder, backup::pick_backup_name(*name, folder, local, target_fs));
  if (local) {
    // Never replaces what appeared at the chosen name after the check.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0)
      return move_failed(describe_io(last_error()));
  } else {
    if (!target_fs) return move_failed(not_connected());
    if (auto moved = target_fs->rename(path, kept); !moved) return move_failed(describe_fs(moved.error()));
  }

  {
    // Recorded only after the rename has worked, so a restore cannot act on a move that did not
    // happen. The state lock is not held during the rename itself.
    auto state_lock = shared.lock();
    if (Rt* rt = shared.state().rt(current->id)) rt->backup = std::pair{path, kept};
  }
  shared.host().audit(orv_core::audit::Level::Info, "transfer.backupRename", current->sftp_id,
                      obj_from({{"batchId", Json(current->batch_id)},
                                {"direction", Json(as_str(current->direction))},
                                {"from", Json(path)},
                                {"to", Json(kept)},
                                {"pattern", Json(rule)}}));
  return std::nullopt;
}

std::optional<std::string> restore_backup(Shared& shared, std::string_view job_id, fs::RemoteFs* target_fs) {
  std::optional<std::pair<std::string, std::string>> record;
  {
    auto state_lock = shared.lock();
    // Taking the record out under the lock means that of two calls only one performs the rename.
    // It is not put back when the restore fails.
    if (Rt* rt = shared.state().rt(job_id)) record = std::exchange(rt->backup, std::nullopt);
  }
  if (!record) return std::nullopt;
  const auto job = shared.job(job_id);
  if (!job) return std::nullopt;
  const auto& [target, kept] = *record;
  const bool local = detail::local_target(*job);

  std::optional<std::string> failure;
  if (local) {
    // Unlike the backup step, a plain rename replaces a file that stands at the target by now.
    if (std::rename(kept.c_str(), target.c_str()) != 0) failure = describe_io(last_error());
  } else if (!target_fs) {
    failure = not_connected();
  } else if (auto moved = target_fs->rename(kept, target); !moved) {
    failure = describe_fs(moved.error());
  }

  shared.host().audit(failure ? orv_core::audit::Level::Error : orv_core::audit::Level::Info,
                      "transfer.backupRestore", job->sftp_id,
                      obj_from({{"batchId", Json(job->batch_id)},
                                {"from", Json(kept)},
                                {"to", Json(target)},
                                {"ok", Json(!failure)},
                                {"error", failure ? Json(*failure) : Json(nullptr)}}));
  if (!failure) return std::nullopt;
  // The message names the kept file so that the user can find the data; the technical reason goes
  // only into the audit entry above.
  return Msg("be.sftp.transfer.restoreFailed").arg("kept", detail::name_of(local, kept)).render();
}

}  // namespace orv_sftp::transfers
