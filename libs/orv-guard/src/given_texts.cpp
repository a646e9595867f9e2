#include "given_texts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "literal.hpp"
#include "name_table.hpp"
#include "orv_core/ascii.hpp"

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
std::optional<std::string_view> value_at(const std::vector<Arg>& args, std::size_t k, std::string_view shorts,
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
std::vector<std::string_view> values(const std::vector<Arg>& args, std::string_view shorts, Names longs,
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

// The index of the first word that is not an option, options of `takes`
// (exact words) skipping their value too.
std::size_t first_operand(const std::vector<Arg>& args, std::size_t from, Names takes) {
  std::size_t k = from;
  while (k < args.size() && option(args[k].text)) {
    if (args[k].text == "--"sv) return k + 1;
    k += among(args[k].text, takes) ? 2 : 1;
  }
  return k;
}

std::string joined(const std::vector<Arg>& args, std::size_t from) {
  std::string out;
  for (std::size_t k = from; k < args.size(); ++k) {
    if (k > from) out.push_back(' ');
    out += args[k].text;
  }
  return out;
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
void sed_script(Given& g, std::string_view s) {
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
      const std::string_view flags = to_end(";\n}");
      if (command == 's' && flags.find('e') != std::string_view::npos) add(g, replacement);
    } else if (command == 'e') {
      add(g, to_end("\n"));
    } else if (command == 'a' || command == 'i' || command == 'c' || command == '#') {
      to_end("\n");
    } else {
      to_end(";\n}");
    }
  }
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
                                     "program"sv, "external"sv, "textconv"sv, "command"sv, "driver"sv, "helper"sv}) {
    if (key.ends_with(end)) return true;
  }
  return false;
}

void git(Given& g, const std::vector<Arg>& args) {
  for (std::size_t k = 0; k < args.size() && option(args[k].text); ++k) {
    const std::string_view t = args[k].text;
    if (t != "-c"sv && t != "-C"sv && t != "--git-dir"sv && t != "--work-tree"sv && t != "--namespace"sv) continue;
    if (t == "-c"sv && k + 1 < args.size()) {
      const std::string_view kv = args[k + 1].text;
      const std::size_t eq = kv.find('=');
      if (eq != std::string_view::npos && command_key(std::string(kv.substr(0, eq)))) {
        std::string_view value = kv.substr(eq + 1);
        // An alias runs a shell command only when it begins with "!".
        if (kv.substr(0, 6) == "alias."sv && !value.starts_with('!')) value = {};
        if (value.starts_with('!')) value.remove_prefix(1);
        add(g, value);
      }
    }
    ++k;
  }
}

// docker, podman and the like: exec and run run a command in a container.
void container(Given& g, const std::vector<Arg>& args) {
  static const Names kGlobal = {"-H", "--host", "-c", "--context", "--config", "-l", "--log-level", "--url",
                                "--connection", "--root", "--runroot"};
  static const Names kExec = {"-e", "--env", "--env-file", "-u", "--user", "-w", "--workdir", "--detach-keys",
                              "--index"};
  static const Names kRun = {"-e", "--env", "--env-file", "-u", "--user", "-w", "--workdir", "-p", "--publish",
                             "-v", "--volume", "--name", "--network", "--net", "-h", "--hostname", "-l",
                             "--label", "--mount", "--restart", "-m", "--memory", "--cpus", "--add-host",
                             "--device", "--log-driver", "--log-opt", "--dns", "--cap-add", "--cap-drop",
                             "--security-opt", "--ulimit", "--tmpfs", "--platform", "--pull", "--runtime",
                             "--shm-size", "--stop-signal", "--entrypoint", "-a", "--attach", "--gpus", "--ipc",
                             "--pid", "--expose", "--link", "--volumes-from", "--group-add", "--ip", "--userns",
                             "--cgroupns", "--uts", "--sysctl", "--cpuset-cpus", "--cpu-shares", "-c",
                             "--health-cmd", "--label-file", "--memory-swap"};
  std::size_t k = first_operand(args, 0, kGlobal);
  if (k < args.size() && (args[k].text == "container"sv || args[k].text == "compose"sv)) {
    k = first_operand(args, k + 1, {"-f", "--file", "-p", "--project-name", "--env-file", "--profile"});
  }
  if (k >= args.size()) return;
  const std::string_view sub = args[k].text;
  const bool exec = sub == "exec"sv;
  if (!exec && sub != "run"sv) return;
  const std::size_t target = first_operand(args, k + 1, exec ? kExec : kRun);
  for (std::size_t o = k + 1; o < target; ++o) {
    if (args[o].text.starts_with("--health-cmd")) {
      bool next = false;
      if (const auto v = value_at(args, o, "", {"health-cmd"}, next)) add(g, *v);
    }
  }
  if (target + 1 < args.size()) g.command = target + 1;
}

// One tmux command, `sub` with its words after it: keys sent to a pane are
// typed there; a new session, window or pane, run-shell and if-shell run a
// shell command.
void tmux_command(Given& g, std::string_view sub, std::span<const Arg> after) {
  // The options of these commands that take a value, as letters.
  constexpr std::string_view kValues = "cdeFflLnNpstTwxyXhH";
  std::vector<std::string_view> words;
  for (std::size_t j = 0; j < after.size(); ++j) {
    const std::string_view t = after[j].text;
    if (option(t) && words.empty() && !after[j].quoted) {
      if (t.size() == 2 && kValues.find(t[1]) != std::string_view::npos && t[1] != 'd' && t[1] != 'h' &&
          t[1] != 'H' && t[1] != 'X') {
        ++j;
      }
      continue;
    }
    words.push_back(t);
  }
  if (words.empty()) return;
  if (among(sub, {"send-keys", "send", "send-key"})) {
    std::string typed;
    for (const std::string_view w : words) {
      if (among(w, {"Enter", "C-m", "C-j", "KPEnter"})) {
        typed.push_back('\n');
      } else if (w == "Space"sv) {
        typed.push_back(' ');
      } else {
        typed += w;
      }
    }
    std::size_t start = 0;
    while (start <= typed.size()) {
      const std::size_t end = std::min(typed.find('\n', start), typed.size());
      add(g, std::string_view(typed).substr(start, end - start));
      start = end + 1;
    }
  } else if (among(sub, {"if-shell", "if"})) {
    add(g, words.front());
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

// screen -X stuff types its text into a window; screen with a program runs it.
void screen(Given& g, const std::vector<Arg>& args) {
  std::size_t k = 0;
  while (k < args.size() && option(args[k].text)) {
    const std::string_view t = args[k].text;
    if (t == "-X"sv) {
      if (k + 1 >= args.size()) return;
      const std::string_view cmd = args[k + 1].text;
      if (cmd == "stuff"sv) {
        for (std::size_t j = k + 2; j < args.size(); ++j) {
          std::string text(args[j].text);
          for (const std::string_view enter : {"^M"sv, "\\n"sv, "\\r"sv, "\\015"sv, "\\012"sv, "\r"sv}) {
            for (std::size_t at; (at = text.find(enter)) != std::string::npos;) text.replace(at, enter.size(), "\n");
          }
          std::size_t start = 0;
          while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            add(g, std::string_view(text).substr(start, end - start));
            start = end + 1;
          }
        }
      } else if ((cmd == "screen"sv || cmd == "exec"sv) && k + 2 < args.size()) {
        g.command = k + 2;
      }
      return;
    }
    const bool value = among(t, {"-S", "-c", "-e", "-h", "-p", "-s", "-T", "-t", "-Logfile"}) ||
                       (t.size() > 2 && t[1] != '-' && t.back() == 'S');
    k += value ? 2 : 1;
  }
  if (k < args.size()) g.command = k;
}

// How a program handles the texts its words hand it, and for one known to run
// some, how it takes them.
enum class Runner : std::uint8_t {
  None, Keeper, Archiver, Rsync, Git, Editor, Man, Sed, Make, Container, Compose, Cluster, Tmux, Screen, Sg,
  Ansible, Salt, Parallel
};

// The programs that only print, search or store their words (man is not
// among them: its -P names the pager it runs), and those known to run some.
constexpr NameTable<Runner, 256> kPrograms = [] {
  using enum Runner;
  return NameTable<Runner, 256>{
      {"echo", Keeper}, {"printf", Keeper}, {"grep", Keeper}, {"egrep", Keeper}, {"fgrep", Keeper}, {"zgrep", Keeper},
      {"zegrep", Keeper}, {"zfgrep", Keeper}, {"rg", Keeper}, {"ag", Keeper}, {"ack", Keeper}, {"pcregrep", Keeper},
      {"help", Keeper}, {"info", Keeper}, {"apropos", Keeper}, {"whatis", Keeper}, {"logger", Keeper},
      {"notify-send", Keeper}, {"wall", Keeper}, {"banner", Keeper}, {"figlet", Keeper}, {"cowsay", Keeper},
      {"type", Keeper}, {"which", Keeper}, {"whereis", Keeper}, {"test", Keeper}, {"[", Keeper}, {"[[", Keeper},
      {"true", Keeper}, {"false", Keeper}, {":", Keeper}, {"history", Keeper}, {"read", Keeper}, {"export", Keeper},
      {"declare", Keeper}, {"local", Keeper}, {"readonly", Keeper}, {"typeset", Keeper}, {"alias", Keeper},
      {"unalias", Keeper}, {"let", Keeper}, {"cd", Keeper}, {"pushd", Keeper}, {"mkdir", Keeper}, {"ls", Keeper},
      {"cat", Keeper}, {"touch", Keeper}, {"jq", Keeper}, {"yq", Keeper}, {"column", Keeper}, {"cut", Keeper},
      {"sort", Keeper}, {"uniq", Keeper}, {"wc", Keeper}, {"head", Keeper}, {"tail", Keeper}, {"tr", Keeper},
      {"date", Keeper}, {"basename", Keeper}, {"dirname", Keeper}, {"realpath", Keeper}, {"stat", Keeper},
      {"file", Keeper}, {"tar", Archiver}, {"bsdtar", Archiver}, {"gtar", Archiver}, {"rsync", Rsync}, {"git", Git},
      {"vi", Editor}, {"vim", Editor}, {"nvim", Editor}, {"view", Editor}, {"vimdiff", Editor}, {"ex", Editor},
      {"gvim", Editor}, {"rvim", Editor}, {"evim", Editor}, {"less", Editor}, {"more", Editor}, {"most", Editor},
      {"man", Man}, {"sed", Sed}, {"gsed", Sed}, {"make", Make}, {"gmake", Make}, {"docker", Container},
      {"podman", Container}, {"nerdctl", Container}, {"docker-compose", Compose}, {"podman-compose", Compose},
      {"kubectl", Cluster}, {"oc", Cluster}, {"lxc", Cluster}, {"incus", Cluster}, {"multipass", Cluster},
      {"tmux", Tmux}, {"screen", Screen}, {"sg", Sg}, {"ansible", Ansible}, {"salt", Salt}, {"salt-call", Salt},
      {"salt-ssh", Salt}, {"pdsh", Parallel}, {"pssh", Parallel}, {"parallel-ssh", Parallel}, {"clush", Parallel}};
}();

// The variables whose value programs or the shell run, by how they read it.
enum class Variable : std::uint8_t { Prompt, LessOpen, Command };

constexpr NameTable<Variable, 64> kVariables{
    {"PS0", Variable::Prompt}, {"PS1", Variable::Prompt}, {"PS2", Variable::Prompt}, {"PS4", Variable::Prompt},
    {"LESSOPEN", Variable::LessOpen}, {"LESSCLOSE", Variable::LessOpen},
    {"PROMPT_COMMAND", Variable::Command}, {"GIT_SSH_COMMAND", Variable::Command}, {"GIT_SSH", Variable::Command},
    {"GIT_PAGER", Variable::Command}, {"GIT_EDITOR", Variable::Command}, {"GIT_SEQUENCE_EDITOR", Variable::Command},
    {"GIT_EXTERNAL_DIFF", Variable::Command}, {"GIT_ASKPASS", Variable::Command},
    {"GIT_PROXY_COMMAND", Variable::Command}, {"SSH_ASKPASS", Variable::Command}, {"SUDO_ASKPASS", Variable::Command},
    {"PAGER", Variable::Command}, {"MANPAGER", Variable::Command}, {"SYSTEMD_PAGER", Variable::Command},
    {"EDITOR", Variable::Command}, {"VISUAL", Variable::Command}, {"SUDO_EDITOR", Variable::Command},
    {"FCEDIT", Variable::Command}, {"RSYNC_RSH", Variable::Command}, {"BROWSER", Variable::Command}};

}  // namespace

Handling handling(std::string_view p) {
  const Runner runner = kPrograms.find(p).value_or(Runner::None);
  return runner == Runner::None ? Handling::MayRun : runner == Runner::Keeper ? Handling::Keeps : Handling::Runs;
}

Given given_texts(std::string_view p, const std::vector<Arg>& args, const std::vector<std::string>& docs) {
  Given g;
  switch (kPrograms.find(p).value_or(Runner::None)) {
  case Runner::None:
  case Runner::Keeper:
    break;
  case Runner::Archiver:
    for (const std::string_view v : values(args, "IF",
                                           {"to-command", "use-compress-program", "info-script",
                                            "new-volume-script", "rsh-command", "checkpoint-action"},
                                           "fCbgKLNTVX")) {
      add(g, v.starts_with("exec=") ? v.substr(5) : v);
    }
    break;
  case Runner::Rsync:
    for (const std::string_view v : values(args, "e", {"rsh", "rsync-path"}, "fBTM")) add(g, v);
    break;
  case Runner::Git:
    git(g, args);
    break;
  case Runner::Editor:
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string_view t = args[k].text;
      if ((t == "-c"sv || t == "--cmd"sv) && k + 1 < args.size()) {
        editor_command(g, args[++k].text);
      } else if (t.size() > 1 && t[0] == '+') {
        editor_command(g, t.substr(1));
      }
    }
    break;
  case Runner::Man:
    for (const std::string_view v : values(args, "P", {"pager"})) add(g, v);
    break;
  case Runner::Sed: {
    std::vector<std::string_view> scripts = values(args, "e", {"expression"}, "flsiE");
    if (scripts.empty()) {
      const std::size_t k = first_operand(args, 0, {"-f", "--file", "-l", "--line-length"});
      if (k < args.size()) scripts.push_back(args[k].text);
    }
    for (const std::string_view script : scripts) sed_script(g, script);
    break;
  }
  case Runner::Make:
    for (const std::string_view v : values(args, "E", {"eval"}, "CfIjlo")) makefile(g, v);
    for (const std::string_view f : values(args, "f", {"file", "makefile"}, "CEIjlo")) {
      if (f == "-"sv || f == "/dev/stdin"sv) {
        g.reads_docs = true;
        for (const std::string& doc : docs) makefile(g, doc);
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
    // The command and shell modules (command the default) run their -a text.
    std::string_view module = "command";
    for (const std::string_view v : values(args, "m", {"module-name"})) module = v;
    if (module.starts_with("ansible.builtin.")) module.remove_prefix(16);
    if (among(module, {"command", "shell", "raw"})) {
      for (const std::string_view v : values(args, "a", {"args"})) add(g, v);
    }
    break;
  }
  case Runner::Salt:
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      if (among(args[k].text, {"cmd.run", "cmd.shell", "cmd.run_all", "cmd.run_stdout"})) add(g, args[k + 1].text);
    }
    break;
  case Runner::Parallel: {
    const std::size_t k = first_operand(args, 0, {"-w", "-x", "-l", "-R", "-t", "-u", "-f", "-g", "-X", "-h", "-H",
                                                  "-p", "-o", "-e", "-O"});
    if (k < args.size()) add(g, joined(args, k));
    break;
  }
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

std::optional<std::string> command_of_variable(std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::optional<Variable> variable = kVariables.find(assignment.substr(0, eq));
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
  }
  return std::nullopt;
}

}  // namespace orv_guard::detail
