// Another name in the same folder for a job whose target exists: the check of
// a requested name, numbered names ("report (2).txt"), the search for a free
// one among existing files and other jobs' targets, and moving the job there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_sftp/localfs.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_job.hpp"

namespace orv_sftp::transfers {

class Shared;

// The rendered problem of a name used as one path component: empty or
// blank, "." or "..", NUL, "/", more than 255 bytes; for a local target on
// Windows also \ : * ? " < > |.
std::optional<std::string> validate_new_name(std::optional<std::string_view> name, bool local,
                                             localfs::Platform platform = localfs::native);

// "stem (n)ext", the stem shortened by whole characters to fit 255 bytes.
std::string numbered_name(std::string_view name, unsigned n);

// Whether `path` may become the job's target: no other pending job targets
// it and nothing exists there (remote: stat on `target_fs`; local: stat).
bool is_free(Shared& shared, const TransferJob& job, std::string_view path, fs::RemoteFs* target_fs);

// A free name (no folder) beside the job's target, numbered from `base` or
// the target's own name; a random one when 10000 numbers are taken.
std::string free_name_for(Shared& shared, const TransferJob& job, std::optional<std::string_view> base,
                          fs::RemoteFs* target_fs);

// Moves the job's target to `new_name` when that is usable and free, else
// to a free numbered name; records, audits and publishes the change. Takes
// the queue's name lock.
void rename_target(Shared& shared, const TransferJob& job, fs::RemoteFs* target_fs,
                   const std::optional<std::string>& new_name, bool by_policy);

}  // namespace orv_sftp::transfers
