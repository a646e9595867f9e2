// One command line through the normaliser: no crash, loop or growth past the
// input and nesting caps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_guard/normalize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto analysis = orv_guard::normalize::analyze(line);
  // Every record comes from a word or redirection of the line.
  if (analysis.cmds.size() > size + 1) std::abort();
  return 0;
}
