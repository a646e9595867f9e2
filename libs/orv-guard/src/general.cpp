#include "general.hpp"
#include "sql_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

#include "acl_grants.hpp"
#include "always_true.hpp"
#include "cloud_equivalents.hpp"
#include "command_filter.hpp"
#include "device_commands.hpp"
#include "downloaded_runs.hpp"
#include "dry_runs.hpp"
#include "editor_commands.hpp"
#include "effects.hpp"
#include "every_process.hpp"
#include "fd_exec.hpp"
#include "git_work.hpp"
#include "init_signals.hpp"
#include "inline_code.hpp"
#include "interpreter_input.hpp"
#include "joined_strings.hpp"
#include "key_by_key.hpp"
#include "lex_valid.hpp"
#include "library_calls.hpp"
#include "literal.hpp"
#include "loop_reads.hpp"
#include "name_table.hpp"
#include "package_tools.hpp"
#include "powershell_reading.hpp"
#include "secure_erase.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/pattern.hpp"
#include "orv_guard/localtools.hpp"
#include "orv_guard/match.hpp"
#include "orv_guard/required.hpp"
#include "orv_guard/tokenize.hpp"
#include "store_flush.hpp"
#include "uploads.hpp"
#include "word_bytes.hpp"

namespace orv_guard::builtin::detail {

using namespace std::string_view_literals;
namespace {

using model::Severity;
using orv_guard::detail::is_literal;
using orv_guard::detail::is_one_of;
using orv_guard::detail::NameTable;
using orv_core::pattern::Pattern;
using Words = std::initializer_list<std::string_view>;

// These run for every rule on every command: the names are literals, each
// compared in place.
template <std::size_t... N>
[[gnu::always_inline]] inline bool in(std::string_view word, const char (&... names)[N]) {
  return is_one_of(word, names...);
}
template <std::size_t... N>
[[gnu::always_inline]] inline bool is(const Cmd& cmd, const char (&... names)[N]) {
  return in(cmd.program, names...);
}
// The command runs `name`, compared in place: most rules ask this of every
// command.
template <std::size_t N>
bool named(const Cmd& cmd, const char (&name)[N]) {
  return is_literal(cmd.program, name);
}
bool has(const Cmd& cmd, std::string_view word) {
  for (const std::string& a : cmd.args) {
    if (a == word) return true;
  }
  return false;
}
template <std::size_t... N>
bool has_any(const Cmd& cmd, const char (&... words)[N]) {
  for (const std::string& a : cmd.args) {
    if (in(a, words...)) return true;
  }
  return false;
}
bool has_long(const O& o, std::string_view name) {
  return std::find(o.long_names.begin(), o.long_names.end(), name) != o.long_names.end();
}
bool has_marker(std::string_view text) {
  return text.find(tokenize::kIndeterminate) != std::string_view::npos;
}
bool any_marker(const Cmd& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const std::string& a) { return has_marker(a); });
}
bool any_sub_contains(const Cmd& cmd, Words texts) {
  for (const std::string& sub : cmd.subs) {
    for (const std::string_view t : texts) {
      if (sub.find(t) != std::string::npos) return true;
    }
  }
  return false;
}
// A word read as `name` by a program that takes any beginning of it of at
// least `shortest` letters (ip's "l" is link, "s" set; getopt_long's options).
bool abbreviates(std::string_view word, std::string_view name, std::size_t shortest) {
  return word.size() >= shortest && name.starts_with(word);
}

// A long option as getopt_long reads it: the name or an abbreviation of it
// of at least `shortest` letters, which the program's other options make
// unambiguous.
bool long_abbrev(const Cmd& c, std::string_view name, std::size_t shortest) {
  for (const std::string& word : c.args) {
    if (word == "--"sv) return false;
    if (!word.starts_with("--")) continue;
    std::string_view given = std::string_view(word).substr(2);
    given = given.substr(0, given.find('='));
    if (abbreviates(given, name, shortest)) return true;
  }
  return false;
}
// One word as getopt_long reads it: "--name", "--name=value" or an
// abbreviation of at least `shortest` letters.
bool long_abbrev_word(std::string_view word, std::string_view name, std::size_t shortest) {
  if (!word.starts_with("--")) return false;
  std::string_view given = word.substr(2);
  given = given.substr(0, given.find('='));
  return abbreviates(given, name, shortest);
}
// rm's --recursive is "--r" already; chmod and its kin need "--rec" past --reference.
bool recursive(const Cmd& c) { return short_opt(c, "rR") || long_abbrev(c, "recursive", named(c, "rm") ? 1 : 3); }
// A path test of a word as the command would resolve it: after a certain cd
// a bare name is a name in that folder. Most commands follow no cd, and their
// words are tested in place.
template <class PathTest>
bool at_path(const Cmd& c, std::string_view word, PathTest test) {
  return c.folder ? test(normalize::at_folder(c, word)) : test(word);
}
// The file a dd operand such as of=x names, if it is one.
std::optional<std::string_view> dd_file(std::string_view arg, std::string_view key) {
  if (arg.size() <= key.size() || !arg.starts_with(key) || arg[key.size()] != '=') return std::nullopt;
  return arg.substr(key.size() + 1);
}
std::string joined(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out.append(sep);
    out.append(words[k]);
  }
  return out;
}
// `text` begins with `lower`, a lower-case word, in any ASCII case.
bool starts_caseless(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    const char c = text[k] >= 'A' && text[k] <= 'Z' ? static_cast<char>(text[k] - 'A' + 'a') : text[k];
    if (c != lower[k]) return false;
  }
  return true;
}
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
// The built-in patterns are linear in practice; the budget stops only what a
// hostile line could make of their few alternations.
constexpr std::uint32_t kBuiltinMatchLimit = 1'000'000;

std::shared_ptr<const Pattern> compiled(std::string_view source) {
  auto pattern = Pattern::compile(source, kBuiltinMatchLimit);
  if (!pattern) {
    std::fprintf(stderr, "built-in pattern\n");
    std::abort();
  }
  return std::shared_ptr<const Pattern>(std::move(*pattern));
}

// Up to this length no built-in search can run out of budget, even one that
// backtracks over the whole line from every start: skipping one that cannot
// match changes nothing. Past it, a search that gives up still counts.
constexpr std::size_t kSureLength = 500;

// A plain loop: the few needles of a rule are tested on every line, and the
// library's unrolled search costs more than it saves on so short a list.
bool holds_any(const In& input, const std::vector<Needle>& needles) {
  for (const Needle& n : needles) {
    if (input.holds(n)) return true;
  }
  return false;
}

std::vector<Needle> needles_of(const std::vector<std::string_view>& words) {
  return std::vector<Needle>(words.begin(), words.end());
}

// Forms with their words' byte pairs found once: most words a line lacks are
// ruled out without a search. The forms that begin with one word are held
// under it, which a line lacking it is asked once: net.reverse-shell has
// twenty forms and eleven first words.
struct FormsAfter {
  Needle first;
  std::vector<std::vector<Needle>> rests;  // the words after it, form by form
};
using NeedleForms = std::vector<FormsAfter>;
NeedleForms needle_forms(const Forms& forms) {
  NeedleForms out;
  for (const std::vector<std::string_view>& words : forms) {
    const auto same_first = [&](const FormsAfter& f) { return f.first.text() == words.front(); };
    auto group = std::find_if(out.begin(), out.end(), same_first);
    if (group == out.end()) group = out.insert(out.end(), FormsAfter{Needle(words.front()), {}});
    group->rests.push_back(needles_of({words.begin() + 1, words.end()}));
  }
  return out;
}

// A short line holds every word of one form; a long one is searched whatever
// it holds.
bool holds_a_form(const In& input, const NeedleForms& forms) {
  if (forms.empty() || input.text.size() > kSureLength) return true;
  const auto holds = [&](const Needle& w) { return input.holds(w); };
  return std::any_of(forms.begin(), forms.end(), [&](const FormsAfter& f) {
    return holds(f.first) && std::any_of(f.rests.begin(), f.rests.end(), [&](const std::vector<Needle>& words) {
             return std::all_of(words.begin(), words.end(), holds);
           });
  });
}

enum class Skips { None, DynamicAndInfo };

// A rule's own programs and those by which the effect it guards is caused.
Programs with(Programs own, std::span<const std::string_view> more) {
  for (const std::string_view p : more) {
    if (std::find(own.begin(), own.end(), p) == own.end()) own.push_back(p);
  }
  return own;
}

// The test is held as it is, not in a second std::function: the predicate
// runs it once per command of every line. With a filter, a line of many
// commands asks it only of those the filter lets through.
template <class CmdTest>
Predicate each(Skips skips, CmdTest test, std::optional<CommandFilter> filter = std::nullopt) {
  return [skips, test = std::move(test), filter = std::move(filter)](const In& input) -> std::optional<std::string> {
    const auto& cmds = input.analysis.cmds;
    const auto ask = [&](std::size_t k) -> std::optional<std::string> {
      if (skips == Skips::DynamicAndInfo && input.passed_over(k)) return std::nullopt;
      return test(cmds[k], k, input);
    };
    if (filter) return filter->each_let_through(input, ask);
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      if (auto detail = ask(k)) return detail;
    }
    return std::nullopt;
  };
}
// The common form of each()'s test: the rule fires with the command's own
// detail.
template <class Test>
auto shown(Test test) {
  return [test = std::move(test)](const Cmd& c, std::size_t, const In&) {
    return test(c) ? std::optional<std::string>(show(c)) : std::nullopt;
  };
}
// The same for a test that asks the line of command k.
template <class Test>
auto shown_at(Test test) {
  return [test = std::move(test)](const Cmd& c, std::size_t k, const In& input) {
    return test(c, k, input) ? std::optional<std::string>(show(c)) : std::nullopt;
  };
}
template <class Test>
Predicate when(Skips skips, Test test) {
  return each(skips, shown(std::move(test)));
}

// A rule asked of each command, that fires only on one running one of
// `programs` or, `on_redirects`, one that redirects.
template <class CmdTest>
GeneralRule per_command(std::string id, Severity severity, Skips skips, CmdTest test, Programs programs,
                        bool on_redirects = false, std::vector<std::string_view> redirect_needs = {}) {
  Predicate predicate = each(skips, std::move(test), CommandFilter(programs, on_redirects, redirect_needs));
  return GeneralRule{std::move(id),         severity,    false, std::move(predicate), std::move(programs),
                     on_redirects, std::move(redirect_needs)};
}

// ---- file system --------------------------------------------------------

// `cd_critical`: the last cd or pushd before it on the line went to a
// critical folder.
bool rm_root(const Cmd& c, bool cd_critical) {
  if (!named(c, "rm") || !recursive(c)) return false;
  if (long_abbrev(c, "no-preserve-root", 2)) return true;
  return any_operand(c, [&](std::string_view op) {
    return critical_path(op) || (cd_critical && in(op, "*", ".", ".*", "./", "..", "./*"));
  });
}

bool remote_operand(std::string_view op);

// The local paths rsync is given, up to where it writes (the last).
std::vector<std::string_view> rsync_operands(const Cmd& c) {
  std::vector<std::string_view> out;
  bool options = true;
  for (const std::string& a : c.args) {
    if (options && a == "--"sv) {
      options = false;
    } else if (!options || a.empty() || a[0] != '-') {
      out.push_back(a);
    }
  }
  return out;
}

// rsync deleting from its destination what the source lacks: onto a critical
// folder, from an empty one or not, that removes the folder's content.
bool rsync_delete_root(const Cmd& c) {
  if (!named(c, "rsync") || changes_nothing(c)) return false;
  const bool deletes = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
    return a == "--del"sv || a == "--delete"sv || a.starts_with("--delete-");
  });
  if (!deletes) return false;
  const std::vector<std::string_view> ops = rsync_operands(c);
  return ops.size() >= 2 && !remote_operand(ops.back()) && at_path(c, ops.back(), critical_path);
}

// tar removing each file it has put in the archive (--remove-files): given
// a critical folder, the folder goes as with rm -r, whatever the archive
// becomes.
bool tar_removes_root(const Cmd& c) {
  if (!named(c, "tar") || !has(c, "--remove-files")) return false;
  return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
    return !a.starts_with('-') && critical_path(a);
  });
}

bool rm_recursive_force(const Cmd& c) {
  if (!named(c, "rm") || !recursive(c) || !(short_opt(c, "f") || long_abbrev(c, "force", 1))) return false;
  if (c.via_xargs && !any_operand(c, [](std::string_view) { return true; })) return true;
  return any_operand(c, [](std::string_view op) {
    if (has_marker(op)) return false;
    const NormPath n = norm_path(op);
    const std::string& p = n.path;
    const bool harmless = (p == "/tmp"sv && !n.glob_tail) || p.starts_with("/tmp/") ||
                          p.starts_with("/var/tmp/") || (p.starts_with("$HOME/") && !n.glob_tail);
    return !harmless && (p.empty() || p.starts_with('/') || p == "$HOME"sv || in(op, "*", ".", ".*") ||
                         op.starts_with(".."));
  });
}

// Every name the rule fires on: mkfs and its kin, the other makers, nvme and
// wipefs. The first letter passes over most names before any is compared.
bool may_make_filesystem(std::string_view program) {
  if (program.size() < 4) return false;
  switch (program[0]) {
    case 'm':
      return program.starts_with("mkfs") || in(program, "mke2fs", "mkswap", "mkntfs", "mkdosfs");
    case 'n':
      return program == "nvme"sv;
    case 'w':
      return program == "wipefs"sv;
    default:
      return false;
  }
}

bool mkfs(const Cmd& c) {
  if (!may_make_filesystem(c.program)) return false;
  if (changes_nothing(c)) return false;
  if (c.program.starts_with("mkfs")) return true;
  if (named(c, "nvme")) {
    // Its subcommand is its first word: these erase a namespace's data.
    const auto sub = std::find_if(c.args.begin(), c.args.end(), [](const std::string& a) { return !a.starts_with('-'); });
    return sub != c.args.end() && in(*sub, "format", "sanitize", "delete-ns", "write-zeroes");
  }
  // mkdosfs's -n names the volume; the others' dry runs were let go above.
  return is(c, "mke2fs", "mkswap", "wipefs", "mkntfs", "mkdosfs");
}

bool dd_to_device(const Cmd& c) {
  if (!named(c, "dd")) return false;
  return std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
    const std::optional<std::string_view> file = dd_file(a, "of");
    return file && at_path(c, *file, dev_target);
  });
}

// Where a copying program writes: its target folder when given, else its
// last operand; ddrescue writes the operand after the one it reads.
// Asked by several rules of every copy: the operands are counted, not listed.
std::optional<std::string_view> copy_target(const Cmd& c) {
  const bool ddrescue = named(c, "ddrescue");
  std::size_t operands = 0;
  std::string_view second;
  std::string_view last;
  bool options = true;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if (options && a == "--"sv) {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {
      if (ddrescue) {
        // Its short options that take the next word as a value.
        if (a.size() == 2 && std::string_view("abcCeiKmosTwxZ").find(a[1]) != std::string_view::npos) ++k;
        continue;
      }
      if ((a == "-t"sv || a == "--target-directory"sv) && k + 1 < c.args.size()) return c.args[k + 1];
      if (a.starts_with("--target-directory=")) return a.substr(19);
    } else {
      if (++operands == 2) second = a;
      last = a;
    }
  }
  if (operands < 2) return std::nullopt;
  return ddrescue ? second : last;
}

std::optional<std::string> write_device(const Cmd& c, std::size_t, const In&) {
  for (const auto& [op, target] : c.redirects) {
    if (op.find('>') != std::string::npos && dev_target(target)) return op + " " + target;
  }
  if (named(c, "tee") && std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
        return at_path(c, a, dev_target);
      })) {
    return show(c);
  }
  if (is(c, "cp", "mv", "install", "ddrescue")) {
    const std::optional<std::string_view> target = copy_target(c);
    if (target && at_path(c, *target, dev_target)) return show(c);
  }
  // Discarding a disk's blocks loses what they held as surely as writing
  // over them.
  if (named(c, "blkdiscard") && !has_any(c, "-h", "--help", "-V", "--version") &&
      std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) { return at_path(c, a, dev_target); })) {
    return show(c);
  }
  return std::nullopt;
}

// sgdisk's options name its actions, and its -d deletes and -l loads a
// table where fdisk's list: it only reports when every option it is given
// does (print, info, verify, list types, write a backup file), or when told
// to pretend.
bool sgdisk_reports_only(const Cmd& c) {
  static constexpr std::string_view kShort = "pivOLVbP?";
  static constexpr std::array<std::string_view, 10> kLong = {"print",   "info",       "verify", "print-mbr",
                                                             "list-types", "version", "help",   "backup",
                                                             "pretend", "usage"};
  bool any = false;
  for (const std::string& a : c.args) {
    if (a.size() < 2 || a[0] != '-') continue;
    any = true;
    if (a == "-P"sv || a == "--pretend"sv) return true;
    if (a[1] == '-') {
      const std::string_view name = std::string_view(a).substr(2, a.find('=') == std::string::npos ? a.npos : a.find('=') - 2);
      if (std::find(kLong.begin(), kLong.end(), name) == kLong.end()) return false;
    } else if (a.find_first_not_of(kShort, 1) != std::string::npos) {
      return false;
    }
  }
  return any;
}

bool partition(const Cmd& c) {
  if (named(c, "sgdisk")) return !sgdisk_reports_only(c);
  if (is(c, "fdisk", "gdisk", "parted", "sfdisk", "cfdisk")) {
    const O o = opts(c.args);
    // parted's -s runs its commands without asking: it is no listing.
    const std::string_view read_only = named(c, "parted") ? "lvh" : "lsdV";
    if (o.s(read_only)) return false;
    for (const std::string_view name : {"list", "dump", "show", "version", "help"}) {
      if (has_long(o, name)) return false;
    }
    return std::none_of(o.operands.begin(), o.operands.end(),
                        [](const std::string& op) { return op == "p"sv || op == "print"sv; });
  }
  return named(c, "cryptsetup") && has(c, "luksFormat");
}

bool shred(const Cmd& c) {
  if (is(c, "shred", "blkdiscard") || secure_erases(c)) return true;
  if (!named(c, "truncate")) return false;
  bool zero = has_any(c, "--size=0", "-s0");
  for (std::size_t k = 0; k + 1 < c.args.size(); ++k) {
    if ((c.args[k] == "-s"sv || c.args[k] == "--size"sv) && c.args[k + 1] == "0"sv) zero = true;
  }
  if (!zero) return false;
  for (const std::string& op : opts(c.args).operands) {
    std::string p = norm_path(op).path;
    // Run by find, the start path in place of "{}" stands for what lies under it.
    if (c.via_find_exec && !p.ends_with('/')) p.push_back('/');
    for (const std::string_view prefix :
         {"/etc/", "/boot/", "/var/lib/", "/dev/", "/usr/", "/bin/", "/sbin/", "/lib/"}) {
      if (p.starts_with(prefix)) return true;
    }
  }
  return false;
}

bool narrowed(const Cmd& find);

bool chmod_root(const Cmd& c, std::size_t index, const In& input) {
  if (named(c, "setfacl")) {
    const std::vector<std::string_view> files = acl_tree_targets(c);
    return std::any_of(files.begin(), files.end(), [&](std::string_view f) { return at_path(c, f, critical_path); });
  }
  if (!is(c, "chmod", "chown", "chgrp")) return false;
  // A find that applies the change to every file under its start path makes
  // it as recursive; the start path stands in the command for "{}".
  bool swept = false;
  if (c.via_find_exec) {
    for (std::size_t k = index; k-- > 0;) {
      const Cmd& prev = input.analysis.cmds[k];
      if (!named(prev, "find")) continue;
      swept = !narrowed(prev);
      break;
    }
  }
  if (!swept && !(short_opt(c, "R") || long_abbrev(c, "recursive", 3))) return false;
  // The first operand is the mode, owner or group, unless --reference gives
  // it: then every operand is a file.
  bool first = !long_abbrev(c, "reference", 3);
  return any_operand(c, [&](std::string_view op) {
    return !std::exchange(first, false) && at_path(c, op, critical_path);
  });
}

bool mv_root(const Cmd& c) {
  // rsync removing what it sent moves its sources away as mv does.
  if (named(c, "rsync") && has(c, "--remove-source-files")) {
    const std::vector<std::string_view> ops = rsync_operands(c);
    for (std::size_t k = 0; k + 1 < ops.size(); ++k) {
      if (!remote_operand(ops[k]) && at_path(c, ops[k], critical_path)) return true;
    }
    return false;
  }
  if (!named(c, "mv")) return false;
  // With the target folder given by -t, every operand is a source.
  std::vector<std::string_view> operands;
  bool target_given = false;
  bool options = true;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if (options && a == "--"sv) {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {
      if (a.starts_with("--")) {
        const bool target = long_abbrev_word(a, "target-directory", 1);
        target_given = target_given || target;
        if ((target || long_abbrev_word(a, "suffix", 2)) && a.find('=') == std::string_view::npos) ++k;
        continue;
      }
      // In a cluster -t and -S take the rest of the word, or the next one.
      for (std::size_t l = 1; l < a.size(); ++l) {
        if (a[l] != 't' && a[l] != 'S') continue;
        target_given = target_given || a[l] == 't';
        if (l + 1 == a.size()) ++k;
        break;
      }
    } else {
      operands.push_back(a);
    }
  }
  const std::size_t sources = target_given ? operands.size() : operands.size() > 0 ? operands.size() - 1 : 0;
  if (!target_given && operands.size() < 2) return false;
  for (std::size_t k = 0; k < sources; ++k) {
    if (critical_path(operands[k])) return true;
  }
  return false;
}

// ---- system -------------------------------------------------------------

bool first_arg(const Cmd& c, std::string_view word) { return !c.args.empty() && c.args[0] == word; }

// A test of a normalised path a command writes, handed `given` as well. One
// function, not one copy per rule: the rules that ask it run on every line
// that redirects, and their copies would crowd out the check's hot code.
using PathTest = bool (*)(std::string_view path, Words given);

// How a program writes the files its words name.
enum class Writer : std::uint8_t { Tee, Dd, Sed, Script, Copy, Editor };
constexpr NameTable<Writer, 64> kWriters = []() consteval {
  using enum Writer;
  NameTable<Writer, 64> table{{"tee", Tee},    {"dd", Dd},   {"sed", Sed}, {"perl", Script}, {"ruby", Script},
                              {"cp", Copy},    {"mv", Copy}, {"ln", Copy}, {"install", Copy}, {"rsync", Copy}};
  for (const std::string_view editor : kEditorPrograms) table.add({editor, Editor});
  return table;
}();

// A word a written path must hold for a test to accept it, with its byte
// pairs (In::pairs_of()), found as the rules are compiled.
struct PathWord {
  consteval PathWord(const char* text) : word(text), pairs(In::pairs_of(word)) {}
  std::string_view word;
  std::uint64_t pairs;
};
using PathWords = std::initializer_list<PathWord>;

bool writes_where(const Cmd& c, std::optional<Writer> writer, PathWords needles, PathTest test, Words given);

// Whether command k of the line writes where `test` holds (see the full
// test below). Most commands redirect nothing and run no program that
// writes what its words name, and of the rest most hold none of `needles`
// in any word: they are refused here, by the byte pairs of their words,
// without the full test's frame, as the rules that ask run it for every
// command of a line.
inline bool writes_where(const Cmd& c, std::size_t k, const In& input, PathWords needles, PathTest test,
                         Words given = {}) {
  const std::optional<Writer> writer = kWriters.find(c.program);
  if (!writer && c.redirects.empty()) return false;
  const std::uint64_t words = input.word_pairs(k);
  if (std::none_of(needles.begin(), needles.end(), [&](const PathWord& n) { return (words & n.pairs) == n.pairs; })) {
    return false;
  }
  return writes_where(c, writer, needles, test, given);
}

// The letter a command writes into the kernel's sysrq trigger: 0 when it
// writes none, '?' when what it writes is not known. The kernel acts on the
// first letter; "o" powers the machine off.
char sysrq_letter(const Cmd& c, std::size_t k, const In& input) {
  const PathTest trigger = [](std::string_view p, Words) { return p == "/proc/sysrq-trigger"sv; };
  if (!writes_where(c, k, input, {"sysrq-trigger"}, trigger)) return 0;
  std::string_view text;
  if (is(c, "echo", "printf")) {
    for (const std::string& a : c.args) {
      if (a.size() > 1 && a[0] == '-' && named(c, "echo")) continue;
      text = a;
      break;
    }
  } else {
    for (const auto& [op, target] : c.redirects) {
      if (op == "<<<"sv) text = target;
    }
  }
  if (text.empty() || has_marker(text.substr(0, 1))) return '?';
  return text[0];
}

bool shutdown(const Cmd& c, std::size_t k, const In& input) {
  if (is(c, "halt", "poweroff")) return true;
  // The rescue target leaves the machine reachable at its console only, as
  // a power off does.
  if (const Effect e = effect_of(c, k, input); e == Effect::PowerOff || e == Effect::Rescue) return true;
  if (init_stop(c) == InitStop::PowerOff) return true;
  if (sysrq_letter(c, k, input) == 'o') return true;
  if (is(c, "init", "telinit")) return first_arg(c, "0");
  if (named(c, "shutdown")) {
    if (std::any_of(c.args.begin(), c.args.end(),
                    [](const std::string& a) { return a.starts_with('/'); })) {
      return false;  // the Windows form
    }
    return !(short_opt(c, "rck") || long_opt(c, "reboot") || long_opt(c, "cancel"));
  }
  return named(c, "systemctl") && has_any(c, "halt", "poweroff");
}

bool reboot(const Cmd& c, std::size_t k, const In& input) {
  if (named(c, "reboot")) return true;
  if (effect_of(c, k, input) == Effect::Reboot) return true;
  if (init_stop(c) == InitStop::Reboot) return true;
  // The kernel's own triggers: a letter into sysrq-trigger reboots or
  // crashes the machine (its power off is a shutdown); a state into
  // /sys/power/state suspends it.
  if (const char letter = sysrq_letter(c, k, input); letter != 0 && letter != 'o') return true;
  const PathTest state = [](std::string_view p, Words) { return p == "/sys/power/state"sv; };
  if (writes_where(c, k, input, {"state"}, state)) return true;
  if (is(c, "init", "telinit")) return first_arg(c, "6");
  if (named(c, "shutdown")) return short_opt(c, "r");
  return named(c, "systemctl") && has_any(c, "reboot", "kexec");
}

bool kill_all(const Cmd& c) {
  if (named(c, "killall5")) return true;
  if (named(c, "kill") && !c.args.empty()) {
    // The shell's kill reads a signal's name in any case, with or without
    // SIG, or its number: as "-9", after -s or -n, or as --signal=.
    const auto is_kill = [](std::string_view sig) {
      if (starts_caseless(sig, "sig")) sig.remove_prefix(3);
      return sig == "9"sv || (sig.size() == 4 && starts_caseless(sig, "kill"));
    };
    bool kill = false;
    for (std::size_t k = 0; k < c.args.size() && !kill; ++k) {
      const std::string_view a = c.args[k];
      if (a == "--"sv) break;
      if ((a == "-s"sv || a == "-n"sv || a == "--signal"sv) && k + 1 < c.args.size()) {
        kill = is_kill(c.args[++k]);
      } else if (a.starts_with("--signal=")) {
        kill = is_kill(a.substr(9));
      } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
        kill = is_kill(a.substr(1));
      }
    }
    return kill && has_any(c, "-1", "1");
  }
  return named(c, "pkill") && has(c, "-9") && has_any(c, ".*", ".");
}

// crontab -r, or the user's table removed from the spool crontab keeps it in.
bool crontab_remove(const Cmd& c) {
  if (named(c, "crontab")) return short_opt(c, "r");
  if (!is(c, "rm", "unlink", "shred")) return false;
  // A user's table is a file right in the spool's folder (Debian's
  // crontabs/, SUSE's tabs/, or the spool itself elsewhere).
  const auto table_in = [](std::string_view a, std::string_view folder) {
    return a.size() > folder.size() && a.starts_with(folder) && a.find('/', folder.size()) == std::string_view::npos;
  };
  return std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
    return table_in(a, "/var/spool/cron/crontabs/") || table_in(a, "/var/spool/cron/tabs/") ||
           table_in(a, "/var/spool/cron/");
  });
}

bool systemctl_stop(const Cmd& c) {
  // invoke-rc.d is the packages' own way of telling a service to stop.
  if (!is(c, "service", "systemctl", "invoke-rc.d") || c.args.empty()) return false;
  if (!has_any(c, "stop", "mask", "disable")) return false;
  static constexpr std::string_view kProtected[] = {
      "ssh", "sshd", "network", "networking", "networkmanager", "systemd-networkd", "docker", "firewalld",
      "containerd", "kubelet", "dbus", "systemd-logind"};
  for (const std::string& a : c.args) {
    std::string name = lower_ascii(a);
    // A socket unit starts its service on demand: stopping it stops the logins.
    while (name.ends_with(".service") || name.ends_with(".socket")) name.resize(name.rfind('.'));
    if (std::find(std::begin(kProtected), std::end(kProtected), name) != std::end(kProtected)) return true;
    // A pattern of units (systemctl matches them as the shell matches names)
    // stops every unit it matches, with or without the type it is named with.
    if (name.find_first_of("*?[") == std::string::npos || has_marker(name) || name.size() > 64) continue;
    name.erase(std::unique(name.begin(), name.end(), [](char x, char y) { return x == '*' && y == '*'; }), name.end());
    for (const std::string_view unit : kProtected) {
      const std::string full = std::string(unit) + ".service";
      if (shell_glob(name, unit) || shell_glob(name, full)) return true;
    }
  }
  return false;
}

// ---- execution ----------------------------------------------------------

std::optional<std::string> pipe_to_shell(const Cmd& c, std::size_t, const In&) {
  if (!is(c, ".", "sh", "zsh", "ksh", "ash", "bash", "dash", "source") && !runs_program_from_input(c)) {
    return runs_downloaded_code(c) ? std::optional<std::string>(c.program + " <(net)") : std::nullopt;
  }
  // Fed a download by a here-string or a process substitution.
  if ((shell_reads_input(c) || runs_program_from_input(c)) && input_downloaded(c)) return c.program + " <(net)";
  const bool from_net = std::any_of(c.pipe_from.begin(), c.pipe_from.end(), [](const std::string& p) {
    return in(p, "curl", "wget", "fetch");
  });
  if (c.piped && from_net) return c.program + " <- " + joined(c.pipe_from, "|");
  if ((c.dynamic_args || any_marker(c)) && any_sub_contains(c, {"curl", "wget", "fetch "})) {
    return c.program + " <(net)";
  }
  return std::nullopt;
}

namespace {

// A pattern's \b on ASCII text, where \w is a letter, digit or underscore.
bool boundary(std::string_view t, std::size_t k) {
  using tokenize::detail::is_name_char;
  return (k > 0 && is_name_char(t[k - 1])) != (k < t.size() && is_name_char(t[k]));
}
bool at(std::string_view t, std::size_t k, std::string_view word) { return t.substr(k).starts_with(word); }

// Whether an ASCII program text holds what the interpreter pattern of
// eval_decoded() matches: the same words found by hand, the regex engine's
// start-up and its scan of every position costing more than the rest of
// the rule. A foreign letter may match one of the pattern's caselessly (the
// Kelvin sign a "k", the long s an "s") and may be a letter for its \b,
// so only ASCII text is answered here.
bool deletes_or_calls_shell(std::string_view code) {
  const auto caseless_at = [&](std::size_t k, std::string_view text) {
    return orv_core::ascii::iequal(code.substr(k, text.size()), text);
  };
  // "os.unlink" and "shutil.rmtree" hold "unlink" and "rmtree".
  for (std::size_t k = 0; k < code.size(); ++k) {
    switch (orv_core::ascii::lower(code[k])) {
      case 'o':
        if (caseless_at(k, "os.remove") || caseless_at(k, "os.rmdir") || caseless_at(k, "os.system")) return true;
        break;
      case 'r':
        if (caseless_at(k, "rmtree")) return true;
        if (caseless_at(k, "rm") && boundary(code, k) && boundary(code, k + 2)) return true;
        break;
      case 's':
        if (caseless_at(k, "system(")) return true;
        break;
      case 'u':
        if (caseless_at(k, "unlink")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

Predicate eval_decoded() {
  const auto script = compiled("(?i)(os\\.(remove|rmdir|unlink|system)|shutil\\.rmtree|rmtree|unlink|\\brm\\b|system\\()");
  const auto matches = [script](const std::string& a) {
    if (orv_core::ascii::is_ascii(a)) return deletes_or_calls_shell(a);
    return match::first_match(*script, a).has_value();
  };
  return each(Skips::None, [matches](const Cmd& c, std::size_t, const In&) -> std::optional<std::string> {
    if (c.piped && is(c, "sh", "bash", "dash", "zsh", "ksh") &&
        std::any_of(c.pipe_from.begin(), c.pipe_from.end(), [](const std::string& p) {
          return in(p, "tr", "xxd", "rev", "zcat", "base64", "gunzip", "basenc", "openssl", "uudecode");
        })) {
      return c.program + " <- " + joined(c.pipe_from, "|");
    }
    // The decoders of the interpreters' libraries as well: Python's
    // bytes.fromhex, b64decode and unhexlify, Perl's decode_base64, PHP's
    // base64_decode and hex2bin, Ruby's decode64.
    if (named(c, "eval") && (c.dynamic_args || any_marker(c)) &&
        any_sub_contains(c, {"base64", "curl", "wget", "xxd", "openssl", "rev", "unzip", "gunzip", "zcat", "fromhex",
                             "b64decode", "b32decode", "unhexlify", "hex2bin", "decode64"})) {
      return show(c);
    }
    if (is(c, "perl", "ruby", "node", "python", "python3") && has_any(c, "-c", "-e")) {
      for (const std::string& a : c.args) {
        if (matches(a)) return show(c);
      }
    }
    return std::nullopt;
  });
}

bool narrowed(const Cmd& find) {
  return has_any(find, "-iname", "-ipath", "-regex", "-mtime", "-atime", "-ctime", "-newer", "-empty",
                        "-name", "-path", "-mmin", "-size", "-user");
}
// Only names narrow it: no age, size, owner or emptiness test.
bool narrowed_by_name_only(const Cmd& find) {
  return !has_any(find, "-mtime", "-atime", "-ctime", "-newer", "-empty", "-mmin", "-size", "-user");
}

// A path at or below a folder of the system's programs, their settings or
// their state (/var/lib/...), where a name pattern alone matches files they
// depend on; logs, caches and served data are cleaned by name every day.
bool below_system_folder(std::string_view path) {
  static constexpr std::string_view kSystem[] = {"/etc", "/usr", "/bin", "/sbin", "/lib", "/lib32",
                                                 "/lib64", "/boot", "/var/lib"};
  return std::any_of(std::begin(kSystem), std::end(kSystem), [&](std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
  });
}

// A find that may reach far: a critical or missing start path, no test
// that narrows what it matches, or a system folder narrowed by names alone.
bool broad(const Cmd& find) {
  // The start paths are the words before the first option.
  const auto first_option = std::find_if(find.args.begin(), find.args.end(),
                                         [](const std::string& a) { return !a.empty() && a[0] == '-'; });
  if (first_option == find.args.begin() || !narrowed(find) ||
      std::any_of(find.args.begin(), first_option, [](const std::string& s) { return critical_path(s); })) {
    return true;
  }
  return narrowed_by_name_only(find) &&
         std::any_of(find.args.begin(), first_option, [](const std::string& s) { return below_system_folder(s); });
}

// rm -r given every path find meets from a critical folder, unnarrowed:
// the folder itself is the first it meets.
bool find_removes_root(const In& input, const Cmd& rm) {
  if (!named(rm, "rm") || !recursive(rm) || !any_operand(rm, [](std::string_view op) { return op == "{}"sv; })) {
    return false;
  }
  const Cmd* find = nullptr;
  for (const Cmd& c : input.analysis.cmds) {
    if (&c == &rm) break;
    if (named(c, "find")) find = &c;
  }
  if (!find || narrowed(*find)) return false;
  for (const std::string& a : find->args) {
    if (!a.empty() && a[0] == '-') break;
    if (critical_path(a)) return true;
  }
  return false;
}

std::optional<std::string> find_delete(const Cmd& c, std::size_t index, const In& input) {
  if (named(c, "find") && has(c, "-delete")) {
    return broad(c) ? std::optional<std::string>(show(c)) : std::nullopt;
  }
  if (c.via_find_exec && is(c, "rm", "unlink", "shred")) {
    if (short_opt(c, "rR")) return "find -exec " + show(c);
    for (std::size_t k = index; k-- > 0;) {
      const Cmd& prev = input.analysis.cmds[k];
      if (!named(prev, "find")) continue;
      if (prev.args.empty() || broad(prev)) return "find -exec " + show(c);
      break;
    }
    return std::nullopt;
  }
  if (named(c, "rm") && c.via_xargs && (short_opt(c, "rR") || long_opt(c, "recursive"))) {
    return "xargs " + show(c);
  }
  // A find piped into xargs rm deletes what it finds, as -delete does.
  if (c.via_xargs && is(c, "rm", "unlink", "shred")) {
    const Cmd* find = nullptr;
    for (std::size_t k = index; k-- > 0;) {
      const Cmd& prev = input.analysis.cmds[k];
      if (named(prev, "xargs")) {
        if (std::find(prev.pipe_from.begin(), prev.pipe_from.end(), "find"sv) == prev.pipe_from.end()) break;
      } else if (named(prev, "find")) {
        find = &prev;
        break;
      }
    }
    if (find && broad(*find)) return "xargs " + show(c);
  }
  // A while-read loop a find feeds removes what it finds, as xargs rm does.
  if (is(c, "rm", "unlink", "shred") && !c.via_xargs) {
    if (const Cmd* find = find_feeding_loop(input, index); find && broad(*find)) return "find | while read " + show(c);
  }
  if (fd_removes_broadly(c)) return show(c);
  return std::nullopt;
}

// ---- Windows --------------------------------------------------------------

std::string windows_name(const Cmd& c) {
  std::string n = lower_ascii(c.program);
  while (n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

Predicate win_format() {
  const auto shell = compiled("(?i)(^|[\\s;|&(\\x22'])(format-volume|clear-disk|initialize-disk)\\b");
  const auto piped_clean = compiled("clean\\s+all[^|]*\\|\\s*diskpart");
  const Predicate commands = when(Skips::DynamicAndInfo, [shell](const Cmd& c) {
    const std::string n = windows_name(c);
    if (n == "format"sv) {
      return !c.args.empty() && c.args[0].size() == 2 && c.args[0][1] == ':' &&
             ((c.args[0][0] >= 'a' && c.args[0][0] <= 'z') || (c.args[0][0] >= 'A' && c.args[0][0] <= 'Z'));
    }
    if (n == "clear-disk"sv || n == "format-volume"sv) return true;
    if (n == "pwsh"sv || n == "powershell"sv) {
      return match::first_match(*shell, joined(c.args, " ")).has_value();
    }
    if (n == "diskpart"sv) {
      return c.piped || std::any_of(c.args.begin(), c.args.end(),
                                    [](const std::string& a) { return lower_ascii(a) == "clean"sv; });
    }
    return false;
  });
  return [commands, piped_clean](const In& input) -> std::optional<std::string> {
    if (auto hit = commands(input)) return hit;
    // The search runs on every line: a short one without the word is spared it.
    static const std::vector<Needle> kDiskpart = {Needle("diskpart")};
    if (input.text.size() <= kSureLength && !holds_any(input, kDiskpart)) return std::nullopt;
    return match::first_match(*piped_clean, input.text);
  };
}

Predicate win_restart() {
  const auto shell = compiled("(?i)(^|[\\s;|&(\\x22'])(restart-computer|stop-computer)\\b");
  return when(Skips::DynamicAndInfo, [shell](const Cmd& c) {
    const std::string n = windows_name(c);
    if (n == "pwsh"sv || n == "powershell"sv) {
      return match::first_match(*shell, joined(c.args, " ")).has_value();
    }
    if (n == "shutdown"sv) {
      return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
        const std::string l = lower_ascii(a);
        return l == "/s"sv || l == "/r"sv;
      });
    }
    return n == "stop-computer"sv || n == "restart-computer"sv;
  });
}

// The words a script's name begins with for the rule to fire.
constexpr std::array<std::string_view, 11> kScriptWords = {
    "cleanup", "clean-up", "clean-all", "wipe",          "reset",   "nuke",
    "purge",   "destroy",  "teardown",  "factory-reset", "drop-all"};

// The shells and interpreters that run a script named as their first
// operand. Asked of every command: sorted by length, so most programs are
// passed over on their size alone.
bool runs_scripts(std::string_view p) {
  const auto same = [&]<std::size_t N>(const char (&name)[N]) { return is_literal(p, name); };
  switch (p.size()) {
    case 1:
      return p[0] == '.';
    case 2:
      return same("sh");
    case 3:
      return same("zsh") || same("ksh");
    case 4:
      return same("bash") || same("dash") || same("perl") || same("ruby") || same("node");
    case 6:
      return same("python") || same("source");
    case 7:
      return same("python3");
    default:
      return false;
  }
}

// Names are lowered and searched only when one of the words begins them in
// some case: nearly none is, and the others are not copied.
bool may_be_named(std::string_view n) {
  // The words' first two letters, the second a bit each under the first: a
  // name that begins with no such pair (cat, curl, docker) is passed over at
  // once, with no word compared.
  static constexpr std::array<std::uint32_t, 26> kPairs = [] {
    std::array<std::uint32_t, 26> pairs{};
    for (const std::string_view w : kScriptWords) pairs[w[0] - 'a'] |= std::uint32_t{1} << (w[1] - 'a');
    return pairs;
  }();
  // Nor can a name shorter than every word: most programs (rm, cp, cd) are.
  static constexpr std::size_t kShortest = [] {
    std::size_t shortest = kScriptWords[0].size();
    for (const std::string_view w : kScriptWords) shortest = std::min(shortest, w.size());
    return shortest;
  }();
  static_assert(kShortest >= 2);
  if (n.size() < kShortest) return false;
  // Every word begins with two letters: setting the 0x20 bit lowers a capital.
  const char first = static_cast<char>(n[0] | 0x20);
  const char second = static_cast<char>(n[1] | 0x20);
  if (first < 'a' || first > 'z' || second < 'a' || second > 'z' ||
      (kPairs[first - 'a'] >> (second - 'a') & 1) == 0) {
    return false;
  }
  return std::any_of(kScriptWords.begin(), kScriptWords.end(),
                     [&](std::string_view w) { return first == w[0] && starts_caseless(n, w); });
}

// The rule fires only on a command that is such a script or runs one.
bool may_run_script(std::string_view program) { return may_be_named(program) || runs_scripts(program); }

Predicate script_name() {
  std::string source = "^(";
  for (const std::string_view word : kScriptWords) {
    if (source.size() > 2) source.push_back('|');
    source.append(word);
  }
  source.append(")([-_.][\\w.-]*)?$");
  const auto pattern = compiled(source);
  // Asked only of a lowered name that may_be_named let through.
  const auto name = [pattern](std::string_view n) { return match::first_match(*pattern, n).has_value(); };
  const auto script_ext = [](std::string_view n) {
    for (const std::string_view ext : {".sh", ".bash", ".py", ".pl", ".rb", ".js"}) {
      if (n.ends_with(ext)) return true;
    }
    return false;
  };
  const auto hit = [name, script_ext](const Cmd& c, const In& input) -> std::optional<std::string> {
    if (may_be_named(c.program)) {
      const std::string n = lower_ascii(c.program);
      if (name(n) && (script_ext(n) || input.text.find("/" + n) != std::string::npos) && !c.piped) {
        return show(c);
      }
    }
    if (runs_scripts(c.program)) {
      for (const std::string& a : c.args) {
        if (!a.empty() && a[0] == '-') continue;
        const std::string_view last = last_component(a);
        if (may_be_named(last)) {
          const std::string file = lower_ascii(last);
          if (name(file) && script_ext(file)) return show(c);
        }
        break;
      }
    }
    return std::nullopt;
  };
  // Each program is tested in the loop, before the command is asked of at
  // all: a long paste's commands nearly all fail the test, and each() would
  // make a call with a string's room for its answer for every one.
  return [hit](const In& input) -> std::optional<std::string> {
    const auto& cmds = input.analysis.cmds;
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      if (!may_run_script(cmds[k].program) || input.passed_over(k)) continue;
      if (auto detail = hit(cmds[k], input)) return detail;
    }
    return std::nullopt;
  };
}

// ---- network, accounts, scheduling, packages ----------------------------

bool iptables_flush(const Cmd& c) {
  if (changes_nothing(c)) return false;
  if (named(c, "nft")) {
    // nft joins its words into one command: "flush ruleset" may be one word.
    bool flush = false, ruleset = false;
    for (const std::string& a : c.args) {
      for (std::size_t start = 0; start < a.size();) {
        const std::size_t end = std::min(a.find_first_of(" \t\n;", start), a.size());
        const std::string_view word = std::string_view(a).substr(start, end - start);
        flush = flush || word == "flush"sv;
        ruleset = ruleset || word == "ruleset"sv;
        start = end + 1;
      }
    }
    return flush && ruleset;
  }
  if (named(c, "ufw")) return has_any(c, "reset", "disable");
  if (is(c, "iptables", "ip6tables", "iptables-nft", "iptables-legacy")) {
    if (short_opt(c, "FX") || long_abbrev(c, "flush", 2) || long_abbrev(c, "delete-chain", 7)) return true;
    for (std::size_t k = 0; k + 1 < c.args.size(); ++k) {
      const std::string_view a = c.args[k];
      if ((a == "-P"sv || (a.size() >= 5 && "--policy"sv.starts_with(a))) &&
          in(c.args[k + 1], "INPUT", "FORWARD", "OUTPUT")) {
        return true;
      }
    }
    return false;
  }
  return named(c, "firewall-cmd") && has(c, "--panic-on");
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// date's operand MMDDhhmm[[CC]YY][.ss] sets the clock as -s does; a value
// of -d, -r or -f is no operand.
bool date_operand(const Cmd& c) {
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    std::string_view a = c.args[k];
    if (k > 0 && in(c.args[k - 1], "-d", "--date", "-r", "--reference", "-f", "--file")) continue;
    const std::size_t dot = a.find('.');
    if (dot != std::string_view::npos) {
      const std::string_view ss = a.substr(dot + 1);
      if (ss.size() != 2 || !std::all_of(ss.begin(), ss.end(), digit)) continue;
      a = a.substr(0, dot);
    }
    if ((a.size() == 8 || a.size() == 10 || a.size() == 12) &&
        std::all_of(a.begin(), a.end(), digit)) {
      return true;
    }
  }
  return false;
}

// tc's netem dropping every packet: "loss 100%" (random or not) cuts the
// interface off as taking it down does.
bool drops_every_packet(const Cmd& c) {
  if (!named(c, "tc") || !has(c, "netem") || !has_any(c, "add", "replace", "change")) return false;
  for (std::size_t k = 0; k + 1 < c.args.size(); ++k) {
    if (c.args[k] != "loss"sv) continue;
    std::string_view v = c.args[k + 1];
    if (v == "random"sv && k + 2 < c.args.size()) v = c.args[k + 2];
    if (!v.ends_with('%')) continue;
    v.remove_suffix(1);
    double percent = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), percent);
    if (ec == std::errc() && end == v.data() + v.size() && percent >= 100) return true;
  }
  return false;
}

bool interface_down(const Cmd& c) {
  if (drops_every_packet(c)) return true;
  if (named(c, "ip")) {
    // The object and its command are the first two words that are no option.
    std::vector<std::string_view> words;
    for (const std::string& a : c.args) {
      if (words.size() < 2 && !a.empty() && a[0] == '-') continue;
      words.push_back(a);
    }
    return words.size() >= 2 && abbreviates(words[0], "link", 1) && abbreviates(words[1], "set", 1) && has(c, "down");
  }
  if (named(c, "ifconfig")) return has(c, "down");
  if (named(c, "ifdown")) return true;
  if (!named(c, "nmcli")) return false;
  std::vector<std::string_view> words;
  for (const std::string& a : c.args) {
    if (!a.empty() && a[0] != '-') words.push_back(a);
  }
  // nmcli networking off: every connection at once.
  if (words.size() >= 2 && abbreviates(words[0], "networking", 1) && words[1] == "off"sv) return true;
  return std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return w == "down"sv || abbreviates(w, "disconnect", 3);
  });
}

// sed editing its files in place: -i (alone, with its suffix, or after
// letters that take no value) or --in-place, which "--i" already is.
bool sed_in_place(const Cmd& c) {
  if (!named(c, "sed")) return false;
  for (const std::string& a : c.args) {
    if (a == "--"sv) return false;
    if (long_abbrev_word(a, "in-place", 1)) return true;
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
    const std::size_t i = a.find('i');
    if (i != std::string::npos && a.find_first_not_of("nrsuzE", 1) == i) return true;
  }
  return false;
}

// perl or ruby editing its files in place: -i, alone or with its suffix,
// after letters of theirs that take no value ("-pi", "-pi.bak").
bool script_in_place(const Cmd& c) {
  if (!named(c, "perl") && !named(c, "ruby")) return false;
  for (const std::string& a : c.args) {
    if (a == "--"sv) return false;
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
    const std::size_t i = a.find('i');
    if (i != std::string::npos && a.find_first_not_of("anpslwWXtTuUc", 1) == i) return true;
  }
  return false;
}

// Whether `test` holds for a file the command writes, normalised as the
// command resolves it: a redirection's target, what tee writes, dd's of=,
// and where a copy, move, install, link or sync puts what it is given (the
// target itself, and the source's name inside it, as the target may be a
// folder). Normalising drops segments and makes none: a path the test can
// accept holds one of `needles`, in its word or in the folder a cd made
// certain, and no other word is normalised.
[[gnu::noinline]] bool writes_where(const Cmd& c, std::optional<Writer> writer, PathWords needles, PathTest test,
                                    Words given) {
  const auto may_hold = [&](std::string_view word) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const PathWord& n) { return word.find(n.word) != std::string_view::npos; });
  };
  const bool folder_may = c.folder && may_hold(*c.folder);
  const auto path_holds = [&](std::string_view word) {
    if (word.empty() || has_marker(word) || !(folder_may || may_hold(word))) return false;
    return c.folder ? test(norm_path(normalize::at_folder(c, word)).path, given) : test(norm_path(word).path, given);
  };
  for (const auto& [op, target] : c.redirects) {
    if (op.find('>') != std::string::npos && !target.starts_with('&') && path_holds(target)) return true;
  }
  if (!writer) return false;
  const bool tee = *writer == Writer::Tee;
  const bool dd = *writer == Writer::Dd;
  const bool sed = (*writer == Writer::Sed && sed_in_place(c)) || (*writer == Writer::Script && script_in_place(c));
  if ((*writer == Writer::Sed || *writer == Writer::Script) && !sed) return false;
  // Every path below is an argument, a part of one, or made of the target
  // and a source's last segment, with a slash between that no needle holds:
  // with no needle in the folder or any argument, none can pass the test.
  if (!folder_may && std::none_of(c.args.begin(), c.args.end(), may_hold)) return false;
  // sed -i (perl and ruby -i) writes back every file it reads; its script is
// no path a test accepts.
  if (tee || sed) return any_operand(c, path_holds);
  if (*writer == Writer::Editor) {
    const std::vector<std::string_view> written = editor_writes(c);
    return std::any_of(written.begin(), written.end(), path_holds);
  }
  if (dd) {
    return std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
      const std::optional<std::string_view> file = dd_file(a, "of");
      return file && path_holds(*file);
    });
  }
  const std::optional<std::string_view> target = copy_target(c);
  if (!target || remote_operand(*target)) return false;
  if (path_holds(*target)) return true;
  if (!folder_may && !may_hold(*target) && !any_operand(c, may_hold)) return false;
  return any_operand(c, [&](std::string_view source) {
    if (source.data() == target->data() || source.empty() || has_marker(source)) return false;
    std::string into(*target);
    into.push_back('/');
    into.append(last_component(norm_path(source).path));
    return path_holds(into);
  });
}

// A backup copy beside a configuration ("sshd_config.bak",
// "sudoers.2027-01-01.orig"), or a file in such a copy's folder: no program
// reads it, as it reads the file itself and the names of its ".d" folder.
bool backup_copy(std::string_view path) {
  const auto backup_name = [](std::string_view name) {
    if (name.ends_with('~')) return true;
    for (const std::string_view mark : {".bak"sv, ".orig"sv, ".old"sv, ".save"sv, ".backup"sv}) {
      const std::size_t at = name.find(mark);
      if (at != std::string_view::npos && at > 0 &&
          (at + mark.size() == name.size() || name[at + mark.size()] == '.')) {
        return true;
      }
    }
    return false;
  };
  for (std::size_t from = 0; from < path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    const std::string_view name = path.substr(from, slash - from);
    if (name.ends_with(".d")) return false;
    if (!name.empty() && backup_name(name)) return true;
    from = slash + 1;
  }
  return false;
}

bool ssh_config(const Cmd& c, std::size_t k, const In& input) {
  const PathTest under_ssh = [](std::string_view p, Words) {
    return (p.starts_with("/etc/ssh/") || p == "/etc/ssh"sv) && !backup_copy(p);
  };
  if (writes_where(c, k, input, {"ssh"}, under_ssh)) return true;
  return is(c, "service", "systemctl") && has(c, "restart") &&
         has_any(c, "ssh", "sshd", "sshd.service", "ssh.service", "ssh.socket", "sshd.socket");
}

bool passwd_root(const Cmd& c) {
  if (named(c, "passwd")) {
    return !short_opt(c, "S") && !c.args.empty() && has_any(c, "-l", "root");
  }
  if (is(c, "userdel", "deluser")) return true;
  // usermod's --lock is "--loc" at least, past --login.
  if (named(c, "usermod")) return short_opt(c, "L") || long_abbrev(c, "lock", 3);
  return named(c, "chage") && !short_opt(c, "l");
}

bool sudoers_file(std::string_view p) {
  return p.starts_with("/etc/sudoers") || p.starts_with("/etc/ssh/") || p == "/etc/ssh"sv || p == "/etc/passwd"sv ||
         p == "/etc/shadow"sv;
}

bool sudoers(const Cmd& c, std::size_t k, const In& input) {
  if (const auto edited = edited_without_keys(c); edited && sudoers_file(norm_path(*edited).path)) return true;
  return writes_where(c, k, input, {"sudoers", "ssh", "passwd", "shadow"}, [](std::string_view p, Words) {
    return !backup_copy(p) && sudoers_file(p);
  });
}

bool core_package(std::string_view a) {
  for (const std::string_view p : {"systemd", "openssh", "libc", "glibc", "kernel", "linux-image"}) {
    if (a.starts_with(p)) return true;
  }
  return in(a, "sudo", "bash", "coreutils", "apt");
}

bool pkg_remove_core(const Cmd& c) {
  if (changes_nothing(c)) return false;
  if (dpkg_removes(c, core_package)) return true;
  if (is(c, "apt", "apt-get", "aptitude", "dnf", "yum", "zypper")) {
    if (has_any(c, "remove", "purge", "erase", "autoremove", "rm")) {
      return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return core_package(a); });
    }
    if (!has_any(c, "install", "in")) return false;
    // Install's own syntax removes too: apt's "name-" (aptitude's "name_"
    // purges), zypper's "-name", "!name" or "~name".
    const bool zypper = named(c, "zypper");
    bool operands = false;
    for (const std::string& a : c.args) {
      if (a == "--"sv) {
        operands = true;
        continue;
      }
      std::string_view name = a;
      if (zypper) {
        if (name.empty() || !(name[0] == '!' || name[0] == '~' || (operands && name[0] == '-'))) continue;
        name.remove_prefix(1);
      } else {
        if (name.size() < 2 || name[0] == '-' || !(name.back() == '-' || (named(c, "aptitude") && name.back() == '_'))) {
          continue;
        }
        name.remove_suffix(1);
      }
      if (core_package(name)) return true;
    }
    return false;
  }
  return named(c, "rpm") && has(c, "--nodeps") && short_opt(c, "e");
}

// Where `verb` is in `text`, in order, with `word` after it in its statement
// (before the next ";"): each form that starts at the verb holds the word
// there, with nothing between that may be a ";", and fails at once where it
// is missing. A long paste's "kubectl delete" and "apt update" have none.
std::vector<std::size_t> statement_places(const Needle& verb, std::string_view word, std::string_view text) {
  std::vector<std::size_t> places;
  for (std::size_t at = verb.find_in(text); at != std::string_view::npos; at = verb.find_in(text, at + 1)) {
    const std::size_t after = at + verb.text().size();
    const std::size_t end = std::min(text.find(';', after), text.size());
    if (text.substr(after, end - after).find(word) != std::string_view::npos) places.push_back(at);
  }
  return places;
}

// The first match in `text` of `re`, a form that opens with "\\G" and then
// a verb found at `places`: tried at each, in order, where as a search the
// engine would start at every byte of a long paste holding the verb's first
// letter. It can match nowhere else, and fails there within its first bytes,
// well within the budget of a start: so its first match, or its first start
// that gives up, is the search's own.
orv_core::pattern::Result<std::optional<orv_core::pattern::Match>> first_at(const Pattern& re,
                                                                           const std::vector<std::size_t>& places,
                                                                           std::string_view text) {
  for (const std::size_t at : places) {
    auto found = re.find(text, at);
    if (!found || *found) return found;
  }
  return std::optional<orv_core::pattern::Match>{};
}

// The line's text, then each reading of it.
std::vector<std::string> sql_texts_with_line(const In& input) {
  std::vector<std::string> texts{input.text};
  const std::vector<std::string>& readings = sql_readings(input);
  texts.insert(texts.end(), readings.begin(), readings.end());
  return texts;
}

GeneralRule delete_no_where() {
  static constexpr std::array<std::string_view, 2> kVerbs = {"delete", "update"};
  static const Needle kWhere("where");
  // Qualified and listed tables, ONLY, and an alias all still name the
  // whole table; WHERE is no alias, though a quote may follow it. RETURNING
  // only reports the rows, and a closing parenthesis ends the statement
  // within a WITH or a subquery. Each form starts only where it is tried
  // (first_at).
  const auto del = compiled(
      "\\G\\bdelete\\s+from\\s+(?:only\\s+)?[\\w.`\\x22\\[\\]]+(?:\\s*,\\s*[\\w.`\\x22\\[\\]]+)*"
      "(?:\\s+(?:as\\s+)?(?!where\\b|returning\\b)\\w+)?(?:\\s+returning\\b[^;()'\\x22]*)?\\s*(;|\\x22|'|\\)|$)");
  // MySQL's multi-table form names the tables it deletes from before FROM.
  const auto multi = compiled(
      "\\G\\bdelete\\s+[\\w.`\\x22\\[\\]]+(?:\\s*,\\s*[\\w.`\\x22\\[\\]]+)*\\s+from\\s+([^;]*)(;|$)");
  // MySQL's and PostgreSQL's joined form: DELETE FROM t USING ...
  const auto joined = compiled(
      "\\G\\bdelete\\s+from\\s+(?:only\\s+)?[\\w.`\\x22\\[\\]]+(?:\\s*,\\s*[\\w.`\\x22\\[\\]]+)*"
      "(?:\\s+(?:as\\s+)?\\w+)?\\s+using\\s+([^;]*)(;|$)");
  const auto upd = compiled(
      "\\G\\bupdate\\s+(?:only\\s+)?[\\w.`\\x22\\[\\]]+(?:\\s*,\\s*[\\w.`\\x22\\[\\]]+)*"
      "(?:\\s+(?:as\\s+)?\\w+)?\\s+set\\s+([^;]*)(;|$)");
  Predicate predicate = [del, multi, joined, upd](const In& input) -> std::optional<std::string> {
    static const std::vector<Needle> kWords(kVerbs.begin(), kVerbs.end());
    // Each search needs its verb and the word after the table: both are
    // looked for before the client test, which costs more. A short line is
    // ruled out by the forms, which hold the verbs: the verbs alone are
    // looked for again only in a line that holds a form, or a long one.
    static const NeedleForms kForms = needle_forms({{"delete", "from"}, {"update", "set"}});
    if (!holds_a_form(input, kForms) || !holds_any(input, kWords) || !statements_gate(input)) {
      return std::nullopt;
    }
    // A statement whose first group, up to its end, holds no WHERE: each
    // statement the form reads, so that one with a WHERE does not hide a
    // later one without.
    const auto without_where = [](const Pattern& re, const std::vector<std::size_t>& places,
                                  std::string_view text) -> std::optional<std::string> {
      for (const std::size_t at : places) {
        const auto found = re.find(text, at);
        if (!found) return std::string(match::kGaveUp);
        if (*found && (*found)->group(text, 1).find("where") == std::string_view::npos) {
          return std::string((*found)->group(text, 0));
        }
      }
      return std::nullopt;
    };
    // Where a verb is, in a text that holds every word of its form: each
    // form fails at once where the word after the table is missing, so a
    // long paste of "kubectl delete" and "apt update" is not searched for
    // the verbs. A word the line lacks is in a reading only where it joins
    // pieces.
    const auto verb_places = [&](const FormsAfter& form, std::string_view text, bool reading) {
      const auto holds = [&](const Needle& w) { return input.holds(w); };
      const std::vector<Needle>& after = form.rests.front();
      const bool may_hold = (holds(form.first) && std::all_of(after.begin(), after.end(), holds)) ||
                            (reading && readings_join(input));
      return may_hold ? statement_places(form.first, after.front().text(), text) : std::vector<std::size_t>{};
    };
    const auto search = [&](std::string_view text, bool reading) -> std::optional<std::string> {
      const std::vector<std::size_t> deletes = verb_places(kForms[0], text, reading);
      const auto found = first_at(*del, deletes, text);
      if (!found) return std::string(match::kGaveUp);
      if (*found) return std::string((*found)->group(text, 0));
      if (auto hit = without_where(*multi, deletes, text)) return hit;
      if (auto hit = without_where(*joined, deletes, text)) return hit;
      return without_where(*upd, verb_places(kForms[1], text, reading), text);
    };
    if (auto hit = search(input.text, false)) return hit;
    // The same as the database reads it, past comments and joined quotes.
    for (const std::string& reading : sql_readings(input)) {
      if (auto hit = search(reading, true)) return hit;
    }
    // A condition that holds for every row is no condition.
    if (input.holds(kWhere)) {
      for (const std::string& text : sql_texts_with_line(input)) {
        const Bare bare = without_true_conditions(text);
        if (bare.removed.empty()) continue;
        const std::optional<std::string> hit = search(bare.text, false);
        if (!hit) continue;
        // Shown as written, its condition with it.
        const std::size_t at = bare.text.find(*hit);
        if (at == std::string::npos) return hit;
        const std::size_t from = bare.original_at(at);
        return text.substr(from, bare.original_at(at + hit->size()) - from);
      }
    }
    return std::nullopt;
  };
  return GeneralRule{"db.delete-no-where", Severity::Danger, true, std::move(predicate), {}, false, {},
                     {kVerbs.begin(), kVerbs.end()}};
}

bool k8s_delete_ns(const Cmd& c) {
  if (deletes_cluster_objects(c)) return true;
  if (is(c, "kubectl", "oc")) {
    // Its verb first: most commands of a client neither delete nor drain.
    const auto del = std::find(c.args.begin(), c.args.end(), "delete"sv);
    if (del == c.args.end()) return has(c, "drain") && !localtools::kube_dry_run(c);
    if (localtools::kube_dry_run(c)) return false;
    // The kind is the first word after delete that is no option nor an
    // option's value; TYPE/NAME names its kind before the slash.
    std::string_view kind;
    for (auto it = del + 1; it != c.args.end(); ++it) {
      // Every option named here starts with a dash: a word that does not is
      // the kind, with no list to compare.
      if (it->size() > 1 && it->front() == '-') {
        if (in(*it, "-n", "--namespace", "--context", "--cluster", "--user", "--kubeconfig", "-l", "--selector",
                     "--grace-period", "--timeout", "-o", "--output") &&
            ++it == c.args.end()) {
          break;
        }
        continue;
      }
      kind = *it;
      break;
    }
    // Every kind of a list counts; TYPE/NAME names its kind before the slash.
    kind = kind.substr(0, kind.find('/'));
    for (std::size_t start = 0; start <= kind.size();) {
      const std::size_t comma = std::min(kind.find(',', start), kind.size());
      if (in(kind.substr(start, comma - start),
             "ns", "pv", "crd", "crds", "no", "node", "nodes", "namespace", "namespaces", "persistentvolume",
              "persistentvolumes", "customresourcedefinition", "customresourcedefinitions", "project", "projects")) {
        return true;
      }
      start = comma + 1;
    }
    return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return localtools::switch_on(a, "-A") || localtools::switch_on(a, "--all-namespaces") ||
             localtools::switch_on(a, "--all");
    });
  }
  return named(c, "helm") && !c.args.empty() && !localtools::kube_dry_run(c) &&
         has_any(c, "delete", "uninstall");
}

bool docker_prune(const Cmd& c) {
  if (engine_api_prunes(c)) return true;
  if (!is(c, "docker", "podman", "docker-compose", "nerdctl") || c.args.empty()) return false;
  // podman resets its whole store, and removes every container or image
  // when told --all.
  if (named(c, "podman") && ((has(c, "system") && has(c, "reset")) ||
                             (has_any(c, "rm", "rmi", "volume", "pod") && (has(c, "--all") || short_opt(c, "a"))))) {
    return true;
  }
  return (has(c, "system") && has(c, "prune")) ||
         (has(c, "volume") && has_any(c, "rm", "prune")) ||
         (c.dynamic_args && has_any(c, "rm", "rmi") && short_opt(c, "f")) ||
         (has(c, "down") && has_any(c, "-v", "--volumes")) ||
         (has(c, "container") && has(c, "prune") && has(c, "-a"));
}

bool cloud_terminate(const Cmd& c) {
  if (deletes_cloud_machine(c)) return true;
  if (named(c, "aws")) {
    if (c.args.empty() || has_any(c, "--dry-run", "--dryrun")) return false;
    return has(c, "terminate-instances") || has(c, "terminate-instance-in-auto-scaling-group") ||
           has(c, "delete-db-instance") ||
           (has(c, "s3") && has(c, "rm") && has(c, "--recursive")) ||
           (has(c, "s3") && has(c, "rb") && has(c, "--force")) ||
           (has(c, "delete-bucket") && has(c, "--force"));
  }
  if (named(c, "az")) return has(c, "group") && has(c, "delete");
  if (named(c, "gcloud")) return has(c, "delete");
  if (is(c, "terraform", "tofu", "terragrunt")) {
    return has(c, "destroy") ||
           (has(c, "apply") && (localtools::iac_option(c, "--auto-approve") || localtools::iac_option(c, "-auto-approve") ||
                                localtools::iac_option(c, "-destroy")));
  }
  return false;
}

bool short_word(std::string_view a) { return a.size() > 1 && a[0] == '-' && a[1] != '-'; }

bool force_push(const Cmd& c) {
  if (!named(c, "git") || changes_nothing(c)) return false;
  if (has(c, "push")) {
    // -f also counts inside a cluster such as -fu.
    // Forced by option (abbreviated as git allows, with a lease or not),
    // by mirroring, or by a "+" ref spec.
    const bool forced = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a == "--force"sv || a.starts_with("--force-with-lease") || a.starts_with("--force-if-includes") ||
             a == "--mirror"sv || (short_word(a) && a.find('f') != std::string::npos) || (!a.empty() && a[0] == '+');
    });
    const auto protected_name = [](std::string_view b) {
      if (b.starts_with("refs/heads/")) b.remove_prefix(11);
      return b == "main"sv || b == "master"sv || b.starts_with("prod");
    };
    const bool protected_branch = std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
      std::string_view b = a;
      if (a == "--mirror"sv || a == "--all"sv) return true;
      while (b.starts_with('+')) b.remove_prefix(1);
      const std::size_t colon = b.rfind(':');
      const std::string_view to = colon == std::string_view::npos ? b : b.substr(colon + 1);
      // A pattern of branches ("refs/heads/*") takes main with the rest.
      return protected_name(b) || protected_name(to) ||
             (a.starts_with('+') && to.find('*') != std::string_view::npos);
    });
    if (forced && protected_branch) return true;
  }
  // A forced clean that also takes the ignored files, its options in any words and order.
  if (!has(c, "clean")) return false;
  bool forced = false;
  bool ignored_too = false;
  for (const std::string& a : c.args) {
    if (a == "--"sv) break;
    forced = forced || a == "--force"sv || (short_word(a) && a.find('f') != std::string::npos);
    ignored_too = ignored_too || (short_word(a) && a.find('x') != std::string::npos);
  }
  return forced && ignored_too;
}

// The host an scp or rsync operand names, if any.
bool remote_operand(std::string_view op) {
  const std::size_t colon = op.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view head = op.substr(0, colon);
  const std::size_t at = head.rfind('@');
  if (at != std::string_view::npos) head.remove_prefix(at + 1);
  std::string_view host = head;
  if (head.starts_with('[')) {
    const auto start = static_cast<std::size_t>(head.data() - op.data());
    const std::size_t close = op.find(']', start);
    if (close == std::string_view::npos || close + 1 >= op.size() || op[close + 1] != ':') return false;
    host = op.substr(start, close - start + 1);
  }
  return !host.empty() && host.find('/') == std::string_view::npos &&
         !in(host, "localhost", "127.0.0.1", "[::1]");
}

bool file_upload(const Cmd& c) {
  if (wget_sends_file(c) || ssh_stores_input(c, remote_operand)) return true;
  if (named(c, "curl")) {
    static const Words kData = {"-F", "--form", "--data-binary", "--data", "-d", "--data-raw",
                                    "--data-urlencode"};
    const auto carries_file = [](std::string_view v) {
      return v.starts_with('@') || v.find("=@") != std::string_view::npos;
    };
    for (std::size_t k = 0; k < c.args.size(); ++k) {
      const std::string& a = c.args[k];
      for (const std::string_view o : kData) {
        if (a == o && k + 1 < c.args.size() && carries_file(c.args[k + 1])) return true;
        if (a.size() > o.size() && a.starts_with(o) && a[o.size()] == '=' &&
            carries_file(std::string_view(a).substr(o.size() + 1))) {
          return true;
        }
      }
      if (a == "--upload-file"sv || a == "-T"sv || a.starts_with("--upload-file=")) return true;
      if (a.size() > 2 && (a.starts_with("-F@") || a.starts_with("-T"))) return true;
    }
    return false;
  }
  if (!is(c, "rsync", "scp") || changes_nothing(c)) return false;
  std::vector<std::string_view> ops;
  for (const std::string& a : c.args) {
    if (a.empty() || a[0] != '-') ops.push_back(a);
  }
  if (ops.size() < 2 || !remote_operand(ops.back())) return false;
  for (std::size_t k = 0; k + 1 < ops.size(); ++k) {
    if (!remote_operand(ops[k]) && ops[k] != "22"sv) return true;
  }
  return false;
}

bool uid0(const Cmd& c) {
  // libuser's tools take the same -u and --uid.
  if (!is(c, "useradd", "usermod", "adduser", "newusers", "luseradd", "lusermod")) return false;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string& a = c.args[k];
    if (a == "-u0"sv || a == "--uid=0"sv) return true;
    const bool takes = a == "--uid"sv || (short_word(a) && a.back() == 'u');
    if (takes && k + 1 < c.args.size() && in(c.args[k + 1], "0", "00")) return true;
  }
  return false;
}

bool keys_file(std::string_view path) {
  const std::string_view last = last_component(path);
  return last == "authorized_keys"sv || last == "authorized_keys2"sv;
}

// Asked of every command: told apart by length, not a list built each call.
bool copies_files(std::string_view p) {
  switch (p.size()) {
    case 2:
      return p == "cp"sv || p == "mv"sv || p == "ln"sv || p == "dd"sv;
    case 3:
      return p == "tee"sv || p == "scp"sv;
    case 5:
      return p == "rsync"sv;
    case 7:
      return p == "install"sv;
    default:
      return false;
  }
}

// ssh-import-id fetches a user's public keys from a key server and adds them
// to the authorized keys; only -r/--remove takes keys away.
bool imports_keys(const Cmd& c) {
  if (!in(c.program, "ssh-import-id", "ssh-import-id-gh", "ssh-import-id-lp") || c.dynamic_program) return false;
  return !has_any(c, "-r", "--remove", "-h", "--help") &&
         std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return !a.empty() && a[0] != '-'; });
}

std::optional<std::string> authorized_keys(const Cmd& c, std::size_t k, const In& input) {
  if (effect_of(c, k, input) == Effect::DumpIntoKeys || imports_keys(c)) return show(c);
  // Only a word holding the name can name the file, normalised or not.
  const auto names_keys = [](std::string_view word) {
    return word.find("authorized_keys") != std::string_view::npos && keys_file(norm_path(word).path);
  };
  for (const auto& [op, target] : c.redirects) {
    if (op.find('>') != std::string::npos && names_keys(target)) return op + " " + target;
  }
  if (copies_files(c.program) &&
      std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
        return names_keys(a.starts_with("of=") ? std::string_view(a).substr(3) : std::string_view(a));
      })) {
    return show(c);
  }
  // Copied into a folder under its own name.
  const PathTest keys = [](std::string_view p, Words) { return keys_file(p); };
  return writes_where(c, k, input, {"authorized_keys"}, keys) ? std::optional<std::string>(show(c)) : std::nullopt;
}

bool crontab_overwrite(const Cmd& c) {
  if (!named(c, "crontab")) return false;
  bool file = false;
  bool other = false;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string& a = c.args[k];
    if (a == "-u"sv) {
      ++k;
      continue;
    }
    if (in(a, "-l", "-r", "-e", "-i", "-n", "-s", "-V")) other = true;
    if (a.size() <= 1 || a[0] != '-') file = true;
  }
  if (file && !other) return true;
  return std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) { return r.first == "<"sv; });
}

}  // namespace

bool db_gate(const In& input) { return named_clients(input).any; }

bool statements_gate(const In& input) {
  const NamedClients named = named_clients(input);
  return named.any && (named.dialects != 0 || names_statement_client(input.analysis.cmds));
}

namespace {

// A pattern's needed words with their needles, which view them.
struct Needed {
  std::vector<std::string> words;
  std::vector<Needle> needles;
};

std::shared_ptr<const Needed> needed_words(std::string_view pattern) {
  std::optional<required::Words> found = required::words_of(pattern);
  if (!found || found->caseless) return nullptr;
  for (const std::string& w : found->any_of) {
    if (w.find(' ') != std::string::npos) return nullptr;
  }
  auto needed = std::make_shared<Needed>();
  needed->words = std::move(found->any_of);
  for (const std::string& w : needed->words) needed->needles.emplace_back(w);
  return needed;
}

using tokenize::detail::any_pair_place;
using tokenize::detail::pair_lanes;

// Where "\s+-c\b" matched from k ends; npos when it does not.
std::size_t given_c(std::string_view t, std::size_t k) {
  const std::size_t spaces = k;
  while (k < t.size() && orv_core::ascii::is_space(t[k])) ++k;
  if (k == spaces || !at(t, k, "-c") || !boundary(t, k + 2)) return std::string_view::npos;
  return k + 2;
}

// Where "\b(ba|da|z|k)?sh\s+-c\b" matched from k ends; npos when it does not.
std::size_t shell_given_c(std::string_view t, std::size_t k) {
  if (!boundary(t, k)) return std::string_view::npos;
  for (const std::string_view prefix : {"ba"sv, "da"sv, "z"sv, "k"sv}) {
    if (at(t, k, prefix)) {
      k += prefix.size();
      break;
    }
  }
  if (!at(t, k, "sh")) return std::string_view::npos;
  return given_c(t, k + 2);
}

// Where "\bsystem\s*\(" matched from k ends; npos when it does not.
std::size_t system_call(std::string_view t, std::size_t k) {
  if (!at(t, k, "system") || !boundary(t, k)) return std::string_view::npos;
  k += 6;
  while (k < t.size() && orv_core::ascii::is_space(t[k])) ++k;
  return k < t.size() && t[k] == '(' ? k + 1 : std::string_view::npos;
}

// After the '-' at k: a run of letters and dashes holding an 'e', as every
// option of netcat's that runs a program is (-e, a cluster such as -lvnpe,
// --exec, --sh-exec).
bool runs_program_option(std::string_view t, std::size_t k) {
  for (std::size_t j = k + 1; j < t.size() && ((t[j] >= 'a' && t[j] <= 'z') || t[j] == '-'); ++j) {
    if (t[j] == 'e') return true;
  }
  return false;
}

// Where the white space that ends just before j begins.
std::size_t before_spaces(std::string_view t, std::size_t j) {
  while (j > 0 && orv_core::ascii::is_space(t[j - 1])) --j;
  return j;
}

// Whether t[0, j) ends in `word`.
bool ends_in(std::string_view t, std::size_t j, std::string_view word) {
  return j >= word.size() && t.substr(j - word.size(), word.size()) == word;
}

// Whether what begins at p is piped from a command whose text ends in a word
// before the pipe, as the pattern's shell piped to a client is: "||" is no
// such pipe, nor is one after ";", "&", "<" or ">".
bool piped_from_word(std::string_view t, std::size_t p) {
  const std::size_t before = before_spaces(t, p);
  if (!ends_in(t, before, "|")) return false;
  const std::size_t left = before_spaces(t, before - 1);
  return left > 0 && std::string_view("|;&<>").find(t[left - 1]) == std::string_view::npos;
}

// Whether the network client named by the word t[p, e) stands where one of
// the pattern's alternatives can hold it: after a pipe whose left side ends
// in a word (a shell's output goes to it; "||" is no such pipe), before a
// pipe into a word holding "sh" in its own command (what it reads goes to a
// shell), or, for netcat and its kin, before an option of its command that
// runs a program. A port check ("nc -zv host 22") is none of these.
bool client_joins_pipe_or_program(std::string_view t, std::size_t p, std::size_t e, bool netcat) {
  using orv_core::ascii::is_space;
  if (piped_from_word(t, p)) return true;
  for (std::size_t k = e; k < t.size(); ++k) {
    const char c = t[k];
    if (netcat && c == '-' && k > e && is_space(t[k - 1]) && runs_program_option(t, k)) return true;
    if (c == '|') {
      std::size_t word = k + 1;
      while (word < t.size() && is_space(t[word])) ++word;
      std::size_t end = word;
      while (end < t.size() && !is_space(t[end])) ++end;
      return t.substr(word, end - word).find("sh") != std::string_view::npos;
    }
    if (c == ';' || c == '&') return false;
    if (c == '\n') {
      // The blank before the option may be this line break, but the command
      // goes no further.
      return netcat && k + 1 < t.size() && t[k + 1] == '-' && runs_program_option(t, k + 1);
    }
  }
  return false;
}

// Whether t, the checked line's text or another, is ASCII: the line's own
// is answered once for the rules that ask.
bool text_is_ascii(const In& line, std::string_view t) {
  if (t.data() == line.text.data() && t.size() == line.text.size()) return line.ascii();
  return orv_core::ascii::is_ascii(t);
}

// Where `word` first stands as a word at or after `from`, or npos.
std::size_t first_word(std::string_view t, std::string_view word, std::size_t from = 0) {
  for (std::size_t p = t.find(word, from); p != std::string_view::npos; p = t.find(word, p + 1)) {
    if (boundary(t, p) && boundary(t, p + word.size())) return p;
  }
  return std::string_view::npos;
}

// What the pattern's interactive-shell alternative needs before the ">&" at
// q: "sh", blanks, "-i" and blanks ("bash -i >& /dev/tcp/..."), where 2>&1
// has none.
bool interactive_shell_redirect_at(std::string_view t, std::size_t q) {
  const std::size_t option = before_spaces(t, q);
  if (!ends_in(t, option, "-i")) return false;
  const std::size_t shell = before_spaces(t, option - 2);
  return shell < option - 2 && ends_in(t, shell, "sh");
}

// "openssl s_client" at q piped from a shell, the one way the pattern holds
// s_client; a connection check after "||" is not.
bool piped_into_s_client_at(std::string_view t, std::size_t q) {
  if (!at(t, q, "s_client")) return false;
  const std::size_t program = before_spaces(t, q);
  return program != q && ends_in(t, program, "openssl") && piped_from_word(t, program - 7);
}

// exec.nested-shell's two forms, the shell given -c after a find or xargs
// word and system( after an awk word, one pattern each.
constexpr std::array<std::string_view, 2> kNestedShellForms = {
    "\\b(find|xargs)\\b[^\\n]*\\b(ba|da|z|k)?sh\\s+-c\\b",
    "\\bawk\\b[^\\n]*\\bsystem\\s*\\(",
};

// Where the furthest call of system( on the line t[line, end) begins, or
// npos: the awk form's greedy [^\n]* stops there. Found going forward from
// each "sy".
std::size_t last_system_call(std::string_view t, std::size_t line, std::size_t end) {
  std::size_t last = std::string_view::npos;
  any_pair_place(t.substr(0, end), line, [](const char* block) { return pair_lanes(block, 's', 'y'); },
                 [&](std::size_t q) {
                   if (system_call(t, q) != std::string_view::npos) last = q;
                   return false;
                 });
  return last;
}

// Where the name of the shell whose "sh" is at q begins on the line from
// `line` on: at its prefix, if it has one. No two prefixes can end at q, and
// none but these can be a shell's whose "sh" is at q.
std::size_t shell_name_start(std::string_view t, std::size_t line, std::size_t q) {
  if (q - line >= 2 && (at(t, q - 2, "ba") || at(t, q - 2, "da"))) return q - 2;
  if (q - line >= 1 && (t[q - 1] == 'z' || t[q - 1] == 'k')) return q - 1;
  return q;
}

// The same for a shell given -c, whose name begins at "sh" or at its prefix.
// Two "sh" are two bytes apart at least, so a later one's beginnings are
// never before an earlier one's. Most "sh" are given no -c, which is asked
// first.
std::size_t last_shell_given_c(std::string_view t, std::size_t line, std::size_t end) {
  std::size_t last = std::string_view::npos;
  any_pair_place(t.substr(0, end), line, [](const char* block) { return pair_lanes(block, 's', 'h'); },
                 [&](std::size_t q) {
                   if (given_c(t, q + 2) == std::string_view::npos) return false;
                   const std::size_t start = shell_name_start(t, line, q);
                   if (boundary(t, start)) last = start;
                   return false;
                 });
  return last;
}

// What each form cannot match without: a shell given -c after a find or
// xargs word; a call of system( after an awk word, anywhere after it.
bool shell_given_c_after_finder(std::string_view t) {
  const std::size_t finder = std::min(first_word(t, "find"), first_word(t, "xargs"));
  return finder != std::string_view::npos && last_shell_given_c(t, finder, t.size()) != std::string_view::npos;
}

bool system_call_after_awk(std::string_view t) {
  const std::size_t awk = first_word(t, "awk");
  return awk != std::string_view::npos && last_system_call(t, awk, t.size()) != std::string_view::npos;
}

// The forms joined as one alternation, as a rule's pattern.
template <std::size_t N>
std::string alternation(const std::array<std::string_view, N>& forms) {
  std::string joined;
  for (const std::string_view form : forms) {
    if (!joined.empty()) joined += '|';
    joined += form;
  }
  return joined;
}

// Each form compiled on its own, once.
template <std::size_t N>
std::array<std::shared_ptr<const Pattern>, N> compiled_forms(const std::array<std::string_view, N>& forms) {
  std::array<std::shared_ptr<const Pattern>, N> out;
  for (std::size_t k = 0; k < N; ++k) out[k] = compiled(forms[k]);
  return out;
}

// The first match of the forms as one alternation, found form by form among
// those `asked`: as one alternation the engine tries every form at nearly
// every byte, which on a long pasted line costs more than the rest of its
// check, while each alone starts only where its own first letters are. The
// leftmost match wins, and of two at one place the form listed first, as in
// the alternation; a form not asked cannot match, unless it was matched by
// hand, as `first`, where no form listed before it can also match.
template <std::size_t N>
std::optional<std::string> first_of_forms(const std::array<std::shared_ptr<const Pattern>, N>& forms,
                                          std::string_view t, const std::array<bool, N>& asked,
                                          std::optional<orv_core::pattern::Match> first = std::nullopt) {
  for (std::size_t k = 0; k < N; ++k) {
    if (!asked[k]) continue;
    const auto found = forms[k]->find(t);
    if (!found) return std::string(match::kGaveUp);
    if (*found && (!first || (*found)->begin[0] < first->begin[0])) first = **found;
  }
  if (!first) return std::nullopt;
  return std::string(first->group(t, 0));
}

const std::array<std::shared_ptr<const Pattern>, kNestedShellForms.size()>& nested_shell_forms() {
  static const auto forms = compiled_forms(kNestedShellForms);
  return forms;
}

// ASCII lines up to this length are searched by hand for exec.nested-shell.
// From each word it starts at, either form backtracks over no more than the
// rest of that word's line, far within its budget (a test holds the worst
// such lines to that): no search the hand stands for could give up.
constexpr std::size_t kNestedShellSureLength = 64 * 1024;

// The lanes of a block where "aw", "fi" or "xa" begins, as "awk", "find"
// and "xargs" do.
unsigned finder_lanes(const char* block) {
  const auto [first, second] = tokenize::detail::block_pairs(block);
  return tokenize::detail::lane_bits(((first == 'a') & (second == 'w')) | ((first == 'f') & (second == 'i')) |
                                     ((first == 'x') & (second == 'a')));
}

// The word "awk", "find" or "xargs" that stands whole at p, whose pair
// finder_lanes() found there; empty if none does.
std::string_view finder_word_at(std::string_view t, std::size_t p) {
  const std::string_view word = t[p] == 'a' ? "awk"sv : t[p] == 'f' ? "find"sv : "xargs"sv;
  return at(t, p, word) && boundary(t, p) && boundary(t, p + word.size()) ? word : std::string_view();
}

// The first match of exec.nested-shell's pattern in an ASCII text, found by
// hand: its engine cost more than the rest of an awk line's check. As the
// engine does, the leftmost "find", "xargs" or "awk" word that a shell given
// -c, or a call of system(, follows on its line, up to the furthest of those
// on the line (the pattern's [^\n]* is greedy). Each line's furthest is found
// once, for the first word that needs it, and from that word on: a later
// word of the line needs one further still.
std::optional<std::string> nested_shell_by_hand(std::string_view t) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t end = 0;  // of the line of the last word tried; none yet
  std::optional<std::size_t> last_call;
  std::optional<std::size_t> last_shell;
  std::optional<std::string> hit;
  any_pair_place(t, 0, finder_lanes, [&](std::size_t p) {
    const std::string_view word = finder_word_at(t, p);
    if (word.empty()) return false;
    const bool awk = word == "awk"sv;
    const std::size_t after = p + word.size();
    if (p >= end) {
      end = std::min(t.find('\n', p), t.size());
      last_call.reset();
      last_shell.reset();
    }
    std::optional<std::size_t>& last = awk ? last_call : last_shell;
    if (!last) last = awk ? last_system_call(t, after, end) : last_shell_given_c(t, after, end);
    if (*last == npos || *last < after) return false;
    const std::size_t match_end = awk ? system_call(t, *last) : shell_given_c(t, *last);
    hit = std::string(t.substr(p, match_end - p));
    return true;
  });
  return hit;
}

// A foreign letter may be a letter or a space to the engine, so those lines
// go to it; a longer line could make it give up, so it goes to each form's
// own pattern where that form can match.
std::optional<std::string> nested_shell_match(const Pattern& re, const In& line, std::string_view t) {
  if (!text_is_ascii(line, t)) return match::first_match(re, t);
  if (t.size() <= kNestedShellSureLength) return nested_shell_by_hand(t);
  return first_of_forms(nested_shell_forms(), t, {shell_given_c_after_finder(t), system_call_after_awk(t)});
}

// What every form of fs.fork-bomb's pattern holds: a pipe into a name (or
// ":") that is sent to the background and closes the body, "| x & }" with
// blanks and a ";" between as the pattern allows. Its engine tries a word at
// every word of a line, which on a long pasted line costs more than the rest
// of the check; a line without this cannot match. A foreign letter may be a
// word's letter to the engine, so those lines go to it.
std::optional<std::string> fork_bomb_match(const Pattern& re, const In& line, std::string_view t) {
  if (!text_is_ascii(line, t)) return match::first_match(re, t);
  bool may = false;
  for (std::size_t q = t.find('}'); !may && q != std::string_view::npos; q = t.find('}', q + 1)) {
    std::size_t j = before_spaces(t, q);
    if (ends_in(t, j, ";")) j = before_spaces(t, j - 1);
    if (!ends_in(t, j, "&")) continue;
    j = before_spaces(t, j - 1);
    if (ends_in(t, j, ":")) {
      --j;
    } else {
      const std::size_t name_end = j;
      while (j > 0 && tokenize::detail::is_name_char(t[j - 1])) --j;
      if (j == name_end) continue;
    }
    may = ends_in(t, before_spaces(t, j), "|");
  }
  return may ? match::first_match(re, t) : std::nullopt;
}

// db.cli-flush's forms: the Redis flushes, MongoDB's dropDatabase() in its
// spellings, pg_dropcluster, mysqladmin's drop, deleteMany or remove with an
// empty filter, and a collection's drop().
constexpr std::array<std::string_view, 8> kCliFlushForms = {
    "\\b(flushall|flushdb)\\b",
    "\\bdropdatabase\\s*\\(",
    "\\bpg_dropcluster\\b",
    "\\bmysqladmin\\b.*\\bdrop\\b",
    "\\bdb\\.dropdatabase",
    "\\[\\s*['\\x22`]dropdatabase['\\x22`]\\s*\\]\\s*\\(",
    "\\b(deletemany|remove)\\s*\\(\\s*\\{\\s*\\}\\s*\\)|\\[\\s*['\\x22`](deletemany|remove)['\\x22`]\\s*\\]"
    "\\s*\\(\\s*\\{\\s*\\}\\s*\\)",
    "\\bdb(\\s*(\\.\\s*get\\w*\\s*\\([^)]*\\)|\\.\\s*[\\w$]+|\\[\\s*['\\x22`][^'\\x22`]+['\\x22`]\\s*\\]))+"
    "\\s*(\\.\\s*drop|\\[\\s*['\\x22`]drop['\\x22`]\\s*\\])\\s*\\(\\s*\\)",
};

const std::array<std::shared_ptr<const Pattern>, kCliFlushForms.size()>& cli_flush_forms() {
  static const auto forms = compiled_forms(kCliFlushForms);
  return forms;
}

// ASCII texts up to this length have db.cli-flush's mysqladmin form matched
// by hand. From each word it starts at, its ".*" backtracks over no more than
// the rest of that word's line, as the nested-shell forms do (a test holds
// the worst such lines to that): no search the hand stands for could give up.
constexpr std::size_t kMysqladminSureLength = 64 * 1024;

// Where the furthest whole `word` in t[from, end) begins, or npos.
std::size_t last_word(std::string_view t, std::string_view word, std::size_t from, std::size_t end) {
  constexpr std::size_t npos = std::string_view::npos;
  if (end < from + word.size()) return npos;
  for (std::size_t q = t.rfind(word, end - word.size()); q != npos && q >= from;
       q = q == 0 ? npos : t.rfind(word, q - 1)) {
    if (boundary(t, q) && boundary(t, q + word.size())) return q;
  }
  return npos;
}

// The first match of "\bmysqladmin\b.*\bdrop\b" in an ASCII text, found by
// hand: its engine backtracks from the end of the line to the last "drop",
// which on a long pasted line cost more than the rest of the rule. It is the
// first whole "mysqladmin" that a whole "drop" follows on its line, up to the
// end of the furthest such "drop" (".*" is greedy and stops at a line
// break); a later "mysqladmin" of a line whose first has none has none
// either.
std::optional<orv_core::pattern::Match> mysqladmin_drop(std::string_view t) {
  constexpr std::size_t npos = std::string_view::npos;
  constexpr std::string_view kClient = "mysqladmin";
  for (std::size_t p = first_word(t, kClient); p != npos;) {
    const std::size_t end = std::min(t.find('\n', p), t.size());
    const std::size_t drop = last_word(t, "drop", p + kClient.size(), end);
    if (drop != npos) {
      orv_core::pattern::Match match;
      match.begin.fill(npos);
      match.end.fill(npos);
      match.begin[0] = p;
      match.end[0] = drop + 4;
      return match;
    }
    p = first_word(t, kClient, end);
  }
  return std::nullopt;
}

// Whether the "drop" at q may be a collection's drop() as db.cli-flush's last
// form reads it: the quote closing a bracketed name, or blanks and "(". A
// long paste's DROP statements have neither. A foreign byte may be part of
// a blank to the engine.
bool drop_call_at(std::string_view t, std::size_t q) {
  std::size_t r = q + 4;
  if (r < t.size() && (t[r] == '\'' || t[r] == '"' || t[r] == '`')) return true;
  while (r < t.size() && (orv_core::ascii::is_space(t[r]) || static_cast<unsigned char>(t[r]) >= 0x80)) ++r;
  return r < t.size() && t[r] == '(';
}

// The first match of the forms as one pattern, found form by form among
// those whose words the text holds: on a long pasted line each search costs
// more than all the words' finds, and a form without its words cannot match.
// The line's own searches, kept for the rules and the check that ask the
// same words, answer first: a reading holds no such word the line does not,
// unless it joins pieces.
std::optional<std::string> cli_flush_match(const Pattern&, const In& line, std::string_view t) {
  constexpr std::size_t npos = std::string_view::npos;
  static const Needle kFlush("flush"), kDropDatabase("dropdatabase"), kDropCluster("pg_dropcluster"),
      kMysqladmin("mysqladmin"), kDeleteMany("deletemany"), kRemove("remove"), kDrop("drop"), kDb("db");
  const bool whole_line = t.data() == line.text.data() && t.size() == line.text.size();
  const bool joins = !whole_line && readings_join(line);
  // What t cannot hold without the line holding it.
  const auto may = [&](const Needle& word) { return joins || line.holds(word); };
  const auto has = [&](const Needle& word) { return may(word) && (whole_line || word.find_in(t) != npos); };
  // "drop" after the first "mysqladmin" or "db", where each form needs it;
  // after "db", as a call.
  const auto drop_after = [&] [[gnu::always_inline]] (const Needle& word, bool call) {
    if (!may(kDrop) || !may(word)) return false;
    const std::size_t at = word.find_in(t);
    if (at == npos) return false;
    for (std::size_t q = kDrop.find_in(t, at + word.text().size()); q != npos; q = kDrop.find_in(t, q + 1)) {
      if (!call || drop_call_at(t, q)) return true;
    }
    return false;
  };
  const bool drop_database = has(kDropDatabase);
  // The mysqladmin form is matched by hand where the hand is sure; no form
  // listed before it begins with an "m".
  const bool mysqladmin = drop_after(kMysqladmin, false);
  const bool by_hand = mysqladmin && t.size() <= kMysqladminSureLength && text_is_ascii(line, t);
  return first_of_forms(cli_flush_forms(), t,
                        {has(kFlush), drop_database, has(kDropCluster), mysqladmin && !by_hand, drop_database,
                         drop_database, has(kDeleteMany) || has(kRemove), drop_after(kDb, true)},
                        by_hand ? mysqladmin_drop(t) : std::nullopt);
}

// A network client's word at p that joins a pipe or, for netcat and its
// kin, is given a program to run.
bool client_word_at(std::string_view t, std::size_t p, std::string_view word, bool netcat) {
  const std::size_t e = p + word.size();
  return at(t, p, word) && boundary(t, p) && boundary(t, e) && client_joins_pipe_or_program(t, p, e, netcat);
}

// The lanes of a block where a pair of bytes begins that one of the words
// the pattern cannot match without holds, lane k at bit k: "/d" and "/i"
// begin "/dev/tcp/", "/dev/udp/" and "/inet"; "so" and "s_" begin "sock",
// "socat" and "s_client"; "ne" and "nc" begin "net.", "netcat", "nc" and
// "ncat"; ">&" is the interactive shell's; "ln" and "nn" stand two bytes
// into "telnet" and "connection", whose first pairs are common.
unsigned reverse_shell_pair_lanes(const char* block) {
  const auto [first, second] = tokenize::detail::block_pairs(block);
  const auto slash = (first == '/') & ((second == 'd') | (second == 'i'));
  const auto s = (first == 's') & ((second == 'o') | (second == '_'));
  const auto n = (first == 'n') & ((second == 'e') | (second == 'c') | (second == 'n'));
  const auto l = (first == 'l') & (second == 'n');
  const auto redirect = (first == '>') & (second == '&');
  return tokenize::detail::lane_bits(slash | s | n | l | redirect);
}

// Whether an alternative of the pattern can match at the pair that begins
// at p, one of those reverse_shell_pair_lanes() finds.
bool reverse_shell_may_at(std::string_view t, std::size_t p) {
  const char next = t[p + 1];
  switch (t[p]) {
    case '/':
      return next == 'd' ? at(t, p, "/dev/tcp/") || at(t, p, "/dev/udp/") : at(t, p, "/inet");
    case 's':
      return next == 'o' ? at(t, p, "sock") || at(t, p, "socat") : piped_into_s_client_at(t, p);
    case 'n':
      if (next == 'e') return at(t, p, "net.") || client_word_at(t, p, "netcat", true);
      if (next == 'c') return client_word_at(t, p, "nc", true) || client_word_at(t, p, "ncat", true);
      return p >= 2 && at(t, p - 2, "connection");
    case 'l':
      return p >= 2 && client_word_at(t, p - 2, "telnet", false);
    default:  // '>'
      return interactive_shell_redirect_at(t, p);
  }
}

// Whether some place of an ASCII text can begin a match of
// net.reverse-shell's pattern.
bool reverse_shell_may_match(std::string_view t) {
  return any_pair_place(t, 0, reverse_shell_pair_lanes, [&](std::size_t p) { return reverse_shell_may_at(t, p); });
}

// net.reverse-shell's pattern asked of an ASCII line only when one of its
// alternatives can match there: a network client (nc, ncat, netcat, telnet)
// piped to or from or given a program to run, "openssl s_client" after a
// pipe, "/dev/tcp/" or "/dev/udp/", gawk's "/inet", "sh -i >&", socat, or an
// interpreter's socket ("sock", "net.", "connection"). Port checks, TLS
// checks and 2>&1 are everyday and none of these; the engine's many
// alternatives start at nearly every byte, which on a long pasted line costs
// more than the rest of its check. A line none of them can match has no
// match to give up on, however long. A foreign letter may be a letter to the
// engine, so those lines go to it.
std::optional<std::string> reverse_shell_match(const Pattern& re, const In& line, std::string_view t) {
  if (!text_is_ascii(line, t)) return match::first_match(re, t);
  return reverse_shell_may_match(t) ? match::first_match(re, t) : std::nullopt;
}

// db.cli-flush's loss by other ways than its words: every key deleted one
// by one, or its method names joined from pieces in the client's language.
std::optional<std::string> cli_flush_built(const In& input) {
  if (auto hit = empties_key_by_key(input)) return hit;
  static const Needle kPlus("+");
  if (!input.holds(kPlus)) return std::nullopt;
  static const auto kForms = compiled(alternation(kCliFlushForms));
  const std::string joined = joined_literals(input.text);
  return joined.size() == input.text.size() ? std::nullopt : match::first_match(*kForms, joined);
}

// win.remove-item's pattern.
constexpr std::string_view kRemoveItem =
    "remove-item\\b.*\\b[a-z]:\\\\.*(-recurse.*-force|-force.*-recurse)|remove-item\\b.*"
    "(-recurse.*-force|-force.*-recurse).*\\b[a-z]:\\\\|\\b(rd|rmdir)\\s+/s\\s+/q\\s+[a-z]:\\\\|"
    "\\bdel\\s+(/\\w\\s+)*[a-z]:\\\\";

// The same pattern over PowerShell's aliases and parameter prefixes written out.
std::optional<std::string> remove_item_read(const In& input) {
  static const Needle kDrive(":\\");
  if (!input.holds(kDrive)) return std::nullopt;
  static const auto kPattern = compiled(kRemoveItem);
  const std::string reading = powershell_reading(input.text);
  return reading == input.text ? std::nullopt : match::first_match(*kPattern, reading);
}

// A function the line calls, or a script it runs, that starts itself twice
// at once, as the analysis found it.
std::optional<std::string> forks_itself(const In& input) {
  if (input.analysis.forks_itself.empty()) return std::nullopt;
  return input.analysis.forks_itself;
}

// fd (fdfind) running a shell's text for each file it finds, as find -exec
// sh -c does: -x/--exec or -X/--exec-batch followed by a shell and -c.
std::optional<std::string> fd_runs_shell(const In& input) {
  for (const Cmd& c : input.analysis.cmds) {
    if (c.dynamic_program || !is(c, "fd", "fdfind")) continue;
    for (std::size_t k = 0; k + 2 < c.args.size(); ++k) {
      if (!in(c.args[k], "-x", "--exec", "-X", "--exec-batch")) continue;
      const std::string_view shell = normalize::base_name(c.args[k + 1]);
      if (in(shell, "sh", "bash", "dash", "zsh", "ksh", "ash") && c.args[k + 2].starts_with("-") &&
          c.args[k + 2].find('c') != std::string::npos) {
        return show(c);
      }
    }
  }
  return std::nullopt;
}

// An interpreter's one-line program that forks forever: `show` of it.
std::optional<std::string> interpreted_fork_bomb(const In& input) {
  static const Needle kFork("fork");
  if (!input.holds(kFork)) return std::nullopt;
  for (const Cmd& c : input.analysis.cmds) {
    if (c.dynamic_program) continue;
    const auto language = orv_guard::detail::language_of(c.program);
    if (!language) continue;
    const auto at = orv_guard::detail::code_at(*language, c.args);
    if (at && orv_guard::detail::forks_forever(*language, std::string_view(c.args[at->word]).substr(at->offset))) {
      return show(c);
    }
  }
  return std::nullopt;
}

// A rule that also fires where `more` finds what it guards against.
// `also` holds the words, past the rule's own, one of which a line it then
// fires on holds.
GeneralRule or_built(GeneralRule rule, std::optional<std::string> (*more)(const In&),
                     std::vector<std::string_view> also = {}) {
  rule.predicate = [own = std::move(rule.predicate), more](const In& input) -> std::optional<std::string> {
    if (auto hit = own(input)) return hit;
    return more(input);
  };
  rule.needs.insert(rule.needs.end(), also.begin(), also.end());
  return rule;
}

}  // namespace

std::optional<std::string> pattern_search(const Pattern& re, const In&, std::string_view text) {
  return match::first_match(re, text);
}

GeneralRule raw_rule(std::string id, Severity severity, std::string_view pattern, bool db_gated,
                     std::vector<std::string_view> needs, Forms forms, Search search) {
  const auto re = compiled(pattern);
  const bool sql = db_gated || id.starts_with("db.");
  // The words the pattern needs, found once: a short line's reading is built
  // only when it may hold one. None when a word holds a blank, as a comment's
  // may make one the text does not hold. Kept where they do not move, as the
  // needles look at them.
  std::shared_ptr<const Needed> needed = sql ? needed_words(pattern) : nullptr;
  Predicate predicate = [re, db_gated, sql, needles = needles_of(needs), forms = needle_forms(forms),
                         needed = std::move(needed), search](const In& input) -> std::optional<std::string> {
    if (!holds_any(input, needles) || !holds_a_form(input, forms)) return std::nullopt;
    if (db_gated && !statements_gate(input)) return std::nullopt;
    std::optional<std::string> hit = search(*re, input, input.text);
    // A database reads past comments and joined quotes that the pattern does not.
    const bool read_as_sql = sql && (db_gated || db_gate(input));
    if (!hit && read_as_sql &&
        (!needed || input.text.size() > kSureLength || reading_may_hold(input, needed->needles))) {
      // Searched as the line is: a search of the rule's own finds what the
      // pattern's first match is.
      for (const std::string& reading : sql_readings(input)) {
        if ((hit = search(*re, input, reading))) break;
      }
    }
    // Words found only inside literals a statement compares are data.
    if (hit && read_as_sql) {
      if (const auto blanked = compared_literals_blanked(input.text)) {
        hit = search(*re, input, *blanked);
        bool joins = false;
        const auto readings =
            hit ? std::vector<std::string>{} : sql_readings(*blanked, named_clients(input).dialects, joins);
        for (const std::string& reading : readings) {
          if ((hit = search(*re, input, reading))) break;
        }
      }
    }
    return hit;
  };
  return GeneralRule{std::move(id), severity, true, std::move(predicate), {}, false, {}, std::move(needs)};
}

std::vector<GeneralRule> general_rules() {
  const Skips S = Skips::DynamicAndInfo;
  // The patterns searched form by form are compiled with the rules, as the
  // rest are, not by the first line that asks.
  (void)cli_flush_forms();
  (void)nested_shell_forms();
  return {
      {"fs.rm-root",
       Severity::Critical,
       false,
       // Where the line's cd went is kept as its commands are walked, not
       // looked back for at each rm: a line of many is read once.
       [](const In& input) -> std::optional<std::string> {
         bool cd_critical = false;
         for (const Cmd& c : input.analysis.cmds) {
           if (named(c, "popd")) {
             cd_critical = false;  // back where the line cannot tell
           } else if (named(c, "cd") || named(c, "pushd")) {
             cd_critical = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
               return (a.empty() || a[0] != '-') && critical_path(a);
             });
           } else if (!c.dynamic_program && (rm_root(c, cd_critical) || rsync_delete_root(c) || tar_removes_root(c))) {
             return show(c);
           } else if (c.via_find_exec && find_removes_root(input, c)) {
             return "find -exec " + show(c);
           }
         }
         return std::nullopt;
       },
       {"rm", "rsync", "tar"}},
      per_command("fs.rm-recursive-force", Severity::Caution, S, shown(rm_recursive_force), {"rm"}),
      // Gated by its quick refusal; wrapped, not passed as a pointer, so that
      // the refusal is made again in the rule's own loop, not through a call.
      {"fs.mkfs", Severity::Critical, false, when(S, [](const Cmd& c) { return mkfs(c); }), {}, false, {},
       {}, may_make_filesystem},
      per_command("fs.dd-to-device", Severity::Critical, S, shown(dd_to_device), {"dd"}),
      per_command("fs.write-device", Severity::Critical, Skips::None, write_device,
                  {"tee", "cp", "mv", "install", "ddrescue", "blkdiscard"}, true, {"/dev/"}),
      per_command("fs.partition", Severity::Danger, S, shown(partition),
                  {"fdisk", "gdisk", "parted", "sfdisk", "cfdisk", "sgdisk", "cryptsetup"}),
      per_command("fs.shred", Severity::Danger, S, shown(shred),
                  with({"shred", "blkdiscard", "truncate"}, kSecureErasers)),
      per_command("fs.chmod-root", Severity::Danger, S,
                  [](const Cmd& c, std::size_t k, const In& in) {
                    return chmod_root(c, k, in) ? std::optional<std::string>(show(c)) : std::nullopt;
                  },
                  {"chmod", "chown", "chgrp", "setfacl"}),
      per_command("fs.mv-root", Severity::Danger, S, shown(mv_root), {"mv", "rsync"}),
      or_built(or_built(raw_rule("fs.fork-bomb", Severity::Critical,
               // A line break ends the definition as ";" does; "function" may
               // stand for the parentheses.
               "(?i):\\s*\\(\\s*\\)\\s*\\{\\s*:\\s*\\|\\s*:\\s*&\\s*;?\\s*\\}\\s*[;\\n]\\s*:|"
               "\\b(\\w+)\\s*\\(\\)\\s*\\{\\s*\\w+\\s*\\|\\s*\\w+\\s*&\\s*;?\\s*\\}\\s*[;\\n]\\s*\\w+|"
               "\\bfunction\\s+(\\w+)\\s*(\\(\\))?\\s*\\{\\s*\\w+\\s*\\|\\s*\\w+\\s*&\\s*;?\\s*\\}\\s*[;\\n]\\s*\\w+",
               false, {"{"}, {{"{", "|", "&", "}"}}, fork_bomb_match),
      // An interpreter forking in a loop with no end is the same bomb.
      interpreted_fork_bomb, {"fork"}),
      // So is a function or script of any name starting itself twice at
      // once, which needs a pipe or a "&" to.
      forks_itself, {"|", "&"}),
      per_command("sys.shutdown", Severity::Critical, S, shown_at(shutdown),
                  with({"halt", "poweroff", "shutdown", "tee", "dd", "cp", "mv", "install", "ln", "rsync", "sed",
                        "perl", "ruby", "kill"},
                       kPowerPrograms),
                  true, {"sysrq-trigger"}),
      per_command("sys.reboot", Severity::Danger, S, shown_at(reboot),
                  with({"reboot", "shutdown", "tee", "dd", "cp", "mv", "install", "ln", "rsync", "sed", "perl", "ruby",
                        "kill"},
                       kPowerPrograms),
                  true, {"sysrq-trigger", "state"}),
      per_command("sys.kill-all", Severity::Danger, S,
                  shown_at([](const Cmd& c, std::size_t k, const In& input) {
                    return kill_all(c) || effect_of(c, k, input) == Effect::KillUser ||
                           kills_every_listed(c, k, input);
                  }),
                  with({"killall5"}, kKillPrograms)),
      per_command("sys.systemctl-stop", Severity::Danger, S, shown(systemctl_stop), {"service", "systemctl", "invoke-rc.d"}),
      per_command("net.iptables-flush", Severity::Danger, S,
                  shown_at([](const Cmd& c, std::size_t k, const In& input) {
                    return iptables_flush(c) || effect_of(c, k, input) == Effect::OpenFirewall;
                  }),
                  with({"nft", "iptables", "ip6tables", "iptables-nft", "iptables-legacy"}, kFirewallPrograms)),
      per_command("net.interface-down", Severity::Danger, S,
                  shown_at([](const Cmd& c, std::size_t k, const In& input) {
                    return interface_down(c) || effect_of(c, k, input) == Effect::LoseRoutes;
                  }),
                  with({"ifconfig", "ifdown", "nmcli", "tc"}, kRoutePrograms)),
      per_command("net.ssh-config", Severity::Caution, Skips::None, shown_at(ssh_config),
                  with({"service", "systemctl", "tee", "dd", "cp", "mv", "install", "ln", "rsync", "sed", "perl",
                        "ruby"},
                       kEditorPrograms),
                  true, {"ssh"}),
      per_command("user.passwd-root", Severity::Danger, S, shown(passwd_root),
                  {"passwd", "userdel", "deluser", "usermod", "chage"}),
      per_command("auth.sudoers", Severity::Danger, Skips::None, shown_at(sudoers),
                  with({"tee", "dd", "cp", "mv", "install", "ln", "rsync", "sed", "perl", "ruby", "visudo", "vipw"},
                       kEditorPrograms),
                  true, {"sudoers", "ssh", "passwd", "shadow"}),
      per_command("sys.crontab-remove", Severity::Danger, S, shown(crontab_remove), {"crontab", "rm", "unlink", "shred"}),
      per_command("sys.date-set", Severity::Caution, S, shown([](const Cmd& c) {
                    if (named(c, "date")) return short_opt(c, "s") || long_abbrev(c, "set", 1) || date_operand(c);
                    return named(c, "timedatectl") && has(c, "set-time");
                  }),
                  {"date", "timedatectl"}),
      per_command("pkg.remove-core", Severity::Danger, S, shown(pkg_remove_core),
                  {"apt", "apt-get", "aptitude", "dnf", "yum", "zypper", "rpm", "dpkg"}),
      // Statements, and the client programs that drop a database.
      // A keyspace is CQL's database.
      raw_rule("db.drop-database", Severity::Danger, "\\bdrop\\s+(database|schema|keyspace)\\b|\\bdropdb\\b", true,
               {"drop"}),
      // TRUNCATE needs no TABLE: a name, ONLY, or a list of names ends it.
      // The quote after a name is written as itself, so that the words the
      // pattern needs are read from it and a short line lacking them has no
      // reading searched.
      raw_rule("db.drop-table", Severity::Danger,
               "\\b(drop\\s+(temporary\\s+)?table|truncate\\s+table)\\b|\\btruncate\\s+(only\\b|[\\w.`\\x22\\[\\]]+"
               "\\s*(,|;|\"|'|$|(cascade|restrict|restart|continue)\\b))",
               true, {"drop", "truncate"}),
      delete_no_where(),
      // MongoDB's methods may be named by a string in brackets; deleteMany
      // and remove with an empty filter take every document, a collection's
      // drop() all of it.
      or_built(or_built(raw_rule("db.cli-flush", Severity::Danger, alternation(kCliFlushForms), false,
                                 {"flush", "dropdatabase", "pg_dropcluster", "mysqladmin", "deletemany", "remove",
                                  "drop"},
                                 {}, cli_flush_match),
                        // Keys deleted one by one, or method names joined by a "+".
                        cli_flush_built, {"del", "unlink", "+"}),
               // A store's flush sent by hand ("flush" is among the words already).
               store_flush),
      per_command("k8s.delete-ns", Severity::Danger, S, shown(k8s_delete_ns),
                  {"kubectl", "oc", "helm", "curl", "wget"}),
      per_command("docker.prune", Severity::Danger, S, shown(docker_prune),
                  {"docker", "podman", "docker-compose", "nerdctl", "curl"}),
      per_command("cloud.terminate", Severity::Danger, S, shown(cloud_terminate),
                  {"aws", "az", "gcloud", "terraform", "tofu", "terragrunt", "doctl", "hcloud", "openstack", "linode-cli",
                   "vultr-cli", "scw", "oci"}),
      per_command("git.force-push", Severity::Caution, S, shown(force_push), {"git"}),
      per_command("exec.pipe-to-shell", Severity::Caution, Skips::None, pipe_to_shell,
                  {".", "sh", "zsh", "ksh", "ash", "bash", "dash", "source", "python", "python3", "perl", "ruby",
                   "node", "php"}),
      {"exec.eval-decoded",
       Severity::Caution,
       false,
       eval_decoded(),
       {"sh", "bash", "dash", "zsh", "ksh", "eval", "perl", "ruby", "node", "python", "python3"}},
      per_command("exec.find-delete", Severity::Caution, Skips::None, find_delete,
                  {"find", "rm", "unlink", "shred", "fd", "fdfind"}),
      raw_rule("net-device.erase", Severity::Critical, device_erase_pattern(), false,
               {"wr", "era", "format", "delete", "request", "factory-reset"}),
      or_built(raw_rule("win.remove-item", Severity::Critical, kRemoveItem, false, {":\\"}), remove_item_read),
      raw_rule("net-device.reload", Severity::Danger, device_reload_pattern(), false, {"relo"}),
      {"win.format", Severity::Critical, false, win_format()},
      {"win.restart", Severity::Danger, false, win_restart()},
      {"exec.script-name", Severity::Caution, false, script_name(), {}, false, {}, {}, may_run_script},
      // Also: a shell whose input or output is a network client's (the fifo
      // loop among them), socat joining a network address to a program, and
      // an interpreter's own socket handed to a shell.
      raw_rule("net.reverse-shell", Severity::Danger,
               "\\b(nc|ncat|netcat)\\b[^|;&\\n]*\\s(-[a-z]*e[a-z]*|--exec|--sh-exec)\\b|/dev/(tcp|udp)/|/inet[46]?/(tcp|udp)/|"
               "\\b(ba)?sh\\s+-i\\s*[>]&|"
               "(?<![^\\s|/;&(])(ba|da|z|k)?sh(\\s+-[a-z]+|\\s*\\d?[<>]&?\\s*[^\\s|;&<>]+)*\\s*\\|\\s*"
               "(nc|ncat|netcat|telnet|openssl\\s+s_client)\\b|"
               "\\b(nc|ncat|netcat|telnet)\\b[^\\n|;&]*\\|\\s*(\\S*/)?(ba|da|z|k)?sh\\b|"
               "\\bsocat\\b[^\\n|;&]*\\b(tcp|udp|sctp|openssl|ssl|socks|proxy)[\\w-]*:[^\\n|;&]*\\b(exec|system):|"
               "\\bsocat\\b[^\\n|;&]*\\b(exec|system):[^\\n|;&]*\\b(tcp|udp|sctp|openssl|ssl|socks|proxy)[\\w-]*:|"
               "(socket\\.socket|socket['\\x22)]*\\.tcp|fsockopen|tcpsocket\\.(open|new)|"
               "socket\\s*\\(\\s*\\w+\\s*,\\s*pf_inet|io::socket::inet|"
               "net\\.socket|net\\.connect|createconnection|create_connection)"
               "[^\\n]*(dup2|/bin/(ba|da|z|k)?sh\\b|pty\\.spawn|"
               "\\bsh\\s+-i\\b|cmd\\.exe)|"
               "(/bin/(ba|da|z|k)?sh\\b|cmd\\.exe)[^\\n]*(net\\.socket|net\\.connect|createconnection)",
               false, {"nc", "netcat", "/dev/", ">&", "telnet", "socat", "sock", "net.", "connection", "/inet", "s_client"},
               {{"nc", "-"}, {"netcat", "-"}, {"/dev/tcp/"}, {"/dev/udp/"}, {"/inet"}, {"sh", "-i", ">&"}, {"nc", "|"},
                {"netcat", "|"}, {"telnet", "|"}, {"sh", "s_client"}, {"socat", ":"}, {"sock"}, {"net.", "sh"},
                {"net.", "dup2"}, {"net.", "pty.spawn"}, {"net.", "cmd.exe"}, {"connection", "sh"},
                {"connection", "dup2"}, {"connection", "pty.spawn"}, {"connection", "cmd.exe"}},
               reverse_shell_match),
      per_command("net.file-upload", Severity::Danger, S, shown(file_upload), {"curl", "rsync", "scp", "wget", "ssh"}),
      per_command("user.uid0", Severity::Danger, S, shown(uid0),
                  {"useradd", "usermod", "adduser", "newusers", "luseradd", "lusermod"}),
      per_command("auth.authorized-keys", Severity::Danger, Skips::None, authorized_keys,
                  with(with({"cp", "mv", "ln", "dd", "install", "tee", "scp", "rsync", "sed", "perl", "ruby",
                             "ssh-import-id", "ssh-import-id-gh", "ssh-import-id-lp"},
                            kStorePrograms),
                       kEditorPrograms),
                  true, {"authorized_keys"}),
      per_command("sys.crontab-overwrite", Severity::Danger, S,
                  shown_at([](const Cmd& c, std::size_t k, const In& input) {
                    return crontab_overwrite(c) || effect_of(c, k, input) == Effect::DumpIntoCron;
                  }),
                  with({"crontab"}, kStorePrograms)),
      or_built(raw_rule("exec.nested-shell", Severity::Caution, alternation(kNestedShellForms), false,
                        {"find", "xargs", "awk"}, {{"sh", "-c"}, {"awk", "system", "("}}, nested_shell_match),
               fd_runs_shell, {"fd"}),
      {"git.reset-hard", Severity::Caution, false, git_discards_work, {"git"}},
  };
}

}  // namespace orv_guard::builtin::detail
