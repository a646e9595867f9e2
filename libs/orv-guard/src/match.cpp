/*
 * Answers whether one rule applies to an analysed line, and with what text: an empty result is a
 * miss, a string is what the hit reports. rule_matches hands built-in rules to their own predicate
 * and the others to the searches here. Rules not marked raw are tried on the parsed commands one
 * by one, leaving out those considered() refuses; raw regex and text rules look at the whole line,
 * after program_present has passed.
 */
#include "orv_guard/match.hpp"

#include <algorithm>

#include "orv_core/utf8.hpp"
#include "orv_guard/tokenize.hpp"
#include "orv_store/text.hpp"

namespace orv_guard::match {

using namespace std::string_view_literals;
namespace {

// The forms an argument is compared in: as written, and as a normalised path.
std::vector<std::string> arg_forms(const std::string& arg) {
  std::vector<std::string> forms{arg};
  // A word with a part not known until run time is compared only as written.
  if (arg.find(tokenize::kIndeterminate) != std::string::npos) return forms;
  if (arg.starts_with('/') || arg.starts_with('~') || arg.starts_with("$HOME")) {
    const builtin::NormPath norm = builtin::norm_path(arg);
    if (norm.glob_tail) {
      forms.push_back(norm.path == "/"sv ? "/*" : norm.path + "/*");
    } else {
      forms.push_back(norm.path);
    }
  }
  return forms;
}

bool arg_matches(const std::string& arg, const std::vector<std::string>& patterns) {
  const std::vector<std::string> forms = arg_forms(arg);
  for (const std::string& p : patterns) {
    // A pattern's leading "~" becomes "$HOME", so "~/.ssh" is compared as "$HOME/.ssh".
    const std::string pattern = p.starts_with('~') ? "$HOME" + p.substr(1) : p;
    for (const std::string& form : forms) {
      if (glob_match(pattern, form)) return true;
    }
  }
  return false;
}

bool considered(const Cmd& cmd) { return !cmd.dynamic_program && !builtin::info_only(cmd); }

// All of a rule's conditions have to hold on one and the same command; a flag on one and an
// argument on another do not add up. The first command that meets them is shown.
std::optional<std::string> command_matches(const CommandKind& rule, const normalize::Cmds& cmds) {
  for (const Cmd& cmd : cmds) {
    if (!considered(cmd) || !glob_match(rule.program, cmd.program)) continue;
    const builtin::O o = builtin::opts(cmd.args);
    const bool flags_ok =
        std::all_of(rule.flags.begin(), rule.flags.end(),
                    [&](const std::string& f) { return flag_present(o, f); }) &&
        std::none_of(rule.flags_exclude.begin(), rule.flags_exclude.end(),
                     [&](const std::string& f) { return flag_present(o, f); });
    if (!flags_ok) continue;
    // One argument fitting one pattern is enough, but a command with no arguments fails a rule
    // that lists some.
    if (!rule.args.empty() &&
        std::none_of(cmd.args.begin(), cmd.args.end(),
                     [&](const std::string& a) { return arg_matches(a, rule.args); })) {
      continue;
    }
    // A single excluded argument rules out this command only; the loop still tries the later ones.
    if (!rule.args_exclude.empty() &&
        std::any_of(cmd.args.begin(), cmd.args.end(),
                    [&](const std::string& a) { return arg_matches(a, rule.args_exclude); })) {
      continue;
    }
    return builtin::show(cmd);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_match(const orv_core::pattern::Pattern& re,
                                       std::string_view subject) {
  const auto found = re.find(subject);
  // A search that gave up is returned as a hit, so callers cannot mistake it for a miss.
  if (!found) return std::string(kGaveUp);
  if (!*found) return std::nullopt;
  return std::string((*found)->group(subject, 0));
}

namespace {

// Whether the line holds a word without which the pattern cannot match. A
// caseless pattern's ASCII words say nothing of other text, where a foreign
// letter may match one of theirs.
bool may_match(const required::Words& words, const In& input) {
  // The list must not be empty when it is set: with no words the answer below is false and the
  // pattern is skipped.
  if (words.caseless && !input.ascii()) return true;
  return std::any_of(words.any_of.begin(), words.any_of.end(), [&](const std::string& w) {
    return input.may_hold(w) && input.text.find(w) != std::string::npos;
  });
}

// Kept out of line: most rules a line runs are built-in ones, which then
// skip the large frame these searches need.
[[gnu::noinline]] std::optional<std::string> searched_rule_matches(const Matcher& rule,
                                                                  const In& input,
                                                                  std::string_view line) {
  const normalize::Cmds& cmds = input.analysis.cmds;
  if (const auto* c = std::get_if<CommandKind>(&rule.kind)) return command_matches(*c, cmds);
  if (const auto* r = std::get_if<RegexKind>(&rule.kind)) {
    if (rule.raw) {
      if (!program_present(cmds, rule.needs_program)) return std::nullopt;
      // The words are sought in input.text while the pattern runs over `line`, so a word missing
      // from the first must mean no match in the second.
      if (r->words && !may_match(*r->words, input)) return std::nullopt;
      return first_match(*r->re, line);
    }
    // Each command is searched apart, so a pattern cannot match across two of them.
    for (const Cmd& cmd : cmds) {
      if (!considered(cmd)) continue;
      if (auto hit = first_match(*r->re, builtin::show(cmd))) return hit;
    }
    return std::nullopt;
  }
  // Only a text rule may be left by now: a built-in one reaching this point would throw
  // std::bad_variant_access.
  const auto& t = std::get<TextKind>(rule.kind);
  if (rule.raw) {
    if (!program_present(cmds, rule.needs_program)) return std::nullopt;
    if (input.text.find(t.text) == std::string::npos) return std::nullopt;
    return t.text;
  }
  for (const Cmd& cmd : cmds) {
    if (!considered(cmd)) continue;
    std::string shown = builtin::show(cmd);
    // Only the command is lowered, so the rule's text has to be in lower case already; the hit
    // keeps the command's own case.
    if (orv_store::text::to_lower(shown).find(t.text) != std::string::npos) return shown;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> rule_matches(const Matcher& rule, const In& input,
                                        std::string_view line) {
  if (const auto* b = std::get_if<BuiltinKind>(&rule.kind)) return b->predicate(input);
  return searched_rule_matches(rule, input, line);
}

// Matches the whole text, with "*" as the sole wildcard: it takes any run, "/" and nothing
// included. Only the latest star is retried. For "a*c" on "abcc", the star first takes nothing,
// then "b"; "c" matches too early with text left over, so the star takes "bc" and the last "c"
// ends both.
bool glob_match(std::string_view pattern_text, std::string_view text_bytes) {
  const std::u32string p = orv_core::utf8::code_points(pattern_text);
  const std::u32string t = orv_core::utf8::code_points(text_bytes);
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::u32string::npos, resume = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      resume = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // With the text used up, only stars may remain, so "rm*" matches "rm".
  return pi == p.size();
}

// Leading dashes do not count, and a flag also stands for its synonyms: "-f" is found as the
// letter f or as the long name "force". A name of several letters is looked up as a long one, so a
// rule must list "-r" and "-f" apart, not as "-rf".
bool flag_present(const builtin::O& options, std::string_view flag) {
  while (flag.starts_with('-')) flag.remove_prefix(1);
  static const std::vector<std::vector<std::string_view>> kSynonyms = {
      {"n", "dry-run"}, {"s", "size"}, {"l", "list"},    {"i", "interactive"},
      {"a", "all"},     {"v", "verbose"}, {"f", "force"}, {"r", "R", "recursive"}};
  std::vector<std::string_view> names{flag};
  for (const auto& group : kSynonyms) {
    if (std::find(group.begin(), group.end(), flag) != group.end()) names = group;
  }
  for (const std::string_view name : names) {
    if (orv_core::utf8::count_chars(name) == 1) {
      if (options.short_letters.find(name) != std::string::npos) return true;
    } else if (std::find(options.long_names.begin(), options.long_names.end(), name) !=
               options.long_names.end()) {
      return true;
    }
  }
  return false;
}

// A coarse gate before a raw search: a name counts as the program, as a whole argument (as behind
// a wrapper), or anywhere inside a substitution's text, where "mysql" is also met by "mysqldump".
// No names needed means no gate.
bool program_present(const normalize::Cmds& commands, const std::vector<std::string>& needed) {
  if (needed.empty()) return true;
  for (const Cmd& cmd : commands) {
    for (const std::string& name : needed) {
      if (cmd.program == name || std::find(cmd.args.begin(), cmd.args.end(), name) != cmd.args.end()) {
        return true;
      }
      for (const std::string& sub : cmd.subs) {
        if (sub.find(name) != std::string::npos) return true;
      }
    }
  }
  return false;
}

}  // namespace orv_guard::match
