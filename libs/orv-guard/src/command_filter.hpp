// Which commands of a long line a rule read command by command asks: a
// paste runs a hundred commands and more, most of them none of a rule's
// programs, each otherwise asked of every rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// The commands a rule may fire on: those running one of its programs, and
// with `on_redirects` those that redirect. Told by the programs' marks: a
// command whose mark none has runs none of them. One that shares a mark is
// asked as any other.
class CommandFilter {
 public:
  CommandFilter(const Programs& programs, bool on_redirects) : on_redirects_(on_redirects) {
    for (const std::string_view name : programs) {
      const std::uint8_t mark = program_mark(name);
      marks_[mark / 64] |= std::uint64_t{1} << (mark % 64);
    }
  }

  // `mark`: the command's, as In::program_marks() gives it.
  bool may_fire(std::uint8_t mark) const {
    if ((mark & In::kRedirectsMark) != 0 && on_redirects_) return true;
    const std::uint8_t program = mark & ~In::kRedirectsMark;
    return (marks_[program / 64] >> (program % 64) & 1) != 0;
  }

  // The marks a rule's loop reads, or none on a line of up to kFewCommands
  // commands, which asks every command: marking them costs more than it
  // saves.
  static constexpr std::size_t kFewCommands = 8;
  static const std::uint8_t* marks_of(const In& input) {
    return input.analysis.cmds.size() > kFewCommands ? input.program_marks().data() : nullptr;
  }

 private:
  std::array<std::uint64_t, 2> marks_{};
  bool on_redirects_;
};

}  // namespace orv_guard::builtin::detail
