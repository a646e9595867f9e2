/*
 * Keeps process memory out of core dumps, by clearing the dumpable flag or by setting the core
 * size limit to zero. The variant for children remembers the limit it replaced, and the restore
 * call does nothing unless that variant succeeded before.
 */
#include "orv_core/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace orv_core::core_dumps {
namespace {

// Written once at start, before any thread that forks exists.
rlimit g_replaced{};
bool g_kept = false;

}  // namespace

std::expected<void, std::error_code> make_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::expected<void, std::error_code> forbid_core_files() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::expected<void, std::error_code> keep_children_from_core_files() {
  rlimit now{};
  if (::getrlimit(RLIMIT_CORE, &now) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // Only the soft limit drops: a process without privileges can raise it again up to the hard
  // limit, but could not raise a lowered hard limit.
  const rlimit soft_none{0, now.rlim_max};
  if (::setrlimit(RLIMIT_CORE, &soft_none) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  g_replaced = now;
  g_kept = true;
  return {};
}

void restore_core_limit_for_child() noexcept {
  if (g_kept) ::setrlimit(RLIMIT_CORE, &g_replaced);
}

}  // namespace orv_core::core_dumps
