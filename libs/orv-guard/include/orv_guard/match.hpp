// How one rule is matched against one checked line: the text each kind of
// rule reads, a command rule's program, option and argument tests, globs,
// option synonyms and the test for programs a raw rule needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/pattern.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/required.hpp"

namespace orv_guard::match {

using builtin::In;
using normalize::Cmd;

struct CommandKind {
  std::string program;  // a glob
  std::vector<std::string> flags;
  std::vector<std::string> flags_exclude;
  std::vector<std::string> args;
  std::vector<std::string> args_exclude;
};

struct RegexKind {
  std::shared_ptr<const orv_core::pattern::Pattern> re;
  // The words one of which every match holds, when the pattern shows them:
  // a whole line holding none is not searched.
  std::optional<required::Words> words;
};

struct TextKind {
  std::string text;  // lower-cased with full case mapping
};

struct BuiltinKind {
  builtin::Predicate predicate;
};

using Kind = std::variant<CommandKind, RegexKind, TextKind, BuiltinKind>;

struct Matcher {
  Kind kind;
  bool raw = false;                        // reads the whole line
  std::vector<std::string> needs_program;  // raw rules only
};

// What a search that gave up reports: it counts as a hit, with nothing shown.
inline constexpr std::string_view kGaveUp = "\u2026";

// The first match of `re` in `subject`; a search that gave up is a hit (kGaveUp).
std::optional<std::string> first_match(const orv_core::pattern::Pattern& re, std::string_view subject);

// The matched text, or nothing when the rule does not fire. `line` is the
// checked line before lowering.
std::optional<std::string> rule_matches(const Matcher& rule, const In& input,
                                        std::string_view line);

// "*" matches any run (empty and "/" included); the whole text must match.
bool glob_match(std::string_view pattern, std::string_view text);

// The option or one of its synonyms ("-r" "-R" "--recursive", "-n"
// "--dry-run", ...) is present.
bool flag_present(const builtin::O& options, std::string_view flag);

// Some needed name is a program, an argument or inside a substitution.
bool program_present(const normalize::Cmds& commands, const std::vector<std::string>& needed);

}  // namespace orv_guard::match
