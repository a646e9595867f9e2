// The checks and mappings the transfer planner applies to a request: is
// there something to transfer, is the target folder absolute on its side,
// which folders may be created on the target, and the sources of the batch
// event.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_sftp/localfs.hpp"

namespace orv_sftp::transfer {

enum class Direction { upload, download, relay };

// The rendered failure of a request: "be.sftp.transfer.noItems" when neither
// a non-empty "items" nor (without items) a non-empty "sources" is given,
// "be.sftp.transfer.badTargetDir" when the sources form's "targetDir" is not
// an absolute path of the target side. Nothing when the request may be
// planned.
std::optional<std::string> request_problem(const orv_core::Json& request, Direction direction,
                                           localfs::Platform local = localfs::native);

// The folders to create, without those a Windows server would refuse when
// the target is remote; order kept.
std::vector<std::string> creatable_folders(std::vector<std::string> folders, Direction direction);

// The batch event's "sources": each item's "source" as it is, null for an
// item that is not an object or has none.
orv_core::Json batch_sources(const orv_core::Json& items);

}  // namespace orv_sftp::transfer
