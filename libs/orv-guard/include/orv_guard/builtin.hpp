// The sixty-six built-in rules: what each reads and answers, the catalogue in
// its fixed order with texts in both languages, and the tests the rules
// share (the option split, the standard hit detail, path normalisation and
// the critical-location and block-device tests). Built once, read-only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/model.hpp"
#include "orv_guard/normalize.hpp"
#include "orv_guard/rules.hpp"

namespace orv_guard::builtin {

using normalize::Analysis;
using normalize::Cmd;

// A word searched for in every line, with its byte pairs found once. It views
// its text, which must outlive it (rules keep literals).
class Needle {
 public:
  explicit Needle(std::string_view text);

  std::string_view text() const { return text_; }

  // Where the text first occurs in `in` at or after `from`, or npos: found
  // by its two rarest bytes, as a long text holds its first byte often.
  std::size_t find_in(std::string_view in, std::size_t from = 0) const;

  // The bits its byte pairs set in one of In's words.
  struct Bits {
    std::uint8_t word;
    std::uint64_t mask;
  };
  // Those of the first word In::may_hold() reads, which rules out most
  // needles: a loop over many needles may keep them apart, side by side.
  const Bits& first_bits() const { return first_; }

 private:
  friend struct In;
  std::string_view text_;
  // Where its byte least common in command lines is, and its next least
  // common at another place (the same for a needle of one byte): a long
  // line is searched for the two together, sixteen places at a time, where
  // one byte alone stops the search at every place of it.
  std::size_t rare_ = 0;
  std::size_t second_ = 0;
  // One entry per word of In's bits, in the order met. The first is kept in
  // place, where most needles are ruled out; a needle of one byte has none
  // and an empty mask.
  Bits first_{0, 0};
  std::vector<Bits> rest_;
};

// A program's name hashed onto 32 bits, alike for a rule's list of programs
// and a line's commands: a command whose hash no program of a rule's has
// runs none of them. Four bytes a step, each step a multiply that carries
// every bit it is given up to the top ones, which are the hash's mark: a
// paste's hundred commands are hashed for its rules, and a multiply for
// each byte would chain one after another over the whole name.
inline std::uint32_t program_hash(std::string_view name) {
  constexpr std::uint32_t kOdd = 0x9E3779B1u;
  const std::size_t size = name.size();
  std::uint32_t h = static_cast<std::uint32_t>(size) * kOdd;
  const auto mix = [&](std::uint32_t word) { h = (h ^ word) * kOdd; };
  const auto word_at = [&](std::size_t at) {
    std::uint32_t word = 0;
    std::memcpy(&word, name.data() + at, sizeof word);
    return word;
  };
  if (size >= 4) {
    for (std::size_t at = 0; at + 4 <= size; at += 4) mix(word_at(at));
    // The last four bytes again, for the few past the last step.
    if (size % 4 != 0) mix(word_at(size - 4));
  } else if (size > 0) {
    // The first, middle and last byte are every byte of a name this short.
    const auto byte = [&](std::size_t at) { return std::uint32_t{static_cast<unsigned char>(name[at])}; };
    mix(byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16);
  }
  return h;
}

// A program_hash() onto 0..127, its mark: a command whose mark no program of
// a rule's has runs none of them.
inline std::uint8_t mark_of_hash(std::uint32_t hash) { return static_cast<std::uint8_t>(hash >> 25); }

// The commands of a line most rules pass over (see In::passed_over()):
// bit k for command k < 64, and bit k - 64 of `later` for the rest.
struct PassedOver {
  // Room for a line of `commands`, none of them marked yet.
  explicit PassedOver(std::size_t commands) {
    if (commands > 64) later.resize((commands - 64 + 63) / 64);
  }
  void mark(std::size_t k) {
    if (k < 64) {
      first |= std::uint64_t{1} << k;
    } else {
      later[(k - 64) / 64] |= std::uint64_t{1} << ((k - 64) % 64);
    }
  }
  bool marked(std::size_t k) const {
    if (k >= 64) return (later[(k - 64) / 64] >> ((k - 64) % 64) & 1) != 0;
    return (first >> k & 1) != 0;
  }

  std::uint64_t first = 0;
  // A long paste's many commands are asked of by every rule, each a scan of
  // its words if not kept.
  std::vector<std::uint64_t> later;
};

// One checked line: its canonical text with ASCII capitals lowered, and the
// analysis of the canonical text before lowering.
struct In {
  In(std::string&& lowered, const Analysis& analysis);
  // The same with the commands passed over found already, by a pass that
  // read every command's words for something else: a paste's records are
  // then read from memory once, not twice.
  In(std::string&& lowered, const Analysis& analysis, PassedOver&& passed_over);

  // False only when `needle` (two bytes or more) cannot occur in text: one of
  // its byte pairs occurs nowhere in it. Most rules' words are in no line, and
  // this answers for each without a search.
  bool may_hold(std::string_view needle) const;
  bool may_hold(const Needle& needle) const;
  // The text holds the pairs of `bits`: may_hold()'s first test alone.
  bool holds_bits(const Needle::Bits& bits) const { return (pairs_[bits.word] & bits.mask) == bits.mask; }
  // The text holds `needle`. Inline up to the search, which most needles
  // never reach.
  [[gnu::always_inline]] bool holds(const Needle& needle) const { return may_hold(needle) && found(needle); }

  // Whether command k is one most rules pass over: its program is not known,
  // or it only prints help or a version. Answered once per line, not per rule.
  bool passed_over(std::size_t k) const;

  // The text holds ASCII only; found when first asked, as most lines never are.
  bool ascii() const;

  // A line's commands as rule filters read them: made when a rule first
  // asks, so that the rules passing over the many commands of a long paste
  // running none of their programs read only the rows of theirs.
  struct CommandTables {
    // The commands of each mark_of_hash(), as rows of command_words() words
    // (command k is bit k % 64 of word k / 64), and after them the row of
    // the commands that redirect.
    std::vector<std::uint64_t> by_mark;
    std::vector<std::uint32_t> program_hashes;  // of each command
    // The byte pairs of what each command writes by redirection, as
    // pairs_of() folds them: its written redirections' targets and, with
    // one, its folder; none where it writes by none. A paste writes to
    // /dev/null and files of its own in most of its commands, which the
    // rules reading redirections pass over with no search for their words.
    std::vector<std::uint64_t> written_pairs;
    // The byte pairs of every word of the commands past the first few (see
    // word_pairs()), found when first asked, and which have been.
    std::vector<std::uint64_t> word_pairs;
    std::vector<std::uint64_t> word_pairs_found;  // command k at bit k % 64 of word k / 64
  };
  static constexpr std::uint8_t kRedirectsRow = 128;
  const CommandTables& command_tables() const;
  // The byte pairs of every word of command k, as pairs_of() folds them: its
  // arguments, its redirections' targets and its folder. A path a command
  // writes is one of these words, a part of one, or two joined by a slash:
  // a test whose path must hold a word passes over a command lacking the
  // word's pairs. Kept for the rules that ask of the same command.
  std::uint64_t word_pairs(std::size_t k) const;
  std::size_t command_words() const { return (analysis.cmds.size() + 63) / 64; }

  // A text's byte pairs folded onto 64 bits: it holds a word only where its
  // bits hold the word's. Each pair is read as one 16-bit word where that
  // is the same number, when run: the rules fold every word of the commands
  // they ask of, and two bytes read and joined cost more.
  static constexpr std::uint64_t pairs_of(std::string_view text) {
    const auto bit = [](std::uint32_t pair) { return std::uint64_t{1} << ((pair * 0x9E3779B1u) >> 26); };
    std::uint64_t pairs = 0;
    if !consteval {
      if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t k = 0; k + 1 < text.size(); ++k) {
          std::uint16_t pair = 0;
          std::memcpy(&pair, text.data() + k, sizeof pair);
          pairs |= bit(pair);
        }
        return pairs;
      }
    }
    for (std::size_t k = 0; k + 1 < text.size(); ++k) {
      pairs |= bit(static_cast<unsigned char>(text[k]) | std::uint32_t{static_cast<unsigned char>(text[k + 1])} << 8);
    }
    return pairs;
  }

  std::string text;
  const Analysis& analysis;
  // The text as the line's database clients read it, found for the first
  // database rule that asks and kept for the others; and whether one of them
  // joins pieces the text holds apart.
  mutable std::optional<std::vector<std::string>> sql_readings;
  mutable bool sql_readings_join = false;
  // Whether some command involves a database client, and the SQL dialects of
  // the clients its words name (bits, none where it names no such client),
  // found in one walk for the first database rule that asks: each asks it
  // of every command, and the readings follow the dialects.
  mutable std::optional<bool> db_client;
  mutable std::uint8_t db_dialects = 0;

 private:
  bool found(const Needle& needle) const;  // the search behind holds()
  bool found_before(std::string_view needle, bool& found) const;

  // The words the line was searched for, with what each search found:
  // several rules, and the check before them, ask for the same words, on a
  // long line each a search through kilobytes. Each views its needle's
  // text, which the rules keep past the check. Left unset past
  // searched_count_.
  struct Searched {
    const char* data;
    std::size_t size;
    bool found;
  };
  static constexpr std::size_t kSearchedKept = 32;
  mutable std::array<Searched, kSearchedKept> searched_;
  mutable std::size_t searched_count_ = 0;

  std::array<std::uint64_t, 16> pairs_;  // the text's byte pairs, folded onto 1,024 bits; cleared by In()
  PassedOver passed_over_;
  mutable std::optional<bool> ascii_;
  mutable std::unique_ptr<CommandTables> command_tables_;
  // word_pairs() of the first few commands, kept in place: a short line's
  // rules ask for them with no tables made. Left unset but where found.
  static constexpr std::size_t kFewWordPairs = 8;
  mutable std::array<std::uint64_t, kFewWordPairs> few_word_pairs_;
  mutable std::uint8_t few_word_pairs_found_ = 0;  // command k at bit k
};

// The text with ASCII capitals lowered and everything else as it is: the form
// of In::text.
std::string lower_ascii(std::string_view text);
void lower_ascii_in_place(std::string& text);
void lower_ascii_in_place(std::span<char> text);
// The same written to `to`, which has room for `from` and is either apart from
// it or the same place. A copy lowered where it is written is made in one
// pass, never reading back bytes it has just stored.
void lower_ascii_into(char* to, std::string_view from);

// A built-in rule's test: nothing, or the hit's detail.
using Predicate = std::function<std::optional<std::string>(const In&)>;

// The programs a rule can fire on; empty when it reads the whole line or
// names it cannot list. The check skips the rule on a line whose commands run
// none of them (and, for a rule that also reads redirections, redirect
// nothing).
using Programs = std::vector<std::string_view>;

// A test every program the rule fires on passes, for a rule whose programs no
// list holds (mkfs.ext4, a script named like cleanup.sh): the check skips the
// rule on a line none of whose programs pass it.
using NameTest = bool (*)(std::string_view program);

// A command's argument words sorted as options and operands. No option is
// known to take a value: "-n 5" gives the letter n and the operand 5.
struct O {
  std::string short_letters;         // letters of every "-xyz" word, concatenated
  std::vector<std::string> long_names;  // "--name=value" gives "name"
  std::vector<std::string> operands;    // the rest, and everything after "--"

  // Whether any of `letters` is among the short options.
  bool s(std::string_view letters) const;
};

O opts(const std::vector<std::string>& args);

// What opts(cmd.args) would answer for one short letter or long name, or of
// its operands, read from the words in place: a rule that asks nothing more
// builds no split.
bool short_opt(const Cmd& cmd, std::string_view letters);  // any of `letters`
bool long_opt(const Cmd& cmd, std::string_view name);
// Whether `test` holds for an operand, asked of each in order.
template <class Test>
bool any_operand(const Cmd& cmd, Test test) {
  bool operands_only = false;
  for (const std::string& word : cmd.args) {
    if (!operands_only && word.size() > 1 && word[0] == '-') {
      operands_only = word == std::string_view("--");  // the rest are operands
      continue;
    }
    if (test(word)) return true;
  }
  return false;
}

// The program and its arguments, each indeterminate part shown as "?".
std::string show(const Cmd& cmd);

// The argument is exactly "--version" or "--help". Inline, sizes first and
// the bytes in place: asked of every argument of every command.
inline bool reports_only(const std::string& arg) {
  return (arg.size() == 9 && std::memcmp(arg.data(), "--version", 9) == 0) ||
         (arg.size() == 6 && std::memcmp(arg.data(), "--help", 6) == 0);
}

// Infrastructure tools parse their options as Go's flag package does: one
// dash as well as two, and -h or -help prints the usage and stops.
inline bool reports_only_single_dash(const Cmd& cmd, const std::string& arg) {
  if (arg != "-help" && arg != "-h" && arg != "-version") return false;
  return cmd.program == "terraform" || cmd.program == "tofu" || cmd.program == "terragrunt";
}

// The argument makes the command only report, as the command reads it.
inline bool reports_only(const Cmd& cmd, const std::string& arg) {
  return reports_only(arg) || (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && reports_only_single_dash(cmd, arg));
}

// An argument reports_only(): the command only reports.
inline bool info_only(const Cmd& cmd) {
  for (const std::string& a : cmd.args) {
    if (reports_only(cmd, a)) return true;
  }
  return false;
}

// Whether most rules pass over the command (see In::passed_over()), given
// whether one of its arguments reports_only(), for a pass that reads them
// for something else.
inline bool passes_over(const Cmd& cmd, bool reports) { return cmd.dynamic_program || reports; }
inline bool passes_over(const Cmd& cmd) { return passes_over(cmd, info_only(cmd)); }

// Inline, as most rules ask it of every command.
inline bool In::passed_over(std::size_t k) const { return passed_over_.marked(k); }

// Inline: every rule asks it of its words on every line.
inline bool In::may_hold(const Needle& needle) const {
  if (!holds_bits(needle.first_)) return false;
  for (const Needle::Bits& b : needle.rest_) {
    if ((pairs_[b.word] & b.mask) != b.mask) return false;
  }
  return true;
}

struct NormPath {
  std::string path;
  bool glob_tail = false;  // a final "*", ".*" or "*.*" was removed
};

// "~" and "~/" read as $HOME; "." and ".." applied; a final wildcard segment
// removed and flagged.
NormPath norm_path(std::string_view word);

// The shell's pattern match of one path (or a unit's name): "*" and "?" stop
// at "/", "[...]" is a class ("!" or "^" negates, "a-z" ranges). Callers
// keep patterns short and their runs of "*" single.
bool shell_glob(std::string_view pattern, std::string_view text);

// "/", "/etc", "$HOME", "/usr", ... themselves, not what lies below them.
bool critical_path(std::string_view word);

// /dev/sd*, /dev/nvme*, /dev/mapper/*, ...: a block device.
bool dev_target(std::string_view word);

// A built-in rule's texts in one language.
struct Rendered {
  std::string language;
  std::string name;
  std::string message;
};

// One built-in rule.
struct Builtin {
  std::string id;  // "fs.rm-root"
  model::Severity severity = model::Severity::Caution;
  bool raw = false;  // reads the whole line
  std::string name_key;
  std::string message_key;
  std::string program;                  // shown in the rules view; may be empty
  std::optional<std::string> server_tag;  // "network" or "windows"
  std::string example;                  // shown as the rule's pattern; may be empty
  Predicate predicate;
  Programs fires_on;
  bool on_redirects = false;  // also fires on a command's redirections, whatever it runs
  // With on_redirects: words one of which the target of a redirection that
  // writes (its operator holds ">"), or the folder of its command, holds
  // whenever the rule fires on a line running none of fires_on. The check skips the rule on a line whose redirections
  // and folders hold none. Empty: any redirection may make it fire.
  std::vector<std::string_view> redirect_needs;
  NameTest fires_on_name = nullptr;  // only with fires_on empty
  // Words one of which the lowered line holds whenever the rule fires: the
  // check passes the rule over on a line holding none. Empty: none known.
  std::vector<std::string_view> needs;
  bool opt_in = false;     // off unless enabled
  bool prod_only = false;  // prod servers only
  std::vector<Rendered> rendered;  // in every language, made with the catalogue

  std::string name() const;     // in the current language
  std::string message() const;  // in the current language
  // Both texts in the current language, found once for a hit that copies
  // both; null for a language the catalogue was not rendered in.
  const Rendered* rendered_now() const;
};

// The catalogue in its fixed order, built on first use.
const std::vector<Builtin>& all();

// The built-ins as rule definitions for the rules view, texts in the current
// language.
std::vector<rules::RuleDef> defs();

std::optional<std::string> name_in(std::string_view id, std::string_view language);
std::optional<std::string> message_in(std::string_view id, std::string_view language);

struct HitTexts {
  std::string name;
  std::optional<std::string> message;
};

// A hit's name and message in `language`: a built-in's from the catalogue,
// any other rule's as stored.
HitTexts text_in(const model::Hit& hit, std::string_view language);

}  // namespace orv_guard::builtin
