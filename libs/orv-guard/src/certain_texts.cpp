#include "certain_texts.hpp"

#include <algorithm>

#include "fed_texts.hpp"
#include "orv_core/shell_quote.hpp"
#include "powershell_commands.hpp"
#include "word_tests.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

// The value of `name` (or of one of its spellings) among the arguments:
// "--wrap X" or "--wrap=X".
std::vector<std::string_view> values_of(const std::vector<Arg>& args, std::initializer_list<std::string_view> names) {
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k].text;
    for (const std::string_view name : names) {
      if (a == name && k + 1 < args.size()) {
        out.push_back(args[++k].text);
        break;
      }
      if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        out.push_back(a.substr(name.size() + 1));
        break;
      }
    }
  }
  return out;
}

// ---- Emacs Lisp -----------------------------------------------------------

// A Lisp string at `at`: its text and where it ends.
std::optional<std::pair<std::string, std::size_t>> lisp_string(std::string_view code, std::size_t at) {
  if (at >= code.size() || code[at] != '"') return std::nullopt;
  std::string text;
  for (std::size_t k = at + 1; k < code.size(); ++k) {
    if (code[k] == '\\' && k + 1 < code.size()) {
      const char next = code[++k];
      text.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    } else if (code[k] == '"') {
      return std::pair{std::move(text), k + 1};
    } else {
      text.push_back(code[k]);
    }
  }
  return std::nullopt;
}

std::size_t skip_blank(std::string_view code, std::size_t at) {
  while (at < code.size() && (code[at] == ' ' || code[at] == '\t' || code[at] == '\n')) ++at;
  return at;
}

// The forms' arguments up to their closing parenthesis: each a string, or
// nothing for a symbol or a form.
std::vector<std::optional<std::string>> lisp_arguments(std::string_view code, std::size_t at) {
  std::vector<std::optional<std::string>> out;
  while (out.size() < 64) {
    at = skip_blank(code, at);
    if (at >= code.size() || code[at] == ')') break;
    if (const auto s = lisp_string(code, at)) {
      out.emplace_back(s->first);
      at = s->second;
      continue;
    }
    int level = 0;
    for (; at < code.size(); ++at) {
      const char c = code[at];
      if (c == '(') ++level;
      if (c == ')' && level-- == 0) break;
      if (level == 0 && (c == ' ' || c == '\t' || c == '\n')) break;
    }
    out.emplace_back(std::nullopt);
  }
  return out;
}

// (delete-directory DIR RECURSIVE) with a RECURSIVE other than nil takes
// the whole tree without asking: rm -rf's line for a DIR written out.
std::optional<std::string> elisp_tree_delete(std::string_view code, std::size_t after_name) {
  const auto dir = lisp_string(code, skip_blank(code, after_name));
  if (!dir) return std::nullopt;
  const std::size_t flag = skip_blank(code, dir->second);
  std::size_t end = flag;
  while (end < code.size() && code[end] != ' ' && code[end] != ')' && code[end] != '\t' && code[end] != '\n') ++end;
  const std::string_view recursive = code.substr(flag, end - flag);
  if (recursive.empty() || recursive == "nil"sv) return std::nullopt;
  return orv_core::shell_command({"rm", "-rf", dir->first});
}

// The shell calls of Emacs Lisp whose command is written out: the
// shell-command family's string, and call-process's or start-process's
// program and string arguments; and its recursive directory deletes.
void elisp_calls(std::string_view code, std::vector<std::string>& lines) {
  struct Form {
    std::string_view name;
    std::size_t command;  // the argument that is the command line, or the program
    bool words;           // the program and the string arguments after it
  };
  static constexpr Form kForms[] = {
      {"shell-command", 0, false},        {"shell-command-to-string", 0, false},
      {"async-shell-command", 0, false},  {"call-process-shell-command", 0, false},
      {"process-file-shell-command", 0, false}, {"start-process-shell-command", 2, false},
      {"start-file-process-shell-command", 2, false}, {"call-process", 0, true},
      {"process-lines", 0, true},         {"start-process", 2, true}};
  for (std::size_t at = code.find('('); at != std::string_view::npos; at = code.find('(', at + 1)) {
    const std::size_t name_at = skip_blank(code, at + 1);
    std::size_t end = name_at;
    while (end < code.size() && code[end] != ' ' && code[end] != ')' && code[end] != '\n' && code[end] != '(') ++end;
    const std::string_view name = code.substr(name_at, end - name_at);
    if (name == "delete-directory"sv) {
      if (auto line = elisp_tree_delete(code, end)) lines.push_back(std::move(*line));
      continue;
    }
    for (const Form& form : kForms) {
      if (name != form.name) continue;
      const std::vector<std::optional<std::string>> args = lisp_arguments(code, end);
      if (form.command >= args.size() || !args[form.command]) break;
      if (!form.words) {
        lines.push_back(*args[form.command]);
        break;
      }
      std::vector<std::string> words{*args[form.command]};
      // call-process: INFILE, DESTINATION and DISPLAY come before the arguments.
      const std::size_t first = form.command + (name == "call-process"sv ? 4 : 1);
      for (std::size_t k = first; k < args.size(); ++k) {
        if (args[k]) words.push_back(*args[k]);
      }
      lines.push_back(orv_core::shell_command(words));
      break;
    }
  }
}

// ---- each program -----------------------------------------------------------

// emacs runs the code of --eval (and of -eval, its old spelling).
void emacs(const std::vector<Arg>& args, Certain& out) {
  for (const std::string_view code : values_of(args, {"--eval", "-eval"})) elisp_calls(code, out.lines);
}

// gh alias set --shell NAME TEXT, or a TEXT beginning with "!": gh hands it
// to sh whenever the alias is run.
void gh(const std::vector<Arg>& args, Certain& out) {
  std::vector<std::string_view> operands;
  bool shell = false;
  for (const Arg& a : args) {
    if (a.text == "--shell"sv || a.text == "-s"sv) {
      shell = true;
    } else if (a.text == "--clobber"sv) {
      continue;
    } else if (!option(a.text)) {
      operands.push_back(a.text);
    }
  }
  if (operands.size() != 4 || operands[0] != "alias"sv || operands[1] != "set"sv) return;
  std::string_view text = operands[3];
  if (text.starts_with('!')) {
    text.remove_prefix(1);
    shell = true;
  }
  if (shell) out.lines.emplace_back(text);
}

// ctr [global options] task exec [options] CONTAINER COMMAND...
void ctr(const std::vector<Arg>& args, Certain& out) {
  const std::initializer_list<std::string_view> kGlobal = {
      "-n", "--namespace", "-a", "--address", "--timeout", "--connect-timeout"};
  const std::initializer_list<std::string_view> kExec = {"--exec-id", "--cwd", "--user", "-u",
                                                                     "--fifo-dir", "--log-uri", "--env", "-e"};
  std::size_t k = 0;
  while (k < args.size() && option(args[k].text)) {
    const std::string_view a = args[k].text;
    k += among(a, kGlobal) ? 2 : 1;
  }
  if (k + 1 >= args.size() || !among(args[k].text, {"task", "tasks", "t"}) || args[k + 1].text != "exec"sv) return;
  k += 2;
  while (k < args.size() && option(args[k].text)) {
    const std::string_view a = args[k].text;
    k += among(a, kExec) ? 2 : 1;
  }
  if (k + 1 < args.size()) out.command = k + 1;  // after the container's name
}

// autossh [-M port] [ssh options] HOST COMMAND...: the command runs there as
// ssh's does.
void autossh(const std::vector<Arg>& args, Certain& out) {
  std::size_t k = 0;
  while (k < args.size()) {
    const std::string_view a = args[k].text;
    if (a == "--"sv) {
      ++k;
      break;
    }
    if (!option(a)) break;
    if (a.size() == 2 && "MbBcDEeFIiJLlmOopQRSWw"sv.find(a[1]) != std::string_view::npos) {
      k += 2;
    } else {
      ++k;
    }
  }
  if (k + 1 >= args.size()) return;
  std::vector<std::string> words;
  for (std::size_t j = k + 1; j < args.size(); ++j) words.emplace_back(args[j].text);
  // Joined as ssh joins them: the remote shell reads the words as one line.
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line.push_back(' ');
    line += w;
  }
  out.lines.push_back(std::move(line));
}

// ---- Tcl and Julia ----------------------------------------------------------

// One Tcl word at `at`, as the interpreter reads it: a braced word as it
// stands, a quoted one with its escapes, a bare one up to a blank. Nothing
// for a word holding a substitution, whose value is known when it runs.
struct TclWord {
  std::optional<std::string> text;
  std::size_t end = 0;
};
TclWord tcl_word(std::string_view code, std::size_t at) {
  TclWord w;
  std::string text;
  bool known = true;
  if (code[at] == '{') {
    int level = 0;
    std::size_t k = at;
    for (; k < code.size(); ++k) {
      if (code[k] == '{') ++level;
      if (code[k] == '}' && --level == 0) break;
    }
    w.end = std::min(k + 1, code.size());
    w.text = std::string(code.substr(at + 1, std::min(k, code.size()) - at - 1));
    return w;
  }
  const bool quoted = code[at] == '"';
  std::size_t k = at + (quoted ? 1 : 0);
  for (; k < code.size(); ++k) {
    const char c = code[k];
    if (quoted ? c == '"' : (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == ']')) break;
    if (c == '\\' && k + 1 < code.size()) {
      const char next = code[++k];
      text.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next);
      continue;
    }
    if (c == '$' || c == '[') known = false;
    text.push_back(c);
  }
  w.end = k + (quoted && k < code.size() ? 1 : 0);
  if (known) w.text = std::move(text);
  return w;
}

// Tcl's and expect's commands that start no other program.
constexpr std::string_view kQuietTcl[] = {
    "set", "puts", "expect", "interact", "exit", "close", "wait", "after", "if", "else", "elseif", "while", "for",
    "foreach", "proc", "return", "incr", "log_user", "expect_after", "expect_before", "send_user", "gets",
    "string", "lindex", "llength", "list", "lappend", "regexp", "regsub", "format", "exp_continue", "global",
    "catch", "timeout", "eof", "break", "continue", "append", "expr", "switch", "default", "sleep", "match_max",
    "stty", "exp_internal", "log_file", "send_error", "package", "array", "dict", "split", "join", "lsort",
    "lsearch", "lrange", "info", "unset", "variable", "namespace", "clock", "binary", "scan", "upvar"};

// The commands a Tcl program starts: exec's and spawn's words, and what
// expect's send types into what it spawned.
CodeCommands tcl(std::string_view code) {
  CodeCommands out;
  bool at_start = true;
  for (std::size_t k = 0; k < code.size();) {
    const char c = code[k];
    if (c == ' ' || c == '\t') {
      ++k;
      continue;
    }
    if (c == '\n' || c == ';' || c == '[' || c == '{' || c == '}' || c == ']') {
      at_start = true;
      ++k;
      continue;
    }
    if (c == '#' && at_start) {
      while (k < code.size() && code[k] != '\n') ++k;
      continue;
    }
    const TclWord first = tcl_word(code, k);
    k = std::max(first.end, k + 1);
    if (!at_start) continue;
    at_start = false;
    if (!first.text) continue;
    const std::string& name = *first.text;
    if (!among(name, {"exec", "spawn", "send"})) {
      // One of the language's commands that start nothing, or a name of the
      // program's own: one that reads as a call out may run what is not
      // read here.
      if (among(name, {"eval", "uplevel", "source", "open", "interp", "subst"})) {
        out.whole = false;
      } else if (std::find(std::begin(kQuietTcl), std::end(kQuietTcl), name) == std::end(kQuietTcl) &&
                 may_call_out(name)) {
        out.whole = false;
      }
      continue;
    }
    std::vector<std::string> words;
    bool known = true;
    while (k < code.size() && code[k] != '\n' && code[k] != ';' && code[k] != ']') {
      if (code[k] == ' ' || code[k] == '\t') {
        ++k;
        continue;
      }
      const TclWord w = tcl_word(code, k);
      k = std::max(w.end, k + 1);
      if (!w.text) {
        known = false;
        continue;
      }
      // Options of exec and spawn (-noecho, -keepnewline, "--") come before the command.
      if (words.empty() && w.text->size() > 1 && (*w.text)[0] == '-' && name != "send"sv) continue;
      words.push_back(*w.text);
    }
    if (!known) {
      out.whole = false;
      continue;
    }
    if (words.empty()) continue;
    if (name == "send"sv) {
      std::string typed = words.back();
      while (!typed.empty() && (typed.back() == '\r' || typed.back() == '\n')) typed.pop_back();
      if (!typed.empty()) out.lines.push_back(std::move(typed));
      continue;
    }
    out.lines.push_back(orv_core::shell_command(words));
  }
  return out;
}

// The commands a Julia program writes in backticks: run, read, success and
// pipeline start them. An interpolated part is known when it runs.
CodeCommands julia(std::string_view code) {
  CodeCommands out;
  for (std::size_t at = code.find('`'); at != std::string_view::npos;) {
    const std::size_t end = code.find('`', at + 1);
    if (end == std::string_view::npos) {
      out.whole = false;
      break;
    }
    const std::string_view command = code.substr(at + 1, end - at - 1);
    if (command.find('$') != std::string_view::npos) {
      out.whole = false;
    } else if (!command.empty()) {
      out.lines.emplace_back(command);
    }
    at = code.find('`', end + 1);
  }
  for (const std::string_view call : {"eval("sv, "include("sv, "Cmd("sv, "ccall("sv, "@cmd"sv}) {
    if (code.find(call) != std::string_view::npos) out.whole = false;
  }
  // What is left once the commands in backticks and the calls starting
  // them are taken out may still call out.
  std::string rest;
  for (std::size_t k = 0; k < code.size(); ++k) {
    if (code[k] != '`') {
      rest.push_back(code[k]);
      continue;
    }
    const std::size_t end = code.find('`', k + 1);
    if (end == std::string_view::npos) break;
    for (const std::string_view call : {"run("sv, "read("sv, "success("sv, "pipeline("sv, "open("sv}) {
      if (rest.ends_with(call)) rest.resize(rest.size() - call.size());
    }
    k = end;
  }
  if (may_call_out(rest)) out.whole = false;
  return out;
}

}  // namespace

Certain certain_texts(std::string_view program, const std::vector<Arg>& args) {
  Certain out;
  if (program == "emacs"sv) {
    emacs(args, out);
  } else if (program == "sbatch"sv) {
    for (const std::string_view text : values_of(args, {"--wrap"})) out.lines.emplace_back(text);
  } else if (program == "gh"sv) {
    gh(args, out);
  } else if (program == "ctr"sv) {
    ctr(args, out);
  } else if (program == "autossh"sv) {
    autossh(args, out);
  }
  return out;
}

std::optional<CodeCommands> code_commands(std::string_view interpreter, std::string_view code) {
  const std::string_view name = unversioned(interpreter);
  if (among(name, {"tclsh", "wish", "expect", "jimsh"})) return tcl(code);
  if (name == "julia"sv) return julia(code);
  if (name == "pwsh"sv || name == "powershell"sv) return powershell_commands(code);
  return std::nullopt;
}

}  // namespace orv_guard::detail
