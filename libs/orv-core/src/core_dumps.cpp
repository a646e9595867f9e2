#include "orv_core/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace orv_core::core_dumps {

std::expected<void, std::error_code> make_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::expected<void, std::error_code> forbid_core_files() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace orv_core::core_dumps
