// Keeping the existing target under a backup name before a transfer replaces
// it, and moving it back when the transfer does not complete.
// restore_backup is declared with the queue (transfer_queue.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_job.hpp"

namespace orv_sftp::transfers {
class Shared;
}

namespace orv_sftp::backup {

// The first of `name`, name_2 .. name_10000 at which nothing exists in
// `folder` (local, or remote through `fs`), else name_ and 8 random hex
// digits, untested.
std::string pick_backup_name(std::string_view name, std::string_view folder, bool local, orv_sftp::fs::RemoteFs* fs);

}  // namespace orv_sftp::backup

namespace orv_sftp::transfers {

// The name the backup choice would give the job's target now, or none when
// the rule gives none. Touches no file.
std::optional<std::string> preview_backup_name(Shared& shared, const TransferJob& job);

// Moves the job's existing target to a free backup name under the queue's
// name lock and records it; the rendered failure, or none.
std::optional<std::string> backup_target(Shared& shared, const TransferJob& job, fs::RemoteFs* target_fs);

}  // namespace orv_sftp::transfers
