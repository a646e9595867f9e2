// A transfer request as the queue takes it: checked in a fixed order, with the
// remote file systems it needs looked up once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "orv_core/json.hpp"
#include "orv_sftp/localfs.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_host.hpp"
#include "orv_sftp/transfer_job.hpp"

namespace orv_sftp::transfers {

struct TransferRequest {
  std::string sftp_id;
  Direction direction = Direction::upload;
  ConflictPolicy policy = ConflictPolicy::ask;
  std::string source_sftp_id;  // relay only; empty otherwise
  std::shared_ptr<fs::RemoteFs> fs;         // of sftp_id
  std::shared_ptr<fs::RemoteFs> source_fs;  // of source_sftp_id, relay only
  // Item-list form: a non-empty array, its items not yet looked at.
  std::optional<orv_core::Json> items;
  // Source-list form: a non-empty array of non-empty texts, refused here so
  // that a malformed request fails before any job exists.
  orv_core::Json sources;
  std::string target_dir;
};

// Checks the request up to its form (connection, direction, conflict, relay
// source, items or sources and target folder, a download's by the rules of
// `local`); the first failure is the rendered text.
std::expected<TransferRequest, std::string> validate_request(TransferHost& host, const orv_core::Json& request,
                                                             localfs::Platform local = localfs::native);

}  // namespace orv_sftp::transfers
