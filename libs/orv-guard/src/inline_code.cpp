#include "inline_code.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace orv_guard::detail {
namespace {

using Names = std::initializer_list<std::string_view>;

bool ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t k) {
  while (k < s.size() && space(s[k])) ++k;
  return k;
}

// "python3.11" is python: a name followed by nothing but a version.
bool versioned(std::string_view program, std::string_view name) {
  if (!program.starts_with(name)) return false;
  return std::all_of(program.begin() + static_cast<std::ptrdiff_t>(name.size()), program.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A string literal at k: its text, and where it ends. Nothing when k holds
// none or the literal takes values in (interpolation), so its text is not
// what runs. A literal the scan only passes over is read without its text
// (`keep_text` false): most of a program's strings are never a command.
struct Literal {
  std::string text;
  std::size_t end = 0;
  bool interpolated = false;
};

// Python's string prefixes; compared in place, as this is asked at every
// quote of a program.
bool prefix_letter(char c) {
  switch (c) {
    case 'r': case 'R': case 'b': case 'B': case 'u': case 'U': case 'f': case 'F':
      return true;
    default:
      return false;
  }
}

// The quotes of a program that no later byte closes: once a literal opened
// by one has run to the end unclosed, so would every literal it opens
// further on (the bytes after it are read the same), and none is read to the
// end again. Kept for each quote, raw or not.
struct Unclosed {
  std::array<std::array<bool, 2>, 3> seen{};
  bool& at(char quote, bool raw) { return seen[quote == '"' ? 0 : quote == '\'' ? 1 : 2][raw ? 1 : 0]; }
};

std::optional<Literal> literal_at(Language language, std::string_view s, std::size_t k, Unclosed& unclosed,
                                  bool keep_text = true) {
  // Python's prefixes: r"..." is raw, f"..." takes values in.
  bool raw = false, formatted = false;
  if (language == Language::Python) {
    while (k < s.size() && prefix_letter(s[k]) && k + 1 < s.size()) {
      raw = raw || s[k] == 'r' || s[k] == 'R';
      formatted = formatted || s[k] == 'f' || s[k] == 'F';
      ++k;
    }
  }
  if (k >= s.size()) return std::nullopt;
  const char quote = s[k];
  if (quote != '"' && quote != '\'' && !(quote == '`' && language == Language::Node)) return std::nullopt;
  if (quote == '\'' && language == Language::Awk) return std::nullopt;
  bool& never_closed = unclosed.at(quote, raw);
  if (never_closed) return std::nullopt;
  Literal lit;
  const bool interpolates = quote != '\'' || language == Language::Python;
  // The text is taken a run of plain bytes at a time, up to each escape and
  // the closing quote.
  std::size_t run = k + 1;
  const auto take_run = [&](std::size_t to) {
    if (keep_text) lit.text.append(s.data() + run, to - run);
  };
  for (++k; k < s.size(); ++k) {
    const char c = s[k];
    if (c == quote) {
      take_run(k);
      lit.end = k + 1;
      return lit;
    }
    if (c == '\\' && k + 1 < s.size() && !raw) {
      take_run(k);
      const char e = s[++k];
      run = k + 1;
      if (!keep_text) continue;
      if (quote == '\'' && language != Language::Python && e != '\'' && e != '\\') lit.text.push_back('\\');
      lit.text.push_back(e == 'n' && quote != '\'' ? '\n' : e == 't' && quote != '\'' ? '\t' : e);
      continue;
    }
    if (interpolates) {
      const char next = k + 1 < s.size() ? s[k + 1] : '\0';
      switch (language) {
        case Language::Perl:
          if ((c == '$' || c == '@') && (ident(next) || next == '{')) lit.interpolated = true;
          break;
        case Language::Php:
          if (c == '$' && (ident(next) || next == '{')) lit.interpolated = true;
          break;
        case Language::Ruby:
          if (c == '#' && next == '{') lit.interpolated = true;
          break;
        case Language::Node:
          if (quote == '`' && c == '$' && next == '{') lit.interpolated = true;
          break;
        case Language::Python:
          if (formatted && c == '{' && next != '{') lit.interpolated = true;
          break;
        case Language::Awk:
          break;
      }
    }
  }
  never_closed = true;
  return std::nullopt;
}

// Whether the literal ending at k is the whole argument: not joined to more.
bool stands_alone(std::string_view s, std::size_t k) {
  k = skip_space(s, k);
  return k >= s.size() || std::string_view(",);}]\n").find(s[k]) != std::string_view::npos;
}

// A word quoted for a shell, for a call given its words one by one, put
// after `out`.
void append_quoted(std::string& out, std::string_view word) {
  out.push_back('\'');
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
}

class Scan {
 public:
  // What the code imports is looked for once, not at every name it may make a call of.
  Scan(Language language, std::string_view code)
      : lang_(language),
        s_(code),
        from_subprocess_(language == Language::Python && code.find("from subprocess import") != code.npos),
        from_os_(language == Language::Python && code.find("from os import") != code.npos),
        child_process_(language == Language::Node && code.find("child_process") != code.npos) {}

  ShellCalls run() {
    for (std::size_t k = 0; k < s_.size(); ++k) {
      const char c = s_[k];
      if (c == '\'' || c == '"') {
        // A string is passed over whole: a name inside one is no call.
        if (const std::optional<Literal> lit = literal_at(lang_, s_, k, unclosed_, false)) k = lit->end - 1;
        continue;
      }
      if (c == '`' && backticks()) {
        k = quoted_command(k + 1, '`') - 1;
        continue;
      }
      if (c == '|' && lang_ == Language::Awk) {
        k = awk_pipe(k);
        continue;
      }
      if (!ident(c) || (k > 0 && (ident(s_[k - 1]) || s_[k - 1] == '$' || s_[k - 1] == '@'))) continue;
      std::size_t end = k;
      while (end < s_.size() && ident(s_[end])) ++end;
      const std::string_view name = s_.substr(k, end - k);
      if ((lang_ == Language::Perl && name == "qx") || (lang_ == Language::Ruby && name == "x" && k > 0 &&
                                                         s_[k - 1] == '%')) {
        if (end < s_.size() && !ident(s_[end]) && !space(s_[end])) {
          k = delimited(end) - 1;
          continue;
        }
      }
      if (is_call(k, name)) k = argument(end) - 1; else k = end - 1;
    }
    return std::move(out_);
  }

 private:
  bool backticks() const { return lang_ == Language::Perl || lang_ == Language::Ruby || lang_ == Language::Php; }

  // Whether `name`, starting at k, calls the shell here.
  bool is_call(std::size_t k, std::string_view name) const {
    const std::string_view before = s_.substr(0, k);
    const auto listed = [&](Names names) { return std::find(names.begin(), names.end(), name) != names.end(); };
    switch (lang_) {
      case Language::Perl:
        return listed({"system", "exec"});
      case Language::Ruby:
        return listed({"system", "exec", "spawn", "popen", "capture2", "capture2e", "capture3", "popen3"});
      case Language::Php:
        // A method of that name ($pdo->exec) is no shell call.
        if (before.ends_with("->") || before.ends_with("::")) return false;
        return listed({"system", "exec", "shell_exec", "passthru", "popen", "proc_open"});
      case Language::Python: {
        const bool os_call = before.ends_with("os.") && (listed({"system", "popen"}) || name.starts_with("exec") ||
                                                         name.starts_with("spawn"));
        const bool sub_call = listed({"run", "call", "check_call", "check_output", "Popen", "getoutput",
                                      "getstatusoutput"}) &&
                              (before.ends_with("subprocess.") || from_subprocess_);
        const bool imported = listed({"system", "popen"}) && from_os_ &&
                              !before.ends_with(".");
        return (os_call || sub_call || imported) && followed_by_paren(k + name.size());
      }
      case Language::Node:
        return child_process_ &&
               listed({"exec", "execSync", "spawn", "spawnSync", "execFile", "execFileSync"}) &&
               followed_by_paren(k + name.size());
      case Language::Awk:
        return name == "system" && followed_by_paren(k + name.size());
    }
    return false;
  }

  bool followed_by_paren(std::size_t k) const {
    k = skip_space(s_, k);
    return k < s_.size() && s_[k] == '(';
  }

  // The argument of a call whose name ends at k: a literal is a line; words
  // given one by one (a list of literals) are joined; anything else is
  // unknown. Where the scan goes on.
  std::size_t argument(std::size_t k) {
    k = skip_space(s_, k);
    const bool paren = k < s_.size() && s_[k] == '(';
    if (paren) k = skip_space(s_, k + 1);
    // perl and ruby call without parentheses, on a word of their own.
    if (!paren && lang_ != Language::Perl && lang_ != Language::Ruby) return k;
    if (!paren && (k >= s_.size() || (s_[k] != '"' && s_[k] != '\'' && s_[k] != '$' && s_[k] != '@'))) return k;
    // The line is built as the words come: the first as written, in case it
    // is the only one; quoted and joined once there are more.
    std::string only;
    std::string joined;
    std::size_t words = 0;
    bool list = k < s_.size() && s_[k] == '[';
    if (list) k = skip_space(s_, k + 1);
    for (;;) {
      std::optional<Literal> lit = literal_at(lang_, s_, k, unclosed_);
      if (!lit || lit->interpolated) {
        out_.unknown = true;
        return k + 1;
      }
      if (words == 0) {
        only = std::move(lit->text);
      } else {
        if (words == 1) append_quoted(joined, only);
        joined.push_back(' ');
        append_quoted(joined, lit->text);
      }
      ++words;
      k = skip_space(s_, lit->end);
      if (k < s_.size() && s_[k] == ']' && list) {
        list = false;
        k = skip_space(s_, k + 1);
      }
      if (k < s_.size() && s_[k] == ',') {
        const std::size_t next = skip_space(s_, k + 1);
        // What follows the command's words is an option (shell=True, a
        // callback), not a word; a list opening there holds the words.
        if (next < s_.size() && s_[next] == '[') {
          list = true;
          k = skip_space(s_, next + 1);
          continue;
        }
        if (literal_at(lang_, s_, next, unclosed_, false) && (lang_ == Language::Perl || list)) {
          k = next;
          continue;
        }
        break;
      }
      if (!stands_alone(s_, k)) {
        out_.unknown = true;  // joined to a value: "rm -rf " . $dir
        return k;
      }
      break;
    }
    out_.lines.push_back(words == 1 ? std::move(only) : std::move(joined));
    return k;
  }

  // A command written between `close` delimiters from k; where it ends.
  std::size_t quoted_command(std::size_t k, char close) {
    std::string text;
    bool interpolated = false;
    for (; k < s_.size() && s_[k] != close; ++k) {
      if (s_[k] == '\\' && k + 1 < s_.size()) {
        text.push_back(s_[++k]);
        continue;
      }
      const char next = k + 1 < s_.size() ? s_[k + 1] : '\0';
      if ((lang_ != Language::Ruby && (s_[k] == '$' || s_[k] == '@') && (ident(next) || next == '{')) ||
          (lang_ == Language::Ruby && s_[k] == '#' && next == '{')) {
        interpolated = true;
      }
      text.push_back(s_[k]);
    }
    if (k >= s_.size() || interpolated || close == '\0') {
      out_.unknown = true;
    } else {
      out_.lines.push_back(std::move(text));
    }
    return std::min(k + 1, s_.size());
  }

  // qx{...}, %x(...): the delimiter at k.
  std::size_t delimited(std::size_t k) {
    const char open = s_[k];
    const char close = open == '{' ? '}' : open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : open;
    if (open == '\'') {
      // qx'...' is not interpolated.
      const std::size_t end = s_.find('\'', k + 1);
      if (end == std::string_view::npos) {
        out_.unknown = true;
        return s_.size();
      }
      out_.lines.emplace_back(s_.substr(k + 1, end - k - 1));
      return end + 1;
    }
    return quoted_command(k + 1, close);
  }

  // awk's pipes: print | "command", "command" | getline.
  std::size_t awk_pipe(std::size_t k) {
    if (k + 1 < s_.size() && s_[k + 1] == '|') return k + 1;  // ||
    if (k > 0 && s_[k - 1] == '|') return k;
    std::size_t next = skip_space(s_, k + 1 + (k + 1 < s_.size() && s_[k + 1] == '&'));
    if (s_.substr(next).starts_with("getline")) {
      std::size_t before = k;
      while (before > 0 && space(s_[before - 1])) --before;
      if (before == 0 || s_[before - 1] != '"') {
        out_.unknown = true;
        return next;
      }
      std::size_t open = before - 1;
      while (open > 0 && !(s_[open - 1] == '"' && (open < 2 || s_[open - 2] != '\\'))) --open;
      if (open == 0) {
        out_.unknown = true;
        return next;
      }
      if (const std::optional<Literal> lit = literal_at(lang_, s_, open - 1, unclosed_)) out_.lines.push_back(lit->text);
      return next;
    }
    const std::optional<Literal> lit = literal_at(lang_, s_, next, unclosed_);
    if (!lit || !stands_alone(s_, lit->end)) {
      out_.unknown = true;
      return next;
    }
    // A shell there runs what the program prints into it.
    const std::string_view program = std::string_view(lit->text).substr(0, lit->text.find(' '));
    for (const std::string_view shell : {"sh", "bash", "dash", "zsh", "ksh", "/bin/sh", "/bin/bash"}) {
      if (program == shell) out_.unknown = true;
    }
    out_.lines.push_back(lit->text);
    return lit->end - 1;
  }

  Language lang_;
  std::string_view s_;
  bool from_subprocess_;
  bool from_os_;
  bool child_process_;
  Unclosed unclosed_;
  ShellCalls out_;
};

// Where a cluster's code letter takes its text: the rest of the word, or the
// next word when it ends the cluster.
std::optional<CodeAt> in_cluster(const std::vector<std::string>& args, std::size_t k, std::string_view code_letters,
                                 std::string_view value_letters) {
  const std::string& t = args[k];
  for (std::size_t at = 1; at < t.size(); ++at) {
    if (code_letters.find(t[at]) != std::string_view::npos) {
      if (at + 1 < t.size()) return CodeAt{k, at + 1};
      if (k + 1 < args.size()) return CodeAt{k + 1, 0};
      return std::nullopt;
    }
    if (value_letters.find(t[at]) != std::string_view::npos) return std::nullopt;  // the rest is its value
  }
  return std::nullopt;
}

}  // namespace

std::optional<Language> language_of(std::string_view program) {
  if (program.empty()) return std::nullopt;
  switch (program[0]) {
    case 'p':
      if (versioned(program, "perl")) return Language::Perl;
      if (versioned(program, "php")) return Language::Php;
      if (versioned(program, "python")) return Language::Python;
      if (versioned(program, "pypy")) return Language::Python;
      return std::nullopt;
    case 'r':
      return versioned(program, "ruby") ? std::optional(Language::Ruby) : std::nullopt;
    case 'n':
      if (program == "node" || program == "nodejs") return Language::Node;
      return program == "nawk" ? std::optional(Language::Awk) : std::nullopt;
    case 'a': case 'g': case 'm':
      return program == "awk" || program == "gawk" || program == "mawk" ? std::optional(Language::Awk)
                                                                          : std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<CodeAt> code_at(Language language, const std::vector<std::string>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& t = args[k];
    if (t == "--") return language == Language::Awk && k + 1 < args.size() ? std::optional(CodeAt{k + 1, 0})
                                                                           : std::nullopt;
    if (t.size() < 2 || t[0] != '-') {
      // awk's program is its first word that is no option; the others read
      // a script file, whose text the line does not hold.
      return language == Language::Awk ? std::optional(CodeAt{k, 0}) : std::nullopt;
    }
    switch (language) {
      case Language::Perl:
        if (auto at = in_cluster(args, k, "eE", "MmIxdDiC")) return at;
        break;
      case Language::Ruby:
        if (auto at = in_cluster(args, k, "e", "IrCEFKTWxi")) return at;
        break;
      case Language::Php:
        if (auto at = in_cluster(args, k, "rBRE", "dcfzt")) return at;
        if ((t == "-d" || t == "-c" || t == "-z" || t == "-t") && k + 1 < args.size()) ++k;
        break;
      case Language::Python:
        if (t == "-m") return std::nullopt;  // a module runs
        if (auto at = in_cluster(args, k, "c", "WXm")) return at;
        if ((t == "-W" || t == "-X") && k + 1 < args.size()) ++k;
        break;
      case Language::Node:
        if ((t == "--eval" || t == "--print") && k + 1 < args.size()) return CodeAt{k + 1, 0};
        if (t.starts_with("--eval=")) return CodeAt{k, 7};
        if (t.starts_with("--")) {
          if ((t == "--require" || t == "--import") && k + 1 < args.size()) ++k;
          break;
        }
        if (auto at = in_cluster(args, k, "ep", "r")) return at;
        if (t == "-r" && k + 1 < args.size()) ++k;
        break;
      case Language::Awk:
        if (t == "-f" || t.starts_with("--file")) return std::nullopt;
        if ((t == "-e" || t == "--source") && k + 1 < args.size()) return CodeAt{k + 1, 0};
        if ((t == "-F" || t == "-v") && k + 1 < args.size()) ++k;
        break;
    }
  }
  return std::nullopt;
}

ShellCalls shell_calls(Language language, std::string_view code) { return Scan(language, code).run(); }

}  // namespace orv_guard::detail
