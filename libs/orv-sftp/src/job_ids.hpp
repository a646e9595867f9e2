// Ids of batches and jobs.
#pragma once

#include <string>

namespace orv_sftp::transfers::detail {

// A random version 4 UUID in hyphenated lower case.
std::string new_uuid_v4();

}  // namespace orv_sftp::transfers::detail
