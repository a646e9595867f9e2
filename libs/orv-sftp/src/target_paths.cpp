/*
 * Lets the transfer steps handle target paths without caring which side they are on: a flag sends
 * each call to the local path helpers or to the POSIX ones used for remote paths.
 */
#include "target_paths.hpp"

#include <sys/stat.h>

#include "job_ids.hpp"
#include "orv_sftp/posix.hpp"
#include "orv_sftp/transfer_helpers.hpp"

namespace orv_sftp::transfers::detail {

std::string folder_of(bool local, std::string_view path) {
  return local ? local_dirname(path) : posix::dirname(path);
}

std::string name_of(bool local, std::string_view path) {
  return local ? local_basename(path) : posix::basename(path);
}

std::string join_in(bool local, std::string_view folder, std::string_view name) {
  return local ? local_join(folder, name) : posix::join(folder, name);
}

bool exists_at(bool local, std::string_view path, fs::RemoteFs* remote) {
  if (local) {
    struct stat st{};
    // The copy supplies the ending null that a string_view doesn't guarantee.
    return ::stat(std::string(path).c_str(), &st) == 0;
  }
  return remote && remote->stat(path).has_value();
}

// The first hyphen of a UUID comes after eight digits, so the result is free of hyphens.
std::string random_hex8() { return new_uuid_v4().substr(0, 8); }

}  // namespace orv_sftp::transfers::detail
