#include "substitution_output.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

using Names = std::initializer_list<std::string_view>;

bool among(std::string_view word, Names names) { return std::find(names.begin(), names.end(), word) != names.end(); }

bool option(std::string_view t) { return t.size() > 1 && t[0] == '-'; }

std::string_view base(std::string_view t) {
  const std::size_t slash = t.rfind('/');
  return slash == std::string_view::npos ? t : t.substr(slash + 1);
}

struct Stage {
  std::vector<const tokenize::W*> words;
};

// The words that are no option, after the program.
std::vector<std::string_view> operands(const Stage& s, Names takes = {}) {
  std::vector<std::string_view> out;
  for (std::size_t k = 1; k < s.words.size(); ++k) {
    const std::string_view t = s.words[k]->text;
    if (option(t)) {
      if (among(t, takes)) ++k;
      continue;
    }
    out.push_back(t);
  }
  return out;
}

bool has_letter(const Stage& s, char letter) {
  for (std::size_t k = 1; k < s.words.size(); ++k) {
    const std::string_view t = s.words[k]->text;
    if (t.size() > 1 && t[0] == '-' && t[1] != '-' && t.find(letter) != std::string_view::npos) return true;
  }
  return false;
}

// A format of date, stat or the like whose conversions all print digits.
bool numeric_format(std::string_view format, std::string_view conversions) {
  for (std::size_t k = 0; k < format.size(); ++k) {
    const char c = format[k];
    if (c == '%') {
      if (++k >= format.size() || conversions.find(format[k]) == std::string_view::npos) return false;
    } else if (!(c >= '0' && c <= '9') && std::string_view(" -:._/").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A file the kernel writes: its counters and settings are not text a user
// put there.
bool kernel_file(std::string_view path) {
  if (path.starts_with("/sys/") || path.starts_with("/proc/sys/") || path.starts_with("/proc/pressure/")) return true;
  return among(path, {"/proc/meminfo", "/proc/loadavg", "/proc/uptime", "/proc/stat", "/proc/vmstat",
                      "/proc/cpuinfo", "/proc/diskstats"});
}

// An awk program that prints only what it reads and the numbers it counts:
// no string of its own, no printf (whose %c makes any character), and no
// call out.
bool plain_awk(std::string_view program) {
  if (program.find_first_of("\"\\|") != std::string_view::npos) return false;
  for (const std::string_view call : {"printf"sv, "system"sv, "getline"sv, "sprintf"sv, "ENVIRON"sv}) {
    if (program.find(call) != std::string_view::npos) return false;
  }
  return true;
}

// A stage whose output is digits (and blanks or punctuation) whatever its input.
bool number_stage(const Stage& s) {
  const std::string_view p = base(s.words[0]->text);
  if (among(p, {"nproc", "getconf"})) return true;
  if (p == "id"sv) {
    for (std::size_t k = 1; k < s.words.size(); ++k) {
      const std::string_view t = s.words[k]->text;
      if (option(t) && (t.find('n') != std::string_view::npos || t == "--name"sv)) return false;
    }
    return has_letter(s, 'u') || has_letter(s, 'g') || has_letter(s, 'G');
  }
  if (p == "wc"sv) {
    return operands(s).empty() && std::any_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) {
             return option(w->text) && w->text.find_first_of("lcwmL") != std::string_view::npos;
           });
  }
  if (among(p, {"grep", "egrep", "fgrep"})) {
    const std::vector<std::string_view> ops = operands(s, {"-e", "-f", "-m"});
    return has_letter(s, 'c') && ops.size() <= 2 &&
           std::none_of(s.words.begin(), s.words.end(), [](const tokenize::W* w) { return w->glob; });
  }
  if (p == "date"sv) {
    const std::vector<std::string_view> ops = operands(s, {"-d", "--date", "-r", "--reference"});
    return ops.size() == 1 && ops[0].starts_with('+') && numeric_format(ops[0].substr(1), "sYmdHMSjuwyCeIklNVGgUWz%");
  }
  if (p == "stat"sv) {
    for (std::size_t k = 1; k + 1 < s.words.size(); ++k) {
      const std::string_view t = s.words[k]->text;
      if (among(t, {"-c", "--format", "--printf"})) return numeric_format(s.words[k + 1]->text, "sYXZWihugbBo");
    }
    return false;
  }
  if (p == "tr"sv) {
    // tr -dc 0-9: every byte not a digit deleted.
    const std::vector<std::string_view> ops = operands(s);
    return has_letter(s, 'd') && (has_letter(s, 'c') || has_letter(s, 'C')) && ops.size() == 1 &&
           among(ops[0], {"0-9", "[:digit:]", "0123456789", "0-9\\n", "[:digit:]\\n"});
  }
  return false;
}

// A single stage reading only kernel files, through a program that prints
// what it reads.
bool kernel_stage(const Stage& s) {
  const std::string_view p = base(s.words[0]->text);
  std::vector<std::string_view> files = operands(s, {"-n", "-c", "-f", "-d"});
  if (p == "awk"sv || p == "gawk"sv || p == "mawk"sv) {
    if (files.empty() || !plain_awk(files.front()) || has_letter(s, 'v') || has_letter(s, 'f')) return false;
    files.erase(files.begin());
  } else if (!among(p, {"cat", "head", "tail", "cut"})) {
    return false;
  }
  return !files.empty() && std::all_of(files.begin(), files.end(), kernel_file);
}

// Prints the shell code a tool sets the shell up with, whatever its options.
bool setup_program(std::string_view p) {
  return among(p, {"ssh-agent", "keychain", "gnome-keyring-daemon", "dircolors", "lesspipe", "lessfile", "thefuck",
                   "register-python-argcomplete", "register-python-argcomplete3"});
}

// The subcommands by which a tool prints its set-up code, completion script
// or environment for the shell.
bool setup_verb(std::string_view verb) {
  return among(verb, {"init", "virtualenv-init", "hook", "shellenv", "env", "docker-env", "podman-env", "activate",
                      "completion", "completions", "generate-shell-completion", "path", "shell.bash", "shell.zsh",
                      "shell.posix"});
}

// Programs whose words name what they print, or that run what they are given:
// their output is no tool's own set-up code.
bool prints_anything(std::string_view p) {
  return among(p, {"sh", "bash", "dash", "zsh", "ksh", "fish", "ash", "mksh", "csh", "tcsh", "busybox", "curl",
                   "wget", "cat", "tac", "echo", "printf", "base64", "base32", "xxd", "od", "tr", "sed", "awk",
                   "gawk", "perl", "python", "python2", "python3", "ruby", "node", "php", "lua", "nc", "ncat",
                   "socat", "ssh", "sudo", "doas", "su", "env", "eval", "exec", "command", "builtin", "xargs",
                   "find"});
}

bool setup_stage(const Stage& s) {
  const std::string_view p = base(s.words[0]->text);
  if (setup_program(p)) return true;
  if (prints_anything(p)) return false;
  const std::vector<std::string_view> ops = operands(s, {"-p", "--profile"});
  if (ops.empty() || !setup_verb(ops[0])) return false;
  // "docker run init" runs an image: a container tool's verb must come first.
  if (among(p, {"docker", "podman", "kubectl"}) && s.words[1]->text != ops[0]) return false;
  return true;
}

}  // namespace

Output substitution_output(std::string_view body) {
  // Short, and with no substitution of its own: a number or a set-up call is
  // written so, and its reading then costs little and reads nothing nested.
  if (body.size() > 256 || body.find_first_of("`") != std::string_view::npos ||
      body.find("$(") != std::string_view::npos || body.find("<(") != std::string_view::npos ||
      body.find(">(") != std::string_view::npos) {
    return Output::Other;
  }
  tokenize::Vars vars;
  const tokenize::Lexed lexed = tokenize::lex(body, vars);
  if (lexed.unterminated || lexed.capped || lexed.runs_unknown) return Output::Other;
  std::vector<Stage> stages(1);
  bool target = false;  // the next word is a redirection's
  for (const tokenize::Tok& tok : lexed.tokens) {
    if (const tokenize::W* w = std::get_if<tokenize::W>(&tok)) {
      if (std::exchange(target, false)) continue;
      // Assignments before the program (SHELL=/bin/sh lesspipe).
      if (stages.back().words.empty() && tokenize::is_assign(w->text)) continue;
      if (w->dynamic || w->brace) return Output::Other;
      stages.back().words.push_back(w);
    } else if (std::holds_alternative<tokenize::Redir>(tok)) {
      target = true;
    } else if (std::get<tokenize::Op>(tok).kind == tokenize::OpKind::Pipe) {
      stages.emplace_back();
    } else if (std::get<tokenize::Op>(tok).kind != tokenize::OpKind::Newline) {
      return Output::Other;
    }
  }
  if (std::any_of(stages.begin(), stages.end(), [](const Stage& s) { return s.words.empty(); })) return Output::Other;
  if (number_stage(stages.back()) || (stages.size() == 1 && kernel_stage(stages[0]))) return Output::Number;
  if (stages.size() == 1 && setup_stage(stages[0])) return Output::ShellSetup;
  return Output::Other;
}

}  // namespace orv_guard::detail
