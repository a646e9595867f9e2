#include "folder_read.hpp"

#include <algorithm>

#include "orv_sftp/op_error.hpp"

namespace orv_sftp::detail {

namespace wire = orv_ssh::sftp;

wire::ClientError bad_message() {
  return {wire::ClientError::Kind::Protocol, 0, std::string(names::kBadMessage), {}};
}

wire::Result<std::vector<wire::Name>> read_folder(wire::SftpClient& session, std::string_view path) {
  auto names = session.list(path);
  if (!names) return names;
  std::erase_if(*names, [](const wire::Name& n) { return n.filename == "." || n.filename == ".."; });
  for (const auto& n : *names) {
    if (n.filename.empty() || n.filename.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return std::unexpected(bad_message());
  }
  return names;
}

}  // namespace orv_sftp::detail
