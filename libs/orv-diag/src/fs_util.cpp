/*
 * Walks the path from its root, creating one folder per step and stopping at the first error.
 */
#include "fs_util.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace orv_diag::core {

std::error_code make_private_dirs(const std::filesystem::path& folder) {
  std::filesystem::path sofar;
  for (const auto& part : folder) {
    sofar /= part;
    if (part == sofar.root_path() || part.empty()) continue;
    if (::mkdir(sofar.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted too.
    if (err == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::error_code(err == EEXIST ? ENOTDIR : err, std::system_category());
  }
  return {};
}

}  // namespace orv_diag::core
