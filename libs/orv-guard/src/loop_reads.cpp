/*
 * Steps back from a command with an operand unknown until run, through the nearest earlier read,
 * to the find piped into it.
 */
#include "loop_reads.hpp"

#include <algorithm>
#include <string_view>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

// The empty check is needed because all_of holds for an empty range.
bool wholly_unknown(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c == tokenize::kIndeterminate; });
}

}  // namespace

const Cmd* find_feeding_loop(const In& input, std::size_t k) {
  const auto& cmds = input.analysis.cmds;
  const Cmd& c = cmds[k];
  if (c.piped || !any_operand(c, wholly_unknown)) return nullptr;
  // Testing before the decrement keeps the unsigned index from wrapping: k = 2 visits 1, then 0; k
  // = 0 visits nothing.
  for (std::size_t j = k; j-- > 0;) {
    const Cmd& prev = cmds[j];
    if (prev.program == "find"sv) return nullptr;  // no read between them
    if (prev.program != "read"sv) continue;
    // The nearest read decides alone; an earlier one fed by find is not tried.
    if (!prev.piped || std::find(prev.pipe_from.begin(), prev.pipe_from.end(), "find"sv) == prev.pipe_from.end()) {
      return nullptr;
    }
    // The find is the record before the read's pipe, its nearest earlier one.
    for (std::size_t f = j; f-- > 0;) {
      // The pointer leads into the analysed command list and must not outlive it.
      if (cmds[f].program == "find"sv) return &cmds[f];
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace orv_guard::builtin::detail
