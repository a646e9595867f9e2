// Which commands of a long line a rule read command by command asks: a
// paste runs a hundred commands and more, most of them none of a rule's
// programs, each otherwise asked of every rule.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// The commands a rule may fire on: those running one of its programs, and
// with `on_redirects` those that redirect, where a written redirection's
// target or the command's folder holds one of `redirect_needs` (any, with
// none given). Told by the programs' marks and hashes: a command whose mark
// or hash none has runs none of them. One that shares a hash is asked as any
// other.
class CommandFilter {
 public:
  CommandFilter(const Programs& programs, bool on_redirects, const std::vector<std::string_view>& redirect_needs = {})
      : on_redirects_(on_redirects) {
    for (const std::string_view need : redirect_needs) need_pairs_.push_back(In::pairs_of(need));
    for (const std::string_view name : programs) {
      const std::uint32_t hash = program_hash(name);
      const std::uint8_t mark = mark_of_hash(hash);
      const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.mark == mark; });
      if (row == rows_.end()) {
        rows_.push_back(Row{mark, {hash}});
      } else if (std::find(row->hashes.begin(), row->hashes.end(), hash) == row->hashes.end()) {
        row->hashes.push_back(hash);
      }
    }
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
    const In::CommandTables& tables = input.command_tables();
    const std::size_t words = input.command_words();
    for (std::size_t word = 0; word < words; ++word) {
      std::uint64_t bits = 0;
      for (const Row& row : rows_) {
        // A row of the rule's marks may hold none of the line's commands:
        // it is passed over with no call.
        const std::uint64_t marked = tables.by_mark[row.mark * words + word];
        if (marked != 0) bits |= running(tables, word, marked, row.hashes);
      }
      if (on_redirects_) bits |= writing_a_need(tables, word, tables.by_mark[In::kRedirectsRow * words + word] & ~bits);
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

  // The program_hash() of each program of one mark.
  struct Row {
    std::uint8_t mark;
    std::vector<std::uint32_t> hashes;
  };

  // Of `marked`, commands of word `word` of a row's mark, those whose
  // program's hash is one of its programs': a rule of a dozen programs
  // shares a mark with one command in ten, whose test would read it in full.
  static std::uint64_t running(const In::CommandTables& tables, std::size_t word, std::uint64_t marked,
                               const std::vector<std::uint32_t>& hashes) {
    std::uint64_t kept = 0;
    for (std::uint64_t bits = marked; bits != 0; bits &= bits - 1) {
      const std::uint32_t hash = tables.program_hashes[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
      for (const std::uint32_t h : hashes) {
        if (h == hash) kept |= bits & -bits;
      }
    }
    return kept;
  }

  // Of `redirecting`, commands of word `word` running none of the programs,
  // those a redirection alone may make the rule fire on: told by the byte
  // pairs of what each writes, which hold a need's wherever it holds the
  // need. A paste redirects in most of its commands, to /dev/null and files
  // of its own, which the rule's test would otherwise read in full.
  std::uint64_t writing_a_need(const In::CommandTables& tables, std::size_t word, std::uint64_t redirecting) const {
    if (need_pairs_.empty()) return redirecting;
    std::uint64_t kept = 0;
    for (std::uint64_t bits = redirecting; bits != 0; bits &= bits - 1) {
      const std::uint64_t written = tables.written_pairs[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
      if (std::any_of(need_pairs_.begin(), need_pairs_.end(),
                      [&](std::uint64_t need) { return (written & need) == need; })) {
        kept |= bits & -bits;
      }
    }
    return kept;
  }

  std::vector<Row> rows_;  // of In::CommandTables::by_mark
  bool on_redirects_;
  std::vector<std::uint64_t> need_pairs_;  // of each of the needs
};

}  // namespace orv_guard::builtin::detail
