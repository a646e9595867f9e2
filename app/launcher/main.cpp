// varnhelm on the command path: starts the program in its own folder with
// its heaps bounded (see heaps.hpp), as the same process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "heaps.hpp"

int main(int /*argc*/, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "varnhelm: cannot find where this command is: %s\n", ec.message().c_str());
    return 127;
  }
  const std::filesystem::path program = self.parent_path() / VARNHELM_PROGRAM_FROM_COMMAND;
  varnhelm::start_with_bounded_heaps(program.c_str(), argv);
  std::fprintf(stderr, "varnhelm: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 127;
}
