// The server's user and group names, read from its account files over SFTP
// (version 3 carries only numeric owners and groups).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_sftp::names {

// {"<id>": "name", ...} in file order from passwd- or group-style lines; the
// first line of an id wins; lines that do not parse are skipped.
orv_core::Json parse_id_file(std::string_view text);

}  // namespace orv_sftp::names

namespace orv_sftp::remote {

inline constexpr std::size_t kAccountFileLimit = 1048576;

// At most the first MiB of a remote file as text (invalid UTF-8 replaced);
// empty when it cannot be opened, what was read when a read fails.
std::string read_limited(orv_ssh::sftp::SftpClient& session, std::string_view path);

struct AccountIds {
  std::optional<std::uint32_t> uid;
  std::vector<std::uint32_t> gids;  // primary first, then by the group file, no repeats
};
AccountIds account_ids(std::string_view user, std::string_view passwd, std::string_view group);

}  // namespace orv_sftp::remote
