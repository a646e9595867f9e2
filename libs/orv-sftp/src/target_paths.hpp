// The pieces of a target path on its side (local for a download, remote
// otherwise), shared by the free-name and backup steps.
#pragma once

#include <string>
#include <string_view>

#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_job.hpp"

namespace orv_sftp::transfers::detail {

inline bool local_target(const TransferJob& job) { return job.direction == Direction::download; }

std::string folder_of(bool local, std::string_view path);
std::string name_of(bool local, std::string_view path);
std::string join_in(bool local, std::string_view folder, std::string_view name);
// Something is at `path` (links followed); any error counts as nothing, as
// does a remote path without a file system.
bool exists_at(bool local, std::string_view path, fs::RemoteFs* remote);
// The first 8 hex digits of a new random version 4 UUID.
std::string random_hex8();

}  // namespace orv_sftp::transfers::detail
