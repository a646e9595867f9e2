// Which commands of a long line a rule read command by command asks: a
// paste runs a hundred commands and more, most of them none of a rule's
// programs, each otherwise asked of every rule.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// The commands a rule may fire on: those running one of its programs, and
// with `on_redirects` those that redirect. Told by the programs' marks: a
// command whose mark none has runs none of them. One that shares a mark is
// asked as any other.
class CommandFilter {
 public:
  CommandFilter(const Programs& programs, bool on_redirects) {
    for (const std::string_view name : programs) {
      const std::uint8_t mark = program_mark(name);
      if (std::find(rows_.begin(), rows_.end(), mark) == rows_.end()) rows_.push_back(mark);
    }
    if (on_redirects) rows_.push_back(In::kRedirectsRow);
  }

  // `ask(k)` of each command k the filter lets through, in order, up to the
  // first that answers; that answer. A line of few commands lets every one
  // through.
  template <class Ask>
  std::optional<std::string> each_let_through(const In& input, Ask&& ask) const {
    const std::size_t count = input.analysis.cmds.size();
    if (count <= kFewCommands) {
      for (std::size_t k = 0; k < count; ++k) {
        if (auto answer = ask(k)) return answer;
      }
      return std::nullopt;
    }
    const std::span<const std::uint64_t> rows = input.commands_by_mark();
    const std::size_t words = input.command_words();
    for (std::size_t word = 0; word < words; ++word) {
      std::uint64_t bits = 0;
      for (const std::uint8_t row : rows_) bits |= rows[row * words + word];
      for (; bits != 0; bits &= bits - 1) {
        if (auto answer = ask(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)))) return answer;
      }
    }
    return std::nullopt;
  }

 private:
  // Lines of up to this many commands are asked of every command: marking
  // them costs more than it saves.
  static constexpr std::size_t kFewCommands = 8;

  std::vector<std::uint8_t> rows_;  // of In::commands_by_mark()
};

}  // namespace orv_guard::builtin::detail
