#include "substitution_output.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "fed_texts.hpp"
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

// A format of date, stat or the like whose conversions all print digits,
// between the given punctuation.
bool numeric_format(std::string_view format, std::string_view conversions, std::string_view punctuation) {
  for (std::size_t k = 0; k < format.size(); ++k) {
    const char c = format[k];
    if (c == '%') {
      if (++k >= format.size() || conversions.find(format[k]) == std::string_view::npos) return false;
    } else if (!(c >= '0' && c <= '9') && punctuation.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Of date's and stat's conversions, those that print digits (a sign at
// most); the padded ones of date (%e, %k, %l) pad with a blank.
constexpr std::string_view kDateDigits = "sYmdHMSjuwyCIlNVGgUWz%FT";
constexpr std::string_view kDatePadded = "ekl";
constexpr std::string_view kStatDigits = "sYXZWihugbBo";

// A file the kernel writes: its counters and settings are not text a user
// put there. The settings that hold a text as written (a host name, a
// program to run) are not counted.
bool kernel_file(std::string_view path) {
  for (const std::string_view text :
       {"/proc/sys/kernel/hostname"sv, "/proc/sys/kernel/domainname"sv, "/proc/sys/kernel/core_pattern"sv,
        "/proc/sys/kernel/modprobe"sv, "/proc/sys/kernel/poweroff_cmd"sv, "/proc/sys/kernel/hotplug"sv,
        "/sys/kernel/uevent_helper"sv, "/proc/sys/fs/binfmt_misc/"sv}) {
    if (path.starts_with(text)) return false;
  }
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

// A stage whose output is digits (and blanks or punctuation) whatever its
// input; with `word`, digits with at most "-", ":" and "_" among them, one
// word that names nothing but itself.
bool number_stage(const Stage& s, bool word) {
  const std::string_view p = base(s.words[0]->text);
  if (p == "nproc"sv) return true;
  // getconf of a path's or a system's variable prints that value or "undefined".
  if (p == "getconf"sv) return !word;
  if (p == "id"sv) {
    for (std::size_t k = 1; k < s.words.size(); ++k) {
      const std::string_view t = s.words[k]->text;
      if (option(t) && (t.find('n') != std::string_view::npos || t == "--name"sv)) return false;
    }
    return has_letter(s, 'u') || has_letter(s, 'g') || (!word && has_letter(s, 'G'));
  }
  if (p == "wc"sv) {
    return operands(s).empty() && std::any_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) {
             return option(w->text) && w->text.find_first_of("lcwmL") != std::string_view::npos;
           });
  }
  if (among(p, {"grep", "egrep", "fgrep"})) {
    // One file at most, and no option that names the files: only a count.
    const std::vector<std::string_view> ops = operands(s, {"-e", "-f", "-m"});
    const bool pattern_given = std::any_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) {
      return w->text == "-e"sv || w->text == "-f"sv || w->text.starts_with("--regexp") || w->text.starts_with("--file");
    });
    return has_letter(s, 'c') && !has_letter(s, 'H') && !has_letter(s, 'r') && !has_letter(s, 'R') &&
           ops.size() <= (pattern_given ? 1u : 2u) &&
           std::none_of(s.words.begin(), s.words.end(), [](const tokenize::W* w) { return w->glob; });
  }
  if (p == "date"sv) {
    const std::vector<std::string_view> ops = operands(s, {"-d", "--date", "-r", "--reference"});
    if (ops.size() != 1 || !ops[0].starts_with('+')) return false;
    return word ? numeric_format(ops[0].substr(1), kDateDigits, "-:_")
                : numeric_format(ops[0].substr(1), std::string(kDateDigits) + std::string(kDatePadded), " -:._/");
  }
  if (p == "stat"sv) {
    for (std::size_t k = 1; k + 1 < s.words.size(); ++k) {
      const std::string_view t = s.words[k]->text;
      if (among(t, {"-c", "--format", "--printf"})) {
        return numeric_format(s.words[k + 1]->text, kStatDigits, word ? "-:_" : " -:._/");
      }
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
                   "register-python-argcomplete", "register-python-argcomplete3", "resize"});
}

// Tools that print their environment for the shell only when told so by a
// word of their own: gpg-agent --daemon, op signin, aws configure
// export-credentials, dbus-launch --sh-syntax.
bool setup_call(std::string_view p, const std::vector<std::string_view>& ops, const Stage& s) {
  if (p == "gpg-agent"sv) {
    return std::any_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) { return w->text == "--daemon"sv; });
  }
  if (p == "op"sv) return !ops.empty() && ops[0] == "signin"sv;
  // Given no program of its own to start, it prints the session's address.
  if (p == "dbus-launch"sv) {
    return ops.empty() && std::all_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) {
             return among(w->text, {"--sh-syntax", "--csh-syntax", "--auto-syntax", "-s", "-c", "--exit-with-session",
                                    "--exit-with-x11"});
           });
  }
  if (p == "aws"sv) return ops.size() >= 2 && ops[0] == "configure"sv && ops[1] == "export-credentials"sv;
  return false;
}

// The subcommands by which a tool prints its set-up code, completion script
// or environment for the shell.
bool setup_verb(std::string_view verb) {
  return among(verb, {"init", "virtualenv-init", "hook", "shellenv", "env", "docker-env", "podman-env", "activate",
                      "completion", "completions", "generate-shell-completion", "shell-completion", "autocomplete",
                      "widget", "path", "shell.bash", "shell.zsh", "shell.posix"});
}

// Programs whose words name what they print, or that run what they are given:
// their output is no tool's own set-up code.
// Names are compared without a version ("python3.11" is python). Wrappers
// run the words after them, and the file printers print a file, whatever
// it is named ("head init").
bool prints_anything(std::string_view program) {
  const std::string_view p = unversioned(program);
  return among(p, {"head", "tail", "less", "more", "most", "cut", "sort", "uniq", "nl", "strings", "fold", "fmt",
                   "paste", "column", "rev", "tee", "dd", "pv", "zcat", "bzcat", "xzcat", "zstdcat", "gunzip",
                   "nohup", "nice", "ionice", "timeout", "time", "stdbuf", "setsid", "unbuffer", "chrt", "taskset",
                   "flock", "chroot", "runuser", "pkexec", "run0", "watch", "strace", "ltrace", "valgrind",
                   "fakeroot", "eatmydata", "nocache", "setpriv", "systemd-run", "script", "parallel", "lua",
                   "luajit", "tclsh", "node", "nodejs", "pwsh", "Rscript", "julia"}) ||
         among(p, {"sh", "bash", "dash", "zsh", "ksh", "fish", "ash", "mksh", "csh", "tcsh", "busybox", "curl",
                   "wget", "cat", "tac", "echo", "printf", "base64", "base32", "xxd", "od", "tr", "sed", "awk",
                   "gawk", "perl", "python", "python2", "python3", "ruby", "node", "php", "lua", "nc", "ncat",
                   "socat", "ssh", "sudo", "doas", "su", "env", "eval", "exec", "command", "builtin", "xargs",
                   "find"});
}

// The options by which a tool prints its completion script or shell set-up
// code ("fzf --bash", "stern --completion=bash").
bool setup_option(std::string_view t) {
  if (among(t, {"--bash", "--zsh", "--fish", "--completion-script-bash", "--completion-script-zsh"})) return true;
  for (const std::string_view o : {"--completion"sv, "--completions"sv, "--generate-shell-completion"sv}) {
    if (t == o || (t.starts_with(o) && t.size() > o.size() && t[o.size()] == '=')) return true;
  }
  return false;
}

// perl -Mlocal::lib, with only the folders it is told to search: the
// module's own environment for the shell.
bool local_lib(const Stage& s) {
  bool module = false;
  for (std::size_t k = 1; k < s.words.size(); ++k) {
    const std::string_view t = s.words[k]->text;
    if (t == "-Mlocal::lib"sv || t.starts_with("-Mlocal::lib=")) {
      module = true;
    } else if (!(t.starts_with("-I") && t.size() > 2)) {
      return false;
    }
  }
  return module;
}

// "_NAME_COMPLETE=bash_source": a click tool's request for its completion script.
bool completion_variable(std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  const std::string_view name = assignment.substr(0, eq);
  const std::string_view value = assignment.substr(eq + 1);
  return name.starts_with('_') && name.ends_with("_COMPLETE") &&
         among(value, {"bash_source", "zsh_source", "fish_source", "source_bash", "source_zsh", "source_fish"});
}

bool setup_stage(const Stage& s, bool completion_asked) {
  const std::string_view p = base(s.words[0]->text);
  if (setup_program(p)) return true;
  if (among(p, {"perl", "perl5"})) return local_lib(s);
  if (prints_anything(p)) return false;
  // A completion script asked for through the tool's variable, as click's
  // tools are ("_PIPENV_COMPLETE=bash_source pipenv").
  if (completion_asked && s.words.size() == 1) return true;
  if (s.words.size() <= 3 && std::any_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) {
        return setup_option(w->text);
      })) {
    return true;
  }
  std::vector<std::string_view> ops = operands(s, {"-p", "--profile"});
  // "micromamba shell hook", "devbox global shellenv": the verb one level down.
  if (ops.size() > 1 && among(ops[0], {"shell", "global"}) && setup_verb(ops[1])) ops.erase(ops.begin());
  if (setup_call(p, ops, s)) return true;
  if (ops.empty() || !setup_verb(ops[0])) return false;
  // "docker run init" runs an image: a container tool's verb must come first.
  if (among(p, {"docker", "podman", "kubectl"}) && s.words[1]->text != ops[0]) return false;
  return true;
}

// mktemp makes the file or folder it names; told -u or --dry-run it only
// names one, which another may take first.
bool fresh_path(const Stage& s) {
  if (base(s.words[0]->text) != "mktemp"sv) return false;
  return std::none_of(s.words.begin() + 1, s.words.end(), [](const tokenize::W* w) {
    const std::string_view t = w->text;
    return t == "--dry-run"sv || (t.size() > 1 && t[0] == '-' && t[1] != '-' && t.find('u') != std::string_view::npos);
  });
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
  bool completion_asked = false;
  bool target = false;  // the next word is a redirection's
  for (const tokenize::Tok& tok : lexed.tokens) {
    if (const tokenize::W* w = tok.word()) {
      if (std::exchange(target, false)) continue;
      // Assignments before the program (SHELL=/bin/sh lesspipe).
      if (stages.back().words.empty() && tokenize::is_assign(w->text)) {
        completion_asked = completion_asked || completion_variable(w->text);
        continue;
      }
      if (w->dynamic || w->brace) return Output::Other;
      stages.back().words.push_back(w);
    } else if (tok.kind == tokenize::Tok::Kind::Redir) {
      target = true;
    } else if (tok.op == tokenize::OpKind::Pipe) {
      stages.emplace_back();
    } else if (tok.op != tokenize::OpKind::Newline) {
      return Output::Other;
    }
  }
  if (std::any_of(stages.begin(), stages.end(), [](const Stage& s) { return s.words.empty(); })) return Output::Other;
  if (number_stage(stages.back(), true)) return Output::Digits;
  if (number_stage(stages.back(), false) || (stages.size() == 1 && kernel_stage(stages[0]))) return Output::Number;
  if (stages.size() == 1 && setup_stage(stages[0], completion_asked)) return Output::ShellSetup;
  if (stages.size() == 1 && fresh_path(stages[0])) return Output::FreshPath;
  return Output::Other;
}

}  // namespace orv_guard::detail
