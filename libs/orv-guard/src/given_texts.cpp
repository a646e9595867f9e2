#include "given_texts.hpp"

#include "certain_texts.hpp"
#include "container_mounts.hpp"
#include "literal.hpp"
#include "name_table.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/shell_quote.hpp"
#include "orv_guard/tokenize.hpp"
#include "wrapper_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

using Names = std::initializer_list<std::string_view>;

bool among(std::string_view word, Names names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

bool option(std::string_view t) { return t.size() > 1 && t[0] == '-'; }

// The value an option word at k gives, for the short letters and long names
// that take one: "--name=v", "--name v", "-Xv", "-X v", a cluster "-abX v".
// The scan of a cluster stops at any letter of `stops`, another option's
// value beginning. `next` is set when the value is the next word.
std::optional<std::string_view> value_at(std::span<const Arg> args, std::size_t k, std::string_view shorts,
                                         Names longs, bool& next, std::string_view stops = {}) {
  next = false;
  const std::string_view t = args[k].text;
  const auto following = [&]() -> std::optional<std::string_view> {
    next = true;
    return k + 1 < args.size() ? std::optional<std::string_view>(args[k + 1].text) : std::nullopt;
  };
  if (t.starts_with("--")) {
    const std::size_t eq = t.find('=');
    const std::string_view name = t.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    if (!among(name, longs)) return std::nullopt;
    if (eq != std::string_view::npos) return t.substr(eq + 1);
    return following();
  }
  if (!option(t)) return std::nullopt;
  for (std::size_t c = 1; c < t.size(); ++c) {
    if (shorts.find(t[c]) != std::string_view::npos) {
      if (c + 1 < t.size()) return t.substr(c + 1);
      return following();
    }
    if (stops.find(t[c]) != std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

// Every value of the given options, up to "--".
std::vector<std::string_view> values(std::span<const Arg> args, std::string_view shorts, Names longs,
                                     std::string_view stops = {}) {
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k].text == "--"sv) break;
    bool next = false;
    if (const auto v = value_at(args, k, shorts, longs, next, stops)) out.push_back(*v);
    if (next) ++k;
  }
  return out;
}

// A long option written as getopt_long takes it: any beginning of a name
// that begins no other of `all`, the program's every long option, is that
// name. The word with the name written out; nothing when the word stands as
// it is, as nearly every word does.
std::optional<std::string> unabbreviated(std::string_view word, std::span<const std::string_view> all) {
  if (!word.starts_with("--") || word.size() == 2) return std::nullopt;
  const std::size_t eq = word.find('=');
  const std::string_view given = word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
  std::string_view found;
  for (const std::string_view name : all) {
    if (name == given) return std::nullopt;
    if (!name.starts_with(given)) continue;
    if (!found.empty()) return std::nullopt;  // ambiguous: the program refuses it
    found = name;
  }
  if (found.empty()) return std::nullopt;
  std::string out = "--";
  out += found;
  if (eq != std::string_view::npos) out += word.substr(eq);
  return out;
}

std::string quoted_words(const std::vector<Arg>& args, std::size_t from) {
  std::string out;
  for (std::size_t k = from; k < args.size(); ++k) {
    if (k > from) out.push_back(' ');
    out += orv_core::shell_quote(args[k].text);
  }
  return out;
}

// Each line of each text, as a command of `program`'s own words.
void lines_of(Given& g, std::string_view program, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      std::string made(program);
      made.push_back(' ');
      made += line;
      g.lines.push_back(std::move(made));
    }
  }
}

bool is_input(std::string_view file) { return file == "-"sv || file == "/dev/stdin"sv; }

// The index of the first word that is not an option, options of `takes`
// (exact words) skipping their value too.
std::size_t first_operand(std::span<const Arg> args, std::size_t from, Names takes) {
  std::size_t k = from;
  while (k < args.size() && option(args[k].text)) {
    if (args[k].text == "--"sv) return k + 1;
    k += among(args[k].text, takes) ? 2 : 1;
  }
  // An option whose value is missing at the end leaves no operand.
  return std::min(k, args.size());
}

std::string joined(std::span<const Arg> args, std::size_t from) {
  std::string out;
  for (std::size_t k = from; k < args.size(); ++k) {
    if (k > from) out.push_back(' ');
    out += args[k].text;
  }
  return out;
}

// A passwd entry whose user id (its third field) is 0, however many zeros
// it is written with, or root's, named: newusers takes an existing user's
// name for that user's id. The entry's user name.
std::optional<std::string_view> root_entry(std::string_view line) {
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::size_t third = std::min(line.find(':', second + 1), line.size());
  const std::string_view uid = line.substr(second + 1, third - second - 1);
  if (uid != "root" && (uid.empty() || uid.find_first_not_of('0') != std::string_view::npos)) return std::nullopt;
  return line.substr(0, first);
}

void add(Given& g, std::string_view text) {
  if (!text.empty()) g.lines.emplace_back(text);
}

// The shell command of an editor's or a pager's own command: what follows
// its "!", or the string given to system().
void editor_command(Given& g, std::string_view cmd) {
  if (const std::size_t bang = cmd.find('!'); bang != std::string_view::npos) add(g, cmd.substr(bang + 1));
  for (std::size_t at = cmd.find("system("); at != std::string_view::npos; at = cmd.find("system(", at + 1)) {
    std::size_t k = at + 7;
    while (k < cmd.size() && cmd[k] == ' ') ++k;
    if (k >= cmd.size() || (cmd[k] != '\'' && cmd[k] != '"')) continue;
    const std::size_t end = cmd.find(cmd[k], k + 1);
    if (end != std::string_view::npos) add(g, cmd.substr(k + 1, end - k - 1));
  }
}

// The commands a sed script runs: the text of an "e" command, and the
// replacement of an "s" command flagged "e" (which runs the pattern space,
// made of it).
// Whether the script runs its pattern space (a bare e).
bool sed_script(Given& g, std::string_view s) {
  bool pattern_runs = false;
  std::size_t k = 0;
  const auto delimited = [&](char d) {
    std::string part;
    while (k < s.size() && s[k] != d) {
      if (s[k] == '\\' && k + 1 < s.size()) {
        if (s[k + 1] != d) part.push_back('\\');
        part.push_back(s[k + 1]);
        k += 2;
        continue;
      }
      part.push_back(s[k++]);
    }
    if (k < s.size()) ++k;
    return part;
  };
  const auto to_end = [&](std::string_view ends) {
    const std::size_t from = k;
    while (k < s.size() && ends.find(s[k]) == std::string_view::npos) ++k;
    return s.substr(from, k - from);
  };
  while (k < s.size()) {
    // The address: line numbers, "$", /regex/, \cregexc, ranges, steps, "!".
    while (k < s.size()) {
      const char c = s[k];
      if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == ',' || c == '~' || c == '!' || c == '$' ||
          c == '{' || c == '}' || (c >= '0' && c <= '9')) {
        ++k;
      } else if (c == '/' || (c == '\\' && k + 1 < s.size())) {
        k += c == '/' ? 1 : 2;
        delimited(c == '/' ? '/' : s[k - 1]);
        if (k < s.size() && (s[k] == 'I' || s[k] == 'M')) ++k;
      } else {
        break;
      }
    }
    if (k >= s.size()) break;
    const char command = s[k++];
    if (command == 's' || command == 'y') {
      if (k >= s.size()) break;
      const char d = s[k++];
      delimited(d);
      const std::string replacement = delimited(d);
      std::string_view flags = to_end(";\n}");
      if (command == 's' && flags.find('e') != std::string_view::npos) add(g, replacement);
      // The w flag writes the pattern space to the file named after it.
      if (const std::size_t w = flags.find('w'); command == 's' && w != std::string_view::npos) {
        flags.remove_prefix(w + 1);
        const std::size_t from = flags.find_first_not_of(" \t");
        if (from != std::string_view::npos) g.writes.emplace_back(flags.substr(from));
      }
    } else if (command == 'e') {
      const std::string_view run = to_end("\n");
      // Alone, e runs the pattern space: the lines sed reads.
      if (run.find_first_not_of(" \t}") == std::string_view::npos) pattern_runs = true;
      add(g, run);
    } else if (command == 'w' || command == 'W') {
      // To the end of the line: a file name may hold any byte but a newline.
      std::string_view file = to_end("\n");
      const std::size_t from = file.find_first_not_of(" \t");
      if (from != std::string_view::npos) g.writes.emplace_back(file.substr(from));
    } else if (command == 'a' || command == 'i' || command == 'c' || command == '#' || command == 'r' ||
               command == 'R') {
      to_end("\n");
    } else {
      to_end(";\n}");
    }
  }
  return pattern_runs;
}

// The commands a makefile runs: recipe lines, a rule's recipe after ";",
// and $(shell ...) calls.
void makefile(Given& g, std::string_view text) {
  for (std::size_t at = text.find("$(shell "); at != std::string_view::npos; at = text.find("$(shell ", at + 1)) {
    int level = 1;
    std::size_t k = at + 8;
    const std::size_t from = k;
    for (; k < text.size() && level > 0; ++k) {
      if (text[k] == '(') ++level;
      if (text[k] == ')') --level;
    }
    add(g, text.substr(from, k - from - (level == 0 ? 1 : 0)));
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with('\t')) {
      line.remove_prefix(1);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::size_t semi = line.find(';', colon);
      if (semi == std::string_view::npos) continue;
      line.remove_prefix(semi + 1);
    } else {
      continue;
    }
    while (!line.empty() && (line[0] == '@' || line[0] == '-' || line[0] == '+' || line[0] == ' ')) {
      line.remove_prefix(1);
    }
    add(g, line);
  }
}

// A git configuration key whose value is a command git runs.
bool command_key(std::string key) {
  for (char& c : key) c = orv_core::ascii::lower(c);
  if (key.starts_with("alias.") || key.starts_with("pager.") || key.starts_with("filter.") ||
      key.starts_with("credential.")) {
    return true;
  }
  for (const std::string_view end : {"pager"sv, "editor"sv, "sshcommand"sv, "askpass"sv, "fsmonitor"sv,
                                     "program"sv, "external"sv, "textconv"sv, "command"sv, "driver"sv, "helper"sv,
                                     "hook"sv, "sendmailcmd"sv, "gitproxy"sv}) {
    if (key.ends_with(end)) return true;
  }
  return false;
}

// The command a git configuration value runs, when the key names one.
void config_command(Given& g, std::string_view key, std::string_view value) {
  if (!command_key(std::string(key))) return;
  // An alias runs a shell command only when it begins with "!".
  if (key.substr(0, 6) == "alias."sv && !value.starts_with('!')) return;
  if (value.starts_with('!')) value.remove_prefix(1);
  add(g, value);
}

// The options of git's subcommands that take a command: each as its
// subcommand, the short letter and the long names. Their values run in a
// shell (rebase's --exec, filter-branch's filters) or as a program (the
// pack programs, which run locally for a repository on this machine).
struct CommandOptions {
  std::string_view sub;
  std::string_view shorts;
  Names longs;
};

void git(Given& g, const std::vector<Arg>& args) {
  static const CommandOptions kCommands[] = {
      {"rebase", "x", {"exec"}},
      {"difftool", "x", {"extcmd"}},
      {"filter-branch", "", {"setup", "env-filter", "tree-filter", "index-filter", "parent-filter", "msg-filter",
                             "commit-filter", "tag-name-filter"}},
      {"clone", "u", {"upload-pack"}},
      {"fetch", "", {"upload-pack"}},
      {"pull", "", {"upload-pack"}},
      {"ls-remote", "", {"upload-pack"}},
      {"push", "", {"receive-pack", "exec"}},
      {"archive", "", {"exec"}},
      {"send-email", "", {"sendmail-cmd", "smtp-server"}},
  };
  std::size_t k = 0;
  for (; k < args.size() && option(args[k].text); ++k) {
    const std::string_view t = args[k].text;
    if (t != "-c"sv && t != "-C"sv && t != "--git-dir"sv && t != "--work-tree"sv && t != "--namespace"sv) continue;
    if (t == "-c"sv && k + 1 < args.size()) {
      const std::string_view kv = args[k + 1].text;
      const std::size_t eq = kv.find('=');
      if (eq != std::string_view::npos) config_command(g, kv.substr(0, eq), kv.substr(eq + 1));
    }
    ++k;
  }
  if (k >= args.size()) return;
  const std::string_view sub = args[k].text;
  // The words after the subcommand, viewed where they stand.
  const std::span<const Arg> after = std::span<const Arg>(args).subspan(k + 1);
  // A remote reached through "ext::COMMAND" is that command, run by git
  // where the ext protocol is allowed: its words apart by blanks, "% " a
  // blank inside one and "%%" a "%".
  for (const Arg& a : after) {
    if (!a.text.starts_with("ext::")) continue;
    std::string command;
    std::string word;
    const auto end_word = [&] {
      if (word.empty()) return;
      if (!command.empty()) command.push_back(' ');
      command += orv_core::shell_quote(word);
      word.clear();
    };
    for (std::size_t j = 5; j < a.text.size(); ++j) {
      const char c = a.text[j];
      if (c == '%' && j + 1 < a.text.size()) {
        const char next = a.text[++j];
        if (next == ' ' || next == '%') word.push_back(next);
      } else if (c == ' ') {
        end_word();
      } else {
        word.push_back(c);
      }
    }
    end_word();
    add(g, command);
  }
  if (sub == "config"sv) {
    // "config [set] KEY VALUE": a setting a later git command runs.
    std::size_t j = first_operand(after, 0, {"-f", "--file", "--blob", "--type", "--comment", "--default"});
    if (j < after.size() && after[j].text == "set"sv) {
      j = first_operand(after, j + 1, {"-f", "--file", "--blob", "--type", "--comment", "--default"});
    }
    const std::size_t v = first_operand(after, j + 1, {"-f", "--file", "--blob", "--type", "--comment", "--default"});
    if (v < after.size()) config_command(g, after[j].text, after[v].text);
  } else if (sub == "submodule"sv) {
    // "submodule [--quiet] foreach [--recursive] COMMAND": run by a shell in each.
    std::size_t j = first_operand(after, 0, {});
    if (j < after.size() && after[j].text == "foreach"sv) {
      j = first_operand(after, j + 1, {});
      if (j < after.size()) add(g, joined(after, j));
    }
  } else if (sub == "bisect"sv) {
    if (!after.empty() && after[0].text == "run"sv && after.size() > 1) g.command = k + 2;
  } else if (sub == "grep"sv) {
    // Its pager is an optional value: only one written into the word.
    for (const Arg& a : after) {
      if (a.text == "--"sv) break;
      if (a.text.starts_with("-O") && a.text.size() > 2) add(g, a.text.substr(2));
      if (a.text.starts_with("--open-files-in-pager=")) add(g, a.text.substr(22));
    }
  } else {
    for (const CommandOptions& o : kCommands) {
      if (sub != o.sub) continue;
      for (const std::string_view v : values(after, o.shorts, o.longs)) add(g, v);
    }
  }
}

// docker, podman and the like: exec and run run a command in a container.
// Their options are read as the programs' own help lists them: every
// option takes a value but these few, so one the list misses cannot make
// its value the image.
bool container_flag(std::string_view word, bool exec) {
  static const Names kLong = {
      "detach", "interactive", "tty", "rm", "init", "privileged", "publish-all", "quiet", "read-only", "sig-proxy",
      "disable-content-trust", "no-healthcheck", "oom-kill-disable", "use-api-socket", "help",
      // compose's run and exec
      "build", "no-TTY", "no-deps", "quiet-build", "quiet-pull", "remove-orphans", "service-ports", "use-aliases",
      "dry-run",
      // podman's
      "replace", "rmi", "tls-verify", "no-hosts", "passwd", "read-only-tmpfs", "env-host", "http-proxy",
      "latest", "rootfs", "unsetenv-all"};
  if (word.starts_with("--")) {
    const std::size_t eq = word.find('=');
    return eq != std::string_view::npos || among(word.substr(2), kLong);
  }
  // A cluster of flags; a value letter ends it, taking the rest or the next word.
  const std::string_view flags = exec ? "ditTl" : "diPqtT";
  for (std::size_t c = 1; c < word.size(); ++c) {
    if (flags.find(word[c]) == std::string_view::npos) return c + 1 < word.size();
  }
  return true;
}

// The first word after `from` that is no option nor an option's value.
std::size_t container_operand(const std::vector<Arg>& args, std::size_t from, bool exec) {
  std::size_t k = from;
  while (k < args.size() && option(args[k].text)) {
    if (args[k].text == "--"sv) return k + 1;
    k += container_flag(args[k].text, exec) ? 1 : 2;
  }
  return std::min(k, args.size());
}

void container(Given& g, const std::vector<Arg>& args) {
  static const Names kGlobal = {"-H", "--host", "-c", "--context", "--config", "-l", "--log-level", "--url",
                                "--connection", "--root", "--runroot", "--tlscacert", "--tlscert", "--tlskey"};
  std::size_t k = first_operand(args, 0, kGlobal);
  if (k < args.size() && (args[k].text == "container"sv || args[k].text == "compose"sv)) {
    k = first_operand(args, k + 1, {"-f", "--file", "-p", "--project-name", "--env-file", "--profile",
                                    "--project-directory", "--ansi", "--parallel", "--progress"});
  }
  if (k >= args.size()) return;
  const std::string_view sub = args[k].text;
  const bool exec = sub == "exec"sv;
  if (!exec && sub != "run"sv && sub != "create"sv) return;
  const std::size_t target = container_operand(args, k + 1, exec);
  std::optional<std::string_view> entrypoint;
  for (std::size_t o = k + 1; o < target; ++o) {
    bool next = false;
    if (const auto v = value_at(args, o, "", {"health-cmd"}, next)) add(g, *v);
    if (const auto v = value_at(args, o, "", {"entrypoint"}, next)) entrypoint = *v;
    if (next) ++o;
  }
  // The entrypoint is the program, the words after the image its arguments.
  if (entrypoint && !entrypoint->empty()) {
    std::string line(*entrypoint);
    if (target + 1 < args.size()) {
      line.push_back(' ');
      line += quoted_words(args, target + 1);
    }
    g.lines.push_back(std::move(line));
  } else if (target + 1 < args.size()) {
    // Its paths under a folder bound from the host are the host's.
    if (std::optional<std::string> line = host_view_command(args, k + 1, target + 1)) {
      g.lines.push_back(std::move(*line));
    } else {
      g.command = target + 1;
    }
  }
}

// The keys a multiplexer types, split into the lines they enter: a
// carriage return or a line feed ends one, and so may a part known only when
// the line runs (a substitution's output).
void typed_lines(Given& g, std::string_view typed) {
  static constexpr char kEnds[] = {'\n', '\r', tokenize::kIndeterminate, '\0'};
  std::size_t start = 0;
  while (start <= typed.size()) {
    const std::size_t end = std::min(typed.find_first_of(kEnds, start), typed.size());
    add(g, typed.substr(start, end - start));
    start = end + 1;
  }
}

void tmux_command(Given& g, std::string_view sub, std::span<const Arg> after, int depth = 0);

// The shell commands a format of tmux's runs, each "#(...)" in it, its
// parentheses balanced: a status line or a message shows what they print.
void format_commands(Given& g, std::string_view text) {
  for (std::size_t at = text.find("#("); at != std::string_view::npos; at = text.find("#(", at + 2)) {
    int open = 1;
    std::size_t k = at + 2;
    for (; k < text.size() && open > 0; ++k) {
      if (text[k] == '(') ++open;
      if (text[k] == ')') --open;
    }
    // An unclosed one runs to the end of the text.
    add(g, text.substr(at + 2, (open == 0 ? k - 1 : k) - at - 2));
  }
}

// A command of tmux's own written as one text: its name, and the rest as its
// one word, unquoted.
void tmux_text(Given& g, std::string_view text, int depth) {
  const std::size_t space = std::min(text.find(' '), text.size());
  std::string_view rest = text.substr(std::min(space + 1, text.size()));
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
    rest = rest.substr(1, rest.size() - 2);
  }
  const Arg inner[] = {{rest, false}};
  tmux_command(g, text.substr(0, space), rest.empty() ? std::span<const Arg>() : inner, depth + 1);
}

// One tmux command, `sub` with its words after it: keys sent to a pane are
// typed there; a new session, window or pane, run-shell and if-shell run a
// shell command; a hook or a key binding holds a command of its own.
void tmux_command(Given& g, std::string_view sub, std::span<const Arg> after, int depth) {
  // The options of these commands that take a value, as letters.
  constexpr std::string_view kValues = "cdeFflLnNpstTwxyXhH";
  std::vector<std::string_view> words;
  bool literal = false, hex = false, format = false;
  const bool keys = among(sub, {"send-keys", "send", "send-key"});
  // if-shell's -F makes its condition a format of tmux's, no shell command.
  const bool condition = among(sub, {"if-shell", "if"});
  for (std::size_t j = 0; j < after.size(); ++j) {
    const std::string_view t = after[j].text;
    if (option(t) && words.empty() && !after[j].quoted) {
      if (t == "--"sv) {
        for (++j; j < after.size(); ++j) words.push_back(after[j].text);
        break;
      }
      // A cluster: for send-keys -F, -H, -l, -M, -R and -X take no value.
      for (std::size_t c = 1; c < t.size(); ++c) {
        if (keys) {
          literal = literal || t[c] == 'l';
          hex = hex || t[c] == 'H';
          if (t[c] != 'N' && t[c] != 't') continue;
        } else if (condition && t[c] == 'F') {
          format = true;
          continue;
        } else if (kValues.find(t[c]) == std::string_view::npos || t[c] == 'd' || t[c] == 'h' || t[c] == 'H' ||
                   t[c] == 'X') {
          continue;
        }
        if (c + 1 == t.size()) ++j;
        break;
      }
      continue;
    }
    words.push_back(t);
  }
  // Any of its words may be a format, an option's value (-F) among them.
  if (!keys) {
    for (const Arg& a : after) format_commands(g, a.text);
  }
  if (words.empty()) return;
  if (keys) {
    std::string typed;
    for (const std::string_view w : words) {
      if (hex) {
        unsigned value = 0;
        for (const char c : w) {
          const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
          if (digit < 0) break;
          value = value * 16 + static_cast<unsigned>(digit);
        }
        typed.push_back(static_cast<char>(value & 0x7f));
      } else if (!literal && among(w, {"Enter", "KPEnter", "C-m", "C-M", "^M", "^m", "C-j", "C-J", "^J", "^j"})) {
        typed.push_back('\n');
      } else if (!literal && w == "Space"sv) {
        typed.push_back(' ');
      } else {
        typed += w;
      }
    }
    typed_lines(g, typed);
  } else if (among(sub, {"if-shell", "if"})) {
    // The shell command, then the commands of tmux's own run on its answer.
    if (!format) add(g, words.front());
    for (std::size_t w = 1; w < words.size() && w < 3 && depth == 0; ++w) tmux_text(g, words[w], depth);
  } else if (among(sub, {"confirm-before", "confirm"}) && depth == 0) {
    // A command of tmux's own, run once the prompt is answered.
    tmux_text(g, words.front(), depth);
  } else if (among(sub, {"set-hook", "bind-key", "bind"}) && words.size() >= 2 && depth == 0) {
    // The hook or key, then a command of tmux's own, in words or as one text.
    std::string text;
    for (std::size_t w = 1; w < words.size(); ++w) {
      if (!text.empty()) text.push_back(' ');
      text += words[w];
    }
    tmux_text(g, text, depth);
  } else if (among(sub, {"new-session", "new", "new-window", "neww", "split-window", "splitw", "respawn-pane",
                         "respawnp", "respawn-window", "respawnw", "run-shell", "run", "display-popup", "popup",
                         "pipe-pane", "pipep"})) {
    std::string text;
    for (const std::string_view w : words) {
      if (!text.empty()) text.push_back(' ');
      text += w;
    }
    add(g, text);
  }
}

// tmux: its own options, then commands, each ended by a ";" word of its own
// (written "\;" or quoted, so the shell hands it on).
void tmux(Given& g, const std::vector<Arg>& args) {
  std::size_t k = 0;
  while (k < args.size() && option(args[k].text)) {
    const std::string_view t = args[k].text;
    if (t == "-c"sv && k + 1 < args.size()) add(g, args[k + 1].text);
    k += among(t, {"-L", "-S", "-f", "-c", "-T"}) ? 2 : 1;
  }
  while (k < args.size()) {
    std::size_t end = k;
    while (end < args.size() && args[end].text != ";"sv) ++end;
    if (end > k) tmux_command(g, args[k].text, std::span<const Arg>(args).subspan(k + 1, end - k - 1));
    k = end + 1;
  }
}

// The text screen's stuff types, with its own escapes for the keys that
// enter a line read as line ends.
void stuffed(Given& g, std::string_view text) {
  std::string typed(text);
  for (const std::string_view enter : {"^M"sv, "^J"sv, "\\n"sv, "\\r"sv, "\\015"sv, "\\012"sv}) {
    for (std::size_t at; (at = typed.find(enter)) != std::string::npos;) typed.replace(at, enter.size(), "\n");
  }
  typed_lines(g, typed);
}

// One command of screen's own, in words: stuff types its text; screen and
// exec run a program; eval runs each of its words as such a command; at
// runs one in the windows it names.
void screen_command(Given& g, std::span<const Arg> words, int depth) {
  if (words.empty() || depth > 2) return;
  const std::string_view cmd = words[0].text;
  if (cmd == "stuff"sv) {
    for (std::size_t j = 1; j < words.size(); ++j) stuffed(g, words[j].text);
  } else if ((cmd == "screen"sv || cmd == "exec"sv) && words.size() > 1) {
    std::size_t j = 1;
    // exec's first word may name the descriptors it redirects.
    if (cmd == "exec"sv && words[j].text.find_first_not_of(".:!|") == std::string_view::npos) ++j;
    while (cmd == "screen"sv && j < words.size() && option(words[j].text)) ++j;
    std::string line;
    for (; j < words.size(); ++j) {
      if (!line.empty()) line.push_back(' ');
      line += words[j].text;
    }
    add(g, line);
  } else if (cmd == "eval"sv) {
    for (std::size_t j = 1; j < words.size(); ++j) {
      // Each word is a command line of screen's: its words split at blanks,
      // a quoted part kept whole.
      std::vector<std::string> parts;
      std::string part;
      char quote = 0;
      bool any = false;
      for (const char c : words[j].text) {
        if (quote) {
          if (c == quote) {
            quote = 0;
          } else {
            part.push_back(c);
          }
        } else if (c == '"' || c == '\'') {
          quote = c;
          any = true;
        } else if (c == ' ' || c == '\t') {
          if (any || !part.empty()) parts.push_back(std::move(part));
          part.clear();
          any = false;
        } else {
          part.push_back(c);
        }
      }
      if (any || !part.empty()) parts.push_back(std::move(part));
      std::vector<Arg> inner;
      for (const std::string& p : parts) inner.push_back({p, false});
      screen_command(g, inner, depth + 1);
    }
  } else if (cmd == "at"sv && words.size() > 2) {
    screen_command(g, words.subspan(2), depth + 1);
  }
}

// screen -X sends a command to a session; screen with a program runs it.
void screen(Given& g, const std::vector<Arg>& args) {
  std::size_t k = 0;
  while (k < args.size() && option(args[k].text)) {
    const std::string_view t = args[k].text;
    if (t == "-X"sv) {
      if (k + 1 < args.size()) screen_command(g, std::span<const Arg>(args).subspan(k + 1), 0);
      return;
    }
    const bool value = among(t, {"-S", "-c", "-e", "-h", "-p", "-s", "-T", "-t", "-Logfile"}) ||
                       (t.size() > 2 && t[1] != '-' && t.back() == 'S');
    k += value ? 2 : 1;
  }
  if (k < args.size()) g.command = k;
}

// The commands ssh's -o options run, given to a program that passes them on.
void ssh_options(Given& g, const std::vector<Arg>& args) {
  for (const std::string_view v : values(args, "o", {})) {
    const std::size_t end = std::min(v.find_first_of("= \t"), v.size());
    std::string key(v.substr(0, end));
    for (char& c : key) c = orv_core::ascii::lower(c);
    if (!among(key, {"proxycommand", "localcommand", "remotecommand", "knownhostscommand"})) continue;
    std::size_t value = end;
    while (value < v.size() && (v[value] == '=' || v[value] == ' ' || v[value] == '\t')) ++value;
    add(g, v.substr(value));
  }
}

// tar's every long option, as its --usage lists them: an abbreviation is
// read as the one option it begins.
constexpr std::string_view kTarLongs[] = {
    "absolute-names", "acls", "add-file", "after-date", "anchored", "append", "atime-preserve", "auto-compress",
    "backup", "block-number", "blocking-factor", "bzip2", "catenate", "check-device", "check-links", "checkpoint",
    "checkpoint-action", "clamp-mtime", "compare", "compress", "concatenate", "confirmation", "create",
    "delay-directory-restore", "delete", "dereference", "diff", "directory", "exclude", "exclude-backups",
    "exclude-caches", "exclude-caches-all", "exclude-caches-under", "exclude-from", "exclude-ignore",
    "exclude-ignore-recursive", "exclude-tag", "exclude-tag-all", "exclude-tag-under", "exclude-vcs",
    "exclude-vcs-ignores", "extract", "file", "files-from", "force-local", "format", "full-time", "get", "group",
    "group-map", "gunzip", "gzip", "hard-dereference", "help", "hole-detection", "ignore-case",
    "ignore-command-error", "ignore-failed-read", "ignore-zeros", "incremental", "index-file", "info-script",
    "interactive", "keep-directory-symlink", "keep-newer-files", "keep-old-files", "label", "level", "list",
    "listed-incremental", "lzip", "lzma", "lzop", "mode", "mtime", "multi-volume", "new-volume-script", "newer",
    "newer-mtime", "no-acls", "no-anchored", "no-auto-compress", "no-check-device", "no-delay-directory-restore",
    "no-ignore-case", "no-ignore-command-error", "no-null", "no-overwrite-dir", "no-quote-chars", "no-recursion",
    "no-same-owner", "no-same-permissions", "no-seek", "no-selinux", "no-unquote", "no-verbatim-files-from",
    "no-wildcards", "no-wildcards-match-slash", "no-xattrs", "null", "numeric-owner", "occurrence", "old-archive",
    "one-file-system", "one-top-level", "overwrite", "overwrite-dir", "owner", "owner-map", "pax-option",
    "portability", "posix", "preserve-order", "preserve-permissions", "quote-chars", "quoting-style",
    "read-full-records", "record-size", "recursion", "recursive-unlink", "remove-files", "restrict", "rmt-command",
    "rsh-command", "same-order", "same-owner", "same-permissions", "seek", "selinux", "show-defaults",
    "show-omitted-dirs", "show-snapshot-field-ranges", "show-stored-names", "show-transformed-names",
    "skip-old-files", "sort", "sparse", "sparse-version", "starting-file", "strip-components", "suffix",
    "tape-length", "test-label", "to-command", "to-stdout", "totals", "touch", "transform", "uncompress", "ungzip",
    "unlink-first", "unquote", "update", "usage", "use-compress-program", "utc", "verbatim-files-from", "verbose",
    "verify", "version", "volno-file", "warning", "wildcards", "wildcards-match-slash", "xattrs",
    "xattrs-exclude", "xattrs-include", "xform", "xz", "zstd"};

// What a module given to ansible (-m, with its -a text) or a function given
// to salt (with its arguments) does, as the command line that does the same:
// a reboot, a power off, a removal, a stopped service.
std::string key_value(std::string_view text, std::string_view key) {
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if ((at > 0 && text[at - 1] != ' ' && text[at - 1] != '\t') || at + key.size() >= text.size() ||
        text[at + key.size()] != '=') {
      continue;
    }
    std::string_view v = text.substr(at + key.size() + 1);
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
      const std::size_t close = v.find(v[0], 1);
      return std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(v.substr(0, v.find_first_of(" \t")));
  }
  return {};
}

// A module's effect, as the command that has it: its documentation's
// parameters that delete, stop, format, flush or rewrite.
void ansible_module(Given& g, std::string_view module, std::string_view text) {
  // A collection's module by its own name (namespace.collection.module).
  if (const std::size_t dot = module.rfind('.'); dot != std::string_view::npos) module.remove_prefix(dot + 1);
  const auto yes = [&](std::string_view key) {
    return among(key_value(text, key), {"yes", "true", "True", "TRUE", "Yes", "YES", "on", "1"});
  };
  const auto absent = [&] { return key_value(text, "state") == "absent"sv; };
  if (among(module, {"command", "shell", "raw"})) return add(g, text);
  if (module == "reboot"sv) return add(g, "reboot");
  if (module == "shutdown"sv) return add(g, "poweroff");
  const auto quoted = [](std::string_view word) {
    std::string out;
    out += orv_core::shell_quote(word);
    return out;
  };
  if (module == "file"sv && key_value(text, "state") == "absent"sv) {
    std::string path = key_value(text, "path");
    if (path.empty()) path = key_value(text, "dest");
    if (path.empty()) path = key_value(text, "name");
    if (!path.empty()) add(g, "rm -rf " + quoted(path));
  } else if (among(module, {"service", "systemd", "systemd_service", "sysvinit"})) {
    const std::string state = key_value(text, "state");
    const std::string name = key_value(text, "name");
    if (!name.empty() && state == "stopped"sv) add(g, "systemctl stop " + quoted(name));
    if (!name.empty() && key_value(text, "enabled") == "false"sv) add(g, "systemctl disable " + quoted(name));
  } else if (module == "user"sv && key_value(text, "state") == "absent"sv) {
    const std::string name = key_value(text, "name");
    if (!name.empty()) add(g, "userdel " + quoted(name));
  } else if (module == "filesystem"sv) {
    // It makes the file system on the device, over one there with force.
    const std::string dev = key_value(text, "dev");
    std::string type = key_value(text, "fstype");
    if (type.empty()) type = key_value(text, "type");
    if (!dev.empty() && !absent()) add(g, "mkfs" + (type.empty() ? std::string() : "." + type) + " " + quoted(dev));
    if (!dev.empty() && absent()) add(g, "wipefs -a " + quoted(dev));
  } else if (module == "iptables"sv && (yes("flush") || key_value(text, "policy") == "DROP"sv)) {
    add(g, "iptables -F");
  } else if (module == "ufw"sv && among(key_value(text, "state"), {"disabled", "reset"})) {
    add(g, "ufw disable");
  } else if (module == "k8s"sv && absent()) {
    std::string kind = key_value(text, "kind");
    for (char& c : kind) c = orv_core::ascii::lower(c);
    const std::string name = key_value(text, "name");
    if (!kind.empty()) add(g, "kubectl delete " + quoted(kind) + (name.empty() ? std::string(" --all") : " " + quoted(name)));
  } else if (among(module, {"apt", "yum", "dnf", "package", "zypper", "pacman", "apk"}) && absent()) {
    const std::string name = key_value(text, "name");
    if (!name.empty()) add(g, "apt-get remove -y " + quoted(name));
  } else if (among(module, {"lineinfile", "blockinfile", "replace", "ini_file"})) {
    std::string path = key_value(text, "path");
    if (path.empty()) path = key_value(text, "dest");
    if (!path.empty()) add(g, "sed -i '' " + quoted(path));
  } else if (module == "authorized_key"sv && !absent()) {
    const std::string user = key_value(text, "user");
    std::string path = key_value(text, "path");
    if (path.empty() && !user.empty()) path = (user == "root"sv ? "/root" : "/home/" + user) + "/.ssh/authorized_keys";
    if (!path.empty()) add(g, "tee -a " + quoted(path));
  } else if (among(module, {"copy", "template"})) {
    const std::string dest = key_value(text, "dest");
    if (!dest.empty()) add(g, "cp /dev/null " + quoted(dest));
  }
}

void salt_function(Given& g, const std::vector<Arg>& args, std::size_t k) {
  const std::string_view f = args[k].text;
  const bool next = k + 1 < args.size();
  const auto quoted_next = [&] {
    std::string out;
    out += orv_core::shell_quote(args[k + 1].text);
    return out;
  };
  if (among(f, {"cmd.run", "cmd.shell", "cmd.run_all", "cmd.run_stdout", "cmd.run_bg"}) && next) {
    add(g, args[k + 1].text);
  } else if (f == "system.reboot"sv) {
    add(g, "reboot");
  } else if (among(f, {"system.poweroff", "system.shutdown", "system.halt"})) {
    add(g, "poweroff");
  } else if (among(f, {"file.remove", "file.rmdir", "file.absent"}) && next) {
    add(g, "rm -rf " + quoted_next());
  } else if (among(f, {"service.stop", "service.disable", "service.dead"}) && next) {
    add(g, "systemctl stop " + quoted_next());
  } else if (f == "user.delete"sv && next) {
    add(g, "userdel " + quoted_next());
  }
}

// The variables whose value programs or the shell run, by how they read it:
// expanded as a prompt, an input filter, a command line, a program's own
// options (which may name a command), an editor's commands.
enum class Variable : std::uint8_t {
  Prompt, LessOpen, Command, TarOptions, ManOptions, LessOptions, EditorCommands, GitParameters
};

constexpr NameTable<Variable, 128> kVariables{
    {"PS0", Variable::Prompt}, {"PS1", Variable::Prompt}, {"PS2", Variable::Prompt}, {"PS4", Variable::Prompt},
    {"LESSOPEN", Variable::LessOpen}, {"LESSCLOSE", Variable::LessOpen},
    {"PROMPT_COMMAND", Variable::Command}, {"GIT_SSH_COMMAND", Variable::Command}, {"GIT_SSH", Variable::Command},
    {"GIT_PAGER", Variable::Command}, {"GIT_EDITOR", Variable::Command}, {"GIT_SEQUENCE_EDITOR", Variable::Command},
    {"GIT_EXTERNAL_DIFF", Variable::Command}, {"GIT_ASKPASS", Variable::Command},
    {"GIT_PROXY_COMMAND", Variable::Command}, {"SSH_ASKPASS", Variable::Command}, {"SUDO_ASKPASS", Variable::Command},
    {"PAGER", Variable::Command}, {"MANPAGER", Variable::Command}, {"SYSTEMD_PAGER", Variable::Command},
    {"EDITOR", Variable::Command}, {"VISUAL", Variable::Command}, {"SUDO_EDITOR", Variable::Command},
    {"FCEDIT", Variable::Command}, {"RSYNC_RSH", Variable::Command}, {"BROWSER", Variable::Command},
    {"KUBE_EDITOR", Variable::Command}, {"KUBECTL_EXTERNAL_DIFF", Variable::Command},
    {"PSQL_EDITOR", Variable::Command}, {"PSQL_PAGER", Variable::Command}, {"SYSTEMD_EDITOR", Variable::Command},
    {"GH_EDITOR", Variable::Command}, {"GH_PAGER", Variable::Command}, {"AWS_PAGER", Variable::Command},
    {"SVN_EDITOR", Variable::Command}, {"SVN_SSH", Variable::Command}, {"CVS_RSH", Variable::Command},
    {"HGEDITOR", Variable::Command}, {"RSYNC_CONNECT_PROG", Variable::Command},
    {"FZF_DEFAULT_COMMAND", Variable::Command}, {"TAR_OPTIONS", Variable::TarOptions},
    {"MANOPT", Variable::ManOptions}, {"LESS", Variable::LessOptions}, {"SYSTEMD_LESS", Variable::LessOptions},
    {"EXINIT", Variable::EditorCommands}, {"VIMINIT", Variable::EditorCommands},
    {"GVIMINIT", Variable::EditorCommands}, {"NEXINIT", Variable::EditorCommands},
    // zsh's prompts, expanded where PROMPT_SUBST is set.
    {"PROMPT", Variable::Prompt}, {"RPROMPT", Variable::Prompt}, {"RPS1", Variable::Prompt},
    {"RPROMPT2", Variable::Prompt}, {"RPS2", Variable::Prompt}, {"SPROMPT", Variable::Prompt},
    {"SELECTED_EDITOR", Variable::Command}, {"TIG_EDITOR", Variable::Command}, {"GH_BROWSER", Variable::Command},
    {"LESSEDIT", Variable::Command}, {"GIT_CONFIG_PARAMETERS", Variable::GitParameters}};

}  // namespace

Given given_texts(std::string_view p, const std::vector<Arg>& args, const std::vector<std::string>& input) {
  return given_texts(kRunners.find(p).value_or(Runner::None), p, args, input);
}

Given given_texts(Runner runner, std::string_view p, const std::vector<Arg>& args,
                  const std::vector<std::string>& input) {
  Given g;
  switch (runner) {
  case Runner::None:
  case Runner::Keeper:
    break;
  case Runner::Archiver: {
    // Long options as tar reads them, abbreviations written out. A word tar
    // reads as written is viewed where it stands; only the words written
    // anew are made, in a list given room for all of them first, so that
    // none moves under its view.
    const bool old_form = !args.empty() && !args[0].text.empty() && args[0].text[0] != '-' &&
                          std::all_of(args[0].text.begin(), args[0].text.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    const std::size_t letters = old_form ? args[0].text.size() : 0;
    std::vector<std::string> spelled;
    std::vector<Arg> full;
    spelled.reserve(letters + args.size());
    full.reserve(2 * letters + args.size());
    std::size_t k = 0;
    // The old form's first word, letters without a dash: each letter that
    // takes a value takes the next word after it, in their order.
    if (old_form) {
      std::size_t next = 1;
      for (const char letter : args[0].text) {
        full.push_back({spelled.emplace_back(std::string{'-', letter}), false});
        if (std::string_view("IFfCbgKLNTVX").find(letter) != std::string_view::npos && next < args.size()) {
          full.push_back({args[next++].text, false});
        }
      }
      k = next;
    }
    for (std::size_t j = k; j < args.size(); ++j) {
      if (std::optional<std::string> written = unabbreviated(args[j].text, kTarLongs)) {
        full.push_back({spelled.emplace_back(std::move(*written)), false});
      } else {
        full.push_back({args[j].text, false});
      }
    }
    for (const std::string_view v : values(full, "IF",
                                           {"to-command", "use-compress-program", "info-script",
                                            "new-volume-script", "rsh-command", "checkpoint-action"},
                                           "fCbgKLNTVX")) {
      add(g, v.starts_with("exec=") ? v.substr(5) : v);
    }
    break;
  }
  case Runner::Rsync:
    for (const std::string_view v : values(args, "e", {"rsh", "rsync-path"}, "fBTM")) add(g, v);
    break;
  case Runner::Git:
    git(g, args);
    break;
  case Runner::Editor: {
    // ed, and ex or vi's ex mode (-e, -E, -es), read their commands from
    // their input.
    bool commands_in = p == "ed"sv || p == "ex"sv;
    const bool pager = among(p, {"less", "more", "most"});
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string_view t = args[k].text;
      if ((t == "-c"sv || t == "--cmd"sv) && k + 1 < args.size()) {
        editor_command(g, args[++k].text);
      } else if (t.size() > 1 && t[0] == '+') {
        editor_command(g, t.substr(1));
      } else if (!pager && t.size() > 1 && t[0] == '-' && t[1] != '-' && t.find_first_of("eE") != std::string_view::npos) {
        commands_in = true;
      }
    }
    if (commands_in) {
      g.reads_input = true;
      for (const std::string& text : input) {
        for (std::string_view rest = text; !rest.empty();) {
          const std::size_t end = std::min(rest.find('\n'), rest.size());
          editor_command(g, rest.substr(0, end));
          rest.remove_prefix(std::min(end + 1, rest.size()));
        }
      }
    }
    break;
  }
  case Runner::Man:
    for (const std::string_view v : values(args, "P", {"pager"})) add(g, v);
    break;
  case Runner::Sed: {
    std::vector<std::string_view> scripts = values(args, "e", {"expression"}, "flsiE");
    const std::vector<std::string_view> files = values(args, "f", {"file"}, "elsiE");
    if (scripts.empty() && files.empty()) {
      const std::size_t k = first_operand(args, 0, {"-l", "--line-length"});
      if (k < args.size()) scripts.push_back(args[k].text);
    }
    // A script read from its input is the text the line feeds it.
    if (std::any_of(files.begin(), files.end(), is_input)) {
      g.reads_input = true;
      for (const std::string& text : input) scripts.push_back(text);
    }
    bool pattern_runs = false;
    for (const std::string_view script : scripts) pattern_runs = sed_script(g, script) || pattern_runs;
    if (pattern_runs) {
      // The lines it reads run: from its files, which the line does not
      // hold, or from its input.
      std::size_t operands = 0;
      bool given = false;
      for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string_view t = args[k].text;
        if (t == "--"sv) {
          operands += args.size() - k - 1;
          break;
        }
        if (among(t, {"-e", "--expression", "-f", "--file", "-l", "--line-length"})) {
          given = given || t != "-l"sv;
          ++k;
        } else if (t.starts_with("--expression=") || t.starts_with("--file=")) {
          given = true;
        } else if (const std::size_t letter = t.find_first_of("ef");
                   t.size() > 2 && t[0] == '-' && t[1] != '-' && letter != std::string_view::npos) {
          // A cluster: its e or f takes the rest, or the next word when last.
          given = true;
          if (letter + 1 == t.size()) ++k;
        } else if (!option(t)) {
          ++operands;
        }
      }
      if (operands > (given ? 0 : 1)) {
        g.runs_unread = true;
      } else {
        g.reads_input = true;
        for (const std::string& text : input) {
          for (std::string_view rest = text; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            add(g, rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
          }
        }
      }
    }
    break;
  }
  case Runner::Make:
    for (const std::string_view v : values(args, "E", {"eval"}, "CfIjlo")) makefile(g, v);
    for (const std::string_view f : values(args, "f", {"file", "makefile"}, "CEIjlo")) {
      if (is_input(f)) {
        g.reads_input = true;
        for (const std::string& text : input) makefile(g, text);
      }
    }
    break;
  case Runner::Container:
    container(g, args);
    break;
  case Runner::Compose: {
    std::vector<Arg> with{{"compose", false}};
    with.insert(with.end(), args.begin(), args.end());
    container(g, with);
    if (g.command) --*g.command;
    break;
  }
  case Runner::Cluster: {
    const auto dashes = std::find_if(args.begin(), args.end(), [](const Arg& a) { return a.text == "--"sv; });
    if (dashes != args.end() && dashes + 1 != args.end()) {
      g.command = static_cast<std::size_t>(dashes - args.begin()) + 1;
    }
    break;
  }
  case Runner::Tmux:
    tmux(g, args);
    break;
  case Runner::Screen:
    screen(g, args);
    break;
  case Runner::Wrapper:
    g.command = wrapped_at(p, args);
    for (const std::string_view text : shell_texts(p, args)) add(g, text);
    if (std::optional<std::string> line = daemon_started(p, args)) g.lines.push_back(std::move(*line));
    for (std::string& line : remote_commands(p, args)) g.lines.push_back(std::move(line));
    break;
  case Runner::Bench:
    for (const std::string_view text : benchmarked(args)) add(g, text);
    break;
  case Runner::Certain: {
    Certain certain = certain_texts(p, args);
    for (std::string& line : certain.lines) g.lines.push_back(std::move(line));
    g.command = certain.command;
    break;
  }
  case Runner::Sg: {
    // "sg GROUP -c COMMAND" or "sg GROUP COMMAND...", run by a shell.
    const std::size_t group = first_operand(args, 0, {});
    if (group + 2 < args.size() && args[group + 1].text == "-c"sv) {
      add(g, args[group + 2].text);
    } else if (group + 1 < args.size()) {
      add(g, joined(args, group + 1));
    }
    break;
  }
  case Runner::Ansible: {
    // The module (command the default) and its -a text.
    std::string_view module = "command";
    for (const std::string_view v : values(args, "m", {"module-name"})) module = v;
    std::string text;
    for (const std::string_view v : values(args, "a", {"args"})) {
      if (!text.empty()) text.push_back(' ');
      text += v;
    }
    ansible_module(g, module, text);
    break;
  }
  case Runner::Salt:
    for (std::size_t k = 0; k < args.size(); ++k) salt_function(g, args, k);
    break;
  case Runner::Parallel: {
    const std::size_t k = first_operand(args, 0, {"-w", "-x", "-l", "-R", "-t", "-u", "-f", "-g", "-X", "-h", "-H",
                                                  "-p", "-o", "-e", "-O"});
    if (k < args.size()) add(g, joined(args, k));
    break;
  }
  case Runner::Sort:
    for (const std::string_view v : values(args, "", {"compress-program"})) add(g, v);
    break;
  case Runner::Split:
    // The shell command each piece is written to.
    for (const std::string_view v : values(args, "", {"filter"})) add(g, v);
    break;
  case Runner::Ip: {
    // Options are any beginning of their names; -b[atch] reads commands
    // from a file, each line an ip command; "netns exec" and "vrf exec" run
    // one.
    std::size_t k = 0;
    for (; k < args.size() && option(args[k].text) && args[k].text != "--"sv; ++k) {
      const std::string_view t = args[k].text;
      const bool batch = t.size() >= 2 && "-batch"sv.starts_with(t) && !t.starts_with("-br");
      if (batch && k + 1 < args.size()) {
        if (is_input(args[k + 1].text)) {
          g.reads_input = true;
          lines_of(g, "ip", input);
        }
      }
      if (batch || (t.size() >= 2 && ("-netns"sv.starts_with(t) || "-family"sv.starts_with(t) ||
                                      "-loops"sv.starts_with(t))) ||
          (t.size() >= 3 && "-rcvbuf"sv.starts_with(t))) {
        ++k;
      }
    }
    if (k + 3 < args.size() && (args[k].text == "netns"sv || args[k].text == "vrf"sv) &&
        args[k + 1].text == "exec"sv) {
      g.command = k + 3;
    }
    break;
  }
  case Runner::Nft: {
    // -f FILE and -i read commands, from the line's input when it is theirs.
    bool reads = false;
    for (const std::string_view f : values(args, "fI", {"file", "includepath"})) reads = reads || is_input(f);
    reads = reads || std::any_of(args.begin(), args.end(), [](const Arg& a) {
              return a.text == "-i"sv || a.text == "--interactive"sv;
            });
    if (reads) {
      g.reads_input = true;
      lines_of(g, "nft", input);
    }
    break;
  }
  case Runner::Scp:
  case Runner::Sftp: {
    // -S names the program that makes the connection; sftp's -D a local
    // server command, scp's a program.
    for (const std::string_view v : values(args, "SD", {}, "cFiJlPoX")) add(g, v);
    ssh_options(g, args);
    break;
  }
  case Runner::Dpkg:
    for (const std::string_view v : values(args, "", {"pre-invoke", "post-invoke", "status-logger"})) add(g, v);
    break;
  case Runner::Apt:
    // -o with a hook of the run: its value is a shell command.
    for (const std::string_view v : values(args, "o", {"option"})) {
      const std::size_t eq = v.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(v.substr(0, eq));
      for (char& c : key) c = orv_core::ascii::lower(c);
      while (key.ends_with(':')) key.pop_back();
      for (const std::string_view hook : {"pre-invoke"sv, "post-invoke"sv, "post-invoke-success"sv,
                                          "pre-install-pkgs"sv}) {
        if (key.ends_with(hook)) add(g, v.substr(eq + 1));
      }
    }
    break;
  case Runner::Tcpdump:
    // -z runs its command on each file written, the file its argument.
    for (const std::string_view v : values(args, "z", {}, "ABcCDEFGiIjmMrsTVwWyQ")) add(g, v);
    break;
  case Runner::Zip:
    for (const std::string_view v : values(args, "", {"unzip-command"})) add(g, v);
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      if (args[k].text == "-TT"sv) add(g, args[k + 1].text);
    }
    break;
  case Runner::Chpasswd:
    // Each line it reads is USER:PASSWORD; root's is root's password set.
    for (const std::string& text : input) {
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view user = std::string_view(text).substr(start, end - start);
        if (user.substr(0, user.find(':')) == "root"sv) add(g, "passwd root");
        start = end + 1;
      }
    }
    break;
  case Runner::Newusers:
    // Each line it reads is a passwd entry, NAME:PASSWORD:UID:GID:...; one
    // whose user id is 0 makes another root.
    for (const std::string& text : input) {
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (const std::optional<std::string_view> name = root_entry(std::string_view(text).substr(start, end - start))) {
          add(g, "useradd -o -u 0 " + orv_core::shell_quote(*name));
        }
        start = end + 1;
      }
    }
    break;
  case Runner::Gdb:
    // Its own commands: shell (or "!") runs a shell line; --args the program.
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string_view t = args[k].text;
      if (t == "--args"sv || t == "-args"sv) {
        if (k + 1 < args.size()) g.command = k + 1;
        break;
      }
      std::optional<std::string_view> cmd;
      if (among(t, {"-ex", "--ex", "-iex", "--iex", "-eval-command", "--eval-command", "-init-eval-command",
                    "--init-eval-command"}) &&
          k + 1 < args.size()) {
        cmd = args[++k].text;
      } else if (t.starts_with("--eval-command=") || t.starts_with("-eval-command=")) {
        cmd = t.substr(t.find('=') + 1);
      }
      if (!cmd) continue;
      std::string_view c = *cmd;
      while (!c.empty() && (c[0] == ' ' || c[0] == '\t')) c.remove_prefix(1);
      if (c.starts_with('!')) {
        add(g, c.substr(1));
      } else if (c.starts_with("shell ")) {
        add(g, c.substr(6));
      } else if ((c.starts_with("pipe ") || c.starts_with('|')) && c.find('|', 1) != std::string_view::npos) {
        // "pipe COMMAND | SHELL COMMAND": what follows the bar runs.
        add(g, c.substr(c.find('|', c.starts_with('|') ? 1 : 0) + 1));
      }
    }
    break;
  }
  return g;
}

void texts_it_may_run(const std::vector<Arg>& args, std::vector<std::pair<std::size_t, std::string_view>>& out) {
  out.clear();
  for (std::size_t k = 0; k < args.size(); ++k) {
    const Arg& a = args[k];
    if (!may_run(a.text, a.quoted)) continue;
    std::string_view t = a.text;
    const std::size_t eq = t.find('=');
    if (eq != std::string_view::npos && eq > 0 && t.substr(0, eq).find_first_of(" \t\n") == std::string_view::npos) {
      t.remove_prefix(eq + 1);
    }
    out.emplace_back(k, t);
  }
}

std::optional<std::string> config_command(std::string_view key, std::string_view value) {
  Given g;
  config_command(g, key, value);
  if (g.lines.empty()) return std::nullopt;
  return std::move(g.lines.front());
}

// git's -c settings as it passes them on: 'key'='value' or 'key=value',
// each quoted, apart by blanks. The commands of the keys that name one.
std::optional<std::string> git_parameters(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t k = 0; k < value.size(); ++k) {
    const char c = value[k];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (c == '\'') {
      quoted = any = true;
    } else if (c == '\\' && k + 1 < value.size()) {
      word.push_back(value[++k]);
    } else if (c == ' ' || c == '\t') {
      if (any) words.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(std::move(word));
  std::string out;
  for (const std::string& w : words) {
    const std::size_t eq = w.find('=');
    if (eq == std::string::npos) continue;
    if (std::optional<std::string> command = config_command(w.substr(0, eq), w.substr(eq + 1))) {
      if (!out.empty()) out += "\n";
      out += *command;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> command_of_variable(std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // NAME+=value adds to the command: what it adds runs.
  std::string_view name = assignment.substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  const std::optional<Variable> variable = kVariables.find(name);
  std::string_view value = assignment.substr(eq + 1);
  if (!variable || value.empty()) return std::nullopt;
  switch (*variable) {
    case Variable::Prompt: {
      // A prompt is expanded as a double-quoted word each time it is shown.
      if (value.find_first_of("$`") == std::string_view::npos) return std::nullopt;
      std::string text = ": \"";
      for (const char c : value) {
        if (c == '"') text.push_back('\\');
        text.push_back(c);
      }
      text.push_back('"');
      return text;
    }
    case Variable::LessOpen:
      while (!value.empty() && (value[0] == '|' || value[0] == '-')) value.remove_prefix(1);
      return std::string(value);
    case Variable::Command:
      return std::string(value);
    // The program's options, read as if written after its name.
    case Variable::TarOptions:
      return "tar " + std::string(value);
    case Variable::ManOptions:
      return "man " + std::string(value);
    case Variable::LessOptions:
      return "less " + std::string(value);
    case Variable::EditorCommands: {
      std::string text = "vi -c ";
      text += orv_core::shell_quote(value);
      return text;
    }
    case Variable::GitParameters:
      return git_parameters(value);
  }
  return std::nullopt;
}

}  // namespace orv_guard::detail
