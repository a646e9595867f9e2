/*
 * Reads one or many remote folders and passes each listing through checked(), so both ways in
 * apply the same name rules.
 */
#include "folder_read.hpp"

#include <algorithm>

#include "orv_sftp/op_error.hpp"

namespace orv_sftp::detail {

namespace wire = orv_ssh::sftp;

wire::ClientError bad_message() {
  return {wire::ClientError::Kind::Protocol, 0, std::string(names::kBadMessage), {}};
}

namespace {

wire::Result<std::vector<wire::Name>> checked(wire::Result<std::vector<wire::Name>> names) {
  if (!names) return names;
  // The dot entries go first; they are normal in a reply and must not reach callers that walk down
  // the tree.
  std::erase_if(*names, [](const wire::Name& n) { return n.filename == "." || n.filename == ".."; });
  for (const auto& n : *names) {
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    if (n.filename.empty() || n.filename.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return std::unexpected(bad_message());
  }
  return names;
}

}  // namespace

wire::Result<std::vector<wire::Name>> read_folder(wire::SftpClient& session, std::string_view path) {
  return checked(session.list(path));
}

std::vector<wire::Result<std::vector<wire::Name>>> read_folders(wire::SftpClient& session,
                                                                std::span<const std::string> paths) {
  auto listings = session.list_each(paths);
  // Each folder keeps its own result, so one bad listing leaves the others usable.
  for (auto& names : listings) names = checked(std::move(names));
  return listings;
}

}  // namespace orv_sftp::detail
