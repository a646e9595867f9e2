// The command check: a rule configuration compiled once into an immutable
// rule set, and one command line judged against it for one server, giving
// every rule that fires with the action it demands, the strictest action and
// why, and the digests that tie the decision to the exact command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"
#include "orv_guard/match.hpp"
#include "orv_guard/model.hpp"
#include "orv_guard/rules.hpp"

namespace orv_guard::engine {

using model::Action;
using model::Grade;
using model::Severity;

// Inputs past this are blocked unread: masking, digests and line numbers
// would otherwise have no bound.
inline constexpr std::size_t kMaxCheckedText = 1024 * 1024;

using rules::ExceptionCfg;
using rules::RuleConfig;

// A set of compiled rules, bit k of word k / 64 for rule k: a line's
// candidates are gathered and walked in order without sorting or searching.
using RuleBits = std::vector<std::uint64_t>;

struct Compiled {
  std::string id;
  std::string stored_name;     // empty for built-ins
  std::string stored_message;  // empty for built-ins
  std::vector<Grade> grades;
  std::vector<std::string> server_tags;
  match::Matcher matcher;
  std::optional<std::string> server_tag;  // built-ins limited to "network" or "windows"
  std::map<Grade, Action> actions;
  Severity severity = Severity::Caution;
  model::RuleSource source = model::RuleSource::Builtin;
  const builtin::Builtin* builtin = nullptr;

  std::string name() const;
  std::optional<std::string> message() const;
};

class RuleSet {
 public:
  // Never fails: a rule that does not compile is listed in errors().
  static RuleSet compile(RuleConfig config);

  // Kept from compile(): every verdict holds a copy.
  const model::RuleSetId& id() const { return id_; }
  const RuleConfig& config() const { return config_; }
  const std::vector<Compiled>& compiled() const { return compiled_; }
  const std::vector<rules::RuleError>& errors() const { return errors_; }
  // Whether the rule is kept to some grades or server tags: the check reads
  // those fields only then, and each rule's record is a cache line or more.
  bool limited(std::size_t index) const { return limited_[index] != 0; }

  // The compiled rules that can fire, a bit each, into `out`: all but the
  // built-ins none of whose programs a command of the analysis runs (and, for
  // those that read redirections, none of whose commands redirects, or none
  // to a target or from a folder holding one of their words), those
  // whose name test no program of the analysis passes, and, unless
  // `device_rules`, the ungated built-ins kept to a server tag.
  void candidates(const normalize::Analysis& analysis, bool device_rules, RuleBits& out) const;
  // Clears from `candidates` the built-ins needing words the line holds none
  // of. Most lines hold none: the rules are passed over in one loop here, not
  // each called in its own code to find that out.
  void pass_over_unneeded(const builtin::In& input, RuleBits& candidates) const;

 private:
  // A built-in passed over on a line holding none of its words: where they
  // lie in needles_. Every gate's words share one array, so that the loop
  // over a line's gated candidates reads them in a few cache lines rather
  // than one heap block a rule.
  struct Gate {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };

  void add(Compiled rule);
  // The rules that read redirections, for a line that makes some: out of
  // line, as most lines make none.
  [[gnu::noinline]] void add_redirected(const normalize::Analysis& analysis, RuleBits& out) const;

  RuleConfig config_;
  model::RuleSetId id_;
  std::vector<Compiled> compiled_;
  std::vector<rules::RuleError> errors_;
  RuleBits ungated_;           // the compiled rules not limited to programs
  RuleBits ungated_untagged_;  // those of them not kept to a server tag
  // The gated, by program: an open table looked up from a hash of the name,
  // as every command of every line is looked up in it. A program's rules
  // there include those whose name test it passes.
  class ByProgram {
   public:
    explicit ByProgram(const std::map<std::string_view, RuleBits>& gated = {});
    // Nothing for a program no built-in is limited to.
    const RuleBits* find(std::string_view program) const;

   private:
    // Every name lies within a group of this many slots from the one its
    // hash picks: a look-up reads the group's tags at once, with no probe
    // loop whose end varies from name to name.
    static constexpr std::size_t kGroup = 8;
    // Whether every name could be placed in a table of `size` slots.
    bool placed(const std::map<std::string_view, RuleBits>& gated, std::size_t size);

    // A byte of each slot's hash, never zero for a taken one: a look-up
    // passes over most names by this byte, without reading their slots.
    // A group past the last slot a hash picks is taken too.
    std::vector<std::uint8_t> tags_;
    std::vector<std::pair<std::string_view, RuleBits>> slots_;
    std::size_t mask_ = 0;  // the slots a hash picks, less one
  };
  ByProgram by_program_;
  RuleBits on_redirects_;      // the gated that also read any command's redirections
  // The gated that also read redirections holding one of their words: asked
  // only of a line that redirects and runs none of their programs.
  struct ByRedirect {
    std::size_t index = 0;
    std::span<const std::string_view> words;  // the built-in's own
  };
  std::vector<ByRedirect> by_redirect_;
  // The built-ins gated by a test of the program's name, asked of every
  // command: two rules whose own loops would otherwise run on every line.
  struct ByName {
    std::size_t index = 0;
    builtin::NameTest test = nullptr;
  };
  std::vector<ByName> by_name_;
  std::vector<builtin::Needle> needles_;  // the gated built-ins' words, gate by gate
  // Each word's first bits, in the same order: the loop over a line's gates
  // reads these, a few to a cache line, and a word itself only where they
  // are all in the line.
  std::vector<builtin::Needle::Bits> first_bits_;
  RuleBits gated_;                         // the built-ins that need words, a bit each
  std::vector<Gate> gate_of_;              // by rule index: its words, for a gated one
  std::vector<std::uint8_t> limited_;  // per compiled rule, as limited() answers
};

model::Verdict check(const RuleSet& set, std::string_view command, const model::ServerCtx& server,
                     const model::GuardContext& context);

// SHA-256 of `command`'s bytes as given, `verdict` being its check's: a
// single line with nothing to trim or repair is its own first line, whose
// digest the verdict holds already.
model::Digest command_digest(std::string_view command, const model::Verdict& verdict);

// SHA-256 of the verdict's normalised commands, the key of exceptions; all
// zero when the check did not read the line.
model::Digest normalized_digest(const model::Verdict& verdict);

// Bracketed-paste markers removed, CR LF and lone CR made LF.
std::string canonical_input(std::string_view text);

// The commands as the check saw them, one per line: the key of exceptions.
// Marks in `passed_over` (made for the line's commands) those most rules
// pass over, from the words it reads to write each.
std::string normalized_text(const normalize::Analysis& analysis, std::string_view text,
                            builtin::PassedOver& passed_over);

struct ActionParams {
  const model::GradeActions& grade_actions;
  const std::map<Grade, Action>& min_actions;
  std::optional<Action> rule_action;
  model::GuardMode guard = model::GuardMode::Default;
  bool block_prod = false;
  bool nested = false;
};

struct Cell {
  Action action = Action::Allow;
  bool prod_block = false;
  std::string_view from = "table";  // "table", "user", "prodBlock" or "policyMin"
};

// The action a rule of `severity` demands on grade `grade`.
Cell action_cell(Severity severity, Grade grade, const ActionParams& params);

bool tag_has(const std::vector<std::string>& tags, std::string_view tag);

}  // namespace orv_guard::engine
