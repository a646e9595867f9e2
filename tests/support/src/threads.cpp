/*
 * Counts this process's threads by name, from the comm file of each task under /proc.
 */
#include "test_support/threads.hpp"

#include <filesystem>
#include <fstream>

namespace test_support {

int threads_named(const std::string& name) {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    // The kernel keeps at most 15 characters of a name, so a longer one matches nothing.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace test_support
