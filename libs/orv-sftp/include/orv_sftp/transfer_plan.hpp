// Planning a checked transfer request: the flat list of files that become its
// jobs and the target folders, all created before any job exists. Sources are
// walked depth-first in listing order on an explicit stack; links to folders
// are never followed, and a remote walk refuses paths past 4,096 bytes or 256
// folders deep, which a server listing a folder inside itself reaches. A
// stop request ends a walk early. Failure texts are rendered in the
// interface language.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_sftp/localfs.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_job.hpp"
#include "orv_sftp/transfer_request.hpp"

namespace orv_sftp::transfers {

struct PlanFile {
  std::string source;  // local for an upload, remote otherwise
  std::string target;  // local for a download, remote otherwise
  std::optional<std::string> error;  // the job fails at once with it
  std::uint64_t size = 0;
  double source_mtime = 0;  // ms since 1970
  // An item's "resume" ({"size", "mtime"}): the source as it was when the
  // partial file at its target was begun, which the job may go on from.
  std::optional<std::pair<std::uint64_t, double>> resume_source;
};

struct Plan {
  std::vector<std::string> folders;  // a parent before its children
  std::vector<PlanFile> files;
};

// The planned files and folders of a request (folders already created), or
// the text that fails it (empty once `stop` was requested). Folders made
// before a failure stay.
std::expected<Plan, std::string> plan_request(const TransferRequest& request,
                                              localfs::Platform local = localfs::native, std::stop_token stop = {});

// Walks a remote source into `plan`; `local_target` for a download.
std::optional<std::string> plan_remote(fs::RemoteFs& fs, std::string_view source, std::string_view target,
                                       Plan& plan, bool local_target, localfs::Platform local = localfs::native,
                                       std::stop_token stop = {});

// Walks a local source into `plan`.
std::optional<std::string> plan_upload(std::string_view source, std::string_view target, Plan& plan,
                                       std::stop_token stop = {});

// One planned file per item, each item's problems recorded on it; only a
// malformed item fails the whole list ("be.sftp.transfer.badItem").
std::optional<std::string> plan_items(const orv_core::Json& items, Direction direction, std::string_view sftp_id,
                                      std::string_view source_sftp_id, fs::RemoteFs* fs, fs::RemoteFs* source_fs,
                                      std::vector<PlanFile>& files, localfs::Platform local = localfs::native,
                                      std::stop_token stop = {});

// Makes sure the remote folder exists, creating missing ancestors (0755).
std::optional<std::string> ensure_remote_tree(fs::RemoteFs& fs, std::string_view dir);
// The same for the folder alone; its parent must exist.
std::optional<std::string> ensure_remote_dir(fs::RemoteFs& fs, std::string_view dir);

}  // namespace orv_sftp::transfers
