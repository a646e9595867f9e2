// One command line through the normaliser: no crash, loop or growth past the
// input, expansion and nesting caps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_guard/normalize.hpp"
#include "orv_guard/tokenize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto analysis = orv_guard::normalize::analyze(line);
  // Every record takes a byte of a text the analysis read: the line, and
  // what expansions (variables, braces, aliases) added to it, at most the
  // budget in all. A text nested in those is read again one level down, at
  // most kMaxDepth deep, and a find's command once for each of its first
  // four start paths: 4 + 16 + 64 readings of a byte at most.
  constexpr std::size_t kReadings = 84;
  static_assert(orv_guard::normalize::kMaxDepth == 3);
  if (analysis.cmds.size() > kReadings * (size + 1 + orv_guard::tokenize::kMaxExpansion)) std::abort();
  return 0;
}
