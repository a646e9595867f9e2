/*
 * Turns the C library's per-thread caches off by replacing the process. The first process stores
 * the caller's tunables in a second variable and executes the program with its own; the new
 * process finds that variable, removes it and restores the caller's. If the exec fails, the same
 * restoring is done on the spot.
 */
#include "heaps.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace varnhelm {

namespace {

constexpr int kArenas = 2;
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr std::string_view kCaches = "glibc.malloc.tcache_count=";
constexpr std::string_view kNoCaches = "glibc.malloc.tcache_count=0";
// What the process started with the caches off was given: "-" for no
// tunables, else "=" and its tunables.
constexpr const char* kGiven = "VARNHELM_GIVEN_TUNABLES";

void put_back(std::string_view given) {
  if (given.starts_with('=')) {
    ::setenv(kTunables, std::string(given.substr(1)).c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
}

}  // namespace

void start_with_bounded_heaps(const char* program, char** argv) {
  const char* tunables = std::getenv(kTunables);
  const std::string_view current = tunables ? tunables : "";
  // The "=" keeps a variable that was set but empty apart from one that was not set: "a=1" becomes
  // "=a=1", empty becomes "=", unset becomes "-".
  const std::string given = tunables ? "=" + std::string(current) : "-";
  std::string bounded(current);
  if (current.find(kCaches) == std::string_view::npos) {
    if (!bounded.empty()) bounded += ':';
    bounded += kNoCaches;
  }
  ::setenv(kGiven, given.c_str(), 1);
  ::setenv(kTunables, bounded.c_str(), 1);
  ::execv(program, argv);
  ::unsetenv(kGiven);
  put_back(given);
}

bool bound_heaps() {
  mallopt(M_ARENA_MAX, kArenas);
  const char* given = std::getenv(kGiven);
  if (!given) return false;
  // Copied because the text getenv points to may not survive the changes to the environment that
  // follow.
  const std::string was(given);
  ::unsetenv(kGiven);
  put_back(was);
  return true;
}

}  // namespace varnhelm
