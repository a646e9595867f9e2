// A folder's names as the walks and listings take them: without "." and
// "..", and refusing names that could leave the folder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ssh/sftp.hpp"

namespace orv_sftp::detail {

inline constexpr std::uint32_t kTypeMask = 0170000;
inline constexpr std::uint32_t kTypeDir = 0040000;
inline constexpr std::uint32_t kTypeLink = 0120000;
inline constexpr std::uint32_t kTypeFile = 0100000;

inline std::uint32_t type_bits(const orv_ssh::sftp::Attrs& a) {
  return a.permissions ? (*a.permissions & kTypeMask) : 0;
}

// The error of a reply that breaks what the engine takes from a server.
orv_ssh::sftp::ClientError bad_message();

// A name holding "/" or NUL (or an empty one) fails the read as a bad message.
orv_ssh::sftp::Result<std::vector<orv_ssh::sftp::Name>> read_folder(orv_ssh::sftp::SftpClient& session,
                                                                    std::string_view path);
// read_folder of every path, the folders read together (SftpClient::list_each).
std::vector<orv_ssh::sftp::Result<std::vector<orv_ssh::sftp::Name>>> read_folders(
    orv_ssh::sftp::SftpClient& session, std::span<const std::string> paths);

}  // namespace orv_sftp::detail
