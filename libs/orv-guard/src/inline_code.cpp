#include "inline_code.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "orv_core/shell_quote.hpp"
#include "packed_texts.hpp"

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
  // The first such quote's place, for each quote and rawness: a literal opened
  // before it may still close there.
  std::array<std::array<std::size_t, 2>, 3> from{{{std::string_view::npos, std::string_view::npos},
                                                  {std::string_view::npos, std::string_view::npos},
                                                  {std::string_view::npos, std::string_view::npos}}};
  std::size_t& at(char quote, bool raw) { return from[quote == '"' ? 0 : quote == '\'' ? 1 : 2][raw ? 1 : 0]; }
  // Perl's q(...) and qq(...): the first place after which a closing byte
  // no longer stands. Filled when first asked: nearly no program scanned
  // holds one, and the table is as large as the rest of the scan's state.
  std::size_t& close_missing_after(char close) {
    if (!close_filled_) {
      close_missing_after_.fill(std::string_view::npos);
      close_filled_ = true;
    }
    return close_missing_after_[static_cast<unsigned char>(close)];
  }

 private:
  std::array<std::size_t, 256> close_missing_after_;
  bool close_filled_ = false;
};

// The bytes at which a literal's scan has something to do: a closing quote,
// an escape, or one that may begin an interpolation in some language. Every
// other byte is plain text, passed over on one look.
constexpr std::array<bool, 256> kLiteralStops = [] {
  std::array<bool, 256> stops{};
  for (const char c : std::string_view("\"'`\\$@#{")) stops[static_cast<unsigned char>(c)] = true;
  return stops;
}();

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
  if (language == Language::Perl && s[k] == 'q' && k + 2 < s.size()) {
    // q(...) is a single-quoted text, qq(...) a double-quoted one.
    const bool qq = s[k + 1] == 'q';
    const std::size_t at = k + (qq ? 2 : 1);
    const char open = s[at];
    if (at < s.size() && !ident(open) && !space(open) && open != ',' && open != ';' && open != '=') {
      const char close = open == '{' ? '}' : open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : open;
      std::size_t& missing = unclosed.close_missing_after(close);
      if (at >= missing) return std::nullopt;
      const std::size_t end = s.find(close, at + 1);
      if (end == std::string_view::npos) {
        missing = std::min(missing, at);
        return std::nullopt;
      }
      Literal lit;
      const std::string_view body = s.substr(at + 1, end - at - 1);
      if (keep_text) lit.text.assign(body);
      lit.end = end + 1;
      if (qq) {
        for (std::size_t j = 0; j + 1 < body.size(); ++j) {
          if ((body[j] == '$' || body[j] == '@') && (ident(body[j + 1]) || body[j + 1] == '{')) lit.interpolated = true;
        }
      }
      return lit;
    }
  }
  const char quote = s[k];
  if (quote != '"' && quote != '\'' && !(quote == '`' && language == Language::Node)) return std::nullopt;
  if (quote == '\'' && language == Language::Awk) return std::nullopt;
  std::size_t& never_closed = unclosed.at(quote, raw);
  if (k >= never_closed) return std::nullopt;
  const std::size_t opened = k;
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
    if (!kLiteralStops[static_cast<unsigned char>(c)]) continue;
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
      if (quote == '\'' && language != Language::Python && language != Language::Lua && e != '\'' && e != '\\') {
        lit.text.push_back('\\');
      }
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
        case Language::Lua:
          break;
      }
    }
  }
  never_closed = std::min(never_closed, opened);
  return std::nullopt;
}

// Whether the literal ending at k is the whole argument: not joined to more.
bool stands_alone(std::string_view s, std::size_t k) {
  k = skip_space(s, k);
  return k >= s.size() || std::string_view(",);}]\n").find(s[k]) != std::string_view::npos;
}

// A word quoted for a shell, for a call given its words one by one, put
// A shell, which runs what a program writes into it as commands of its own.
bool is_shell(std::string_view program) {
  static constexpr std::string_view kShells[] = {"sh", "bash", "dash", "zsh", "ksh", "/bin/sh", "/bin/bash"};
  return std::find(std::begin(kShells), std::end(kShells), program) != std::end(kShells);
}

// Python's modules whose functions run a command line.
bool shell_module(std::string_view m) {
  return m == "os" || m == "subprocess" || m == "pty" || m == "posix" || m == "commands" || m == "nt";
}

// Whether `word` stands in `s` as a word of its own (a module named in an
// import or a string alike).
bool mentions(std::string_view s, std::string_view word) {
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
    const bool before = at == 0 || !ident(s[at - 1]);
    const bool after = at + word.size() >= s.size() || !ident(s[at + word.size()]);
    if (before && after) return true;
  }
  return false;
}

// How deep a program's own evaluated texts (exec("..."), eval "...") are read.
constexpr int kMaxEval = 3;

// For each language, in the order of Language, the first letters of the
// names the scan knows in it: its calls, evaluations, opens and quoting
// words (qx, %x).
constexpr std::string_view kInitials[] = {
    "eoqrs",    // Perl: eval exec open qx readpipe system
    "ceopsx",   // Ruby: capture* eval exec open popen* spawn system x
    "eps",      // Php: eval exec passthru pcntl_exec popen proc_open shell_exec system
    "cegprsP",  // Python: call check_* compile eval exec* getattr get*output popen posix_spawn* run spawn* system Popen
    "Fefs",     // Node: Function eval exec* fork spawn*
    "s",        // Awk: system
    "ep",       // Lua: os.execute io.popen
};

class Scan {
 public:
  // What the code imports is looked for once, not at every name it may make a call of.
  Scan(Language language, std::string_view code, int depth = 0)
      : lang_(language),
        s_(code),
        depth_(depth),
        from_subprocess_(language == Language::Python && code.find("from subprocess import") != code.npos),
        from_os_(language == Language::Python && code.find("from os import") != code.npos),
        child_process_(language == Language::Node && code.find("child_process") != code.npos) {}

  ShellCalls run() {
    if (lang_ == Language::Python) read_imports();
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
      if (!may_be_known(name)) {
        k = end - 1;
        continue;
      }
      if ((lang_ == Language::Perl && name == "qx") || (lang_ == Language::Ruby && name == "x" && k > 0 &&
                                                         s_[k - 1] == '%')) {
        if (end < s_.size() && !ident(s_[end]) && !space(s_[end])) {
          k = delimited(end) - 1;
          continue;
        }
      }
      if (const std::optional<std::size_t> next = special(k, end, name)) {
        k = *next - 1;
        continue;
      }
      if (is_call(k, name)) {
        // A call whose command the scan cannot take out is not read.
        const std::size_t lines = out_.lines.size();
        const bool unknown = out_.unknown;
        drop_program_word_ = lang_ == Language::Python && name.starts_with("exec");
        // Ruby's system, exec and spawn take the program's words one by one.
        argv_words_ = lang_ == Language::Ruby && (name == "system" || name == "exec" || name == "spawn");
        k = argument(end) - 1;
        drop_program_word_ = argv_words_ = false;
        if (out_.lines.size() == lines && !out_.unknown && !unknown) out_.unknown = true;
        continue;
      }
      // A name that runs commands, spelled or reached in a way the scan
      // does not read (an alias, a symbol, a method of an unknown value).
      if (runs_commands(k, name)) out_.unknown = true;
      k = end - 1;
    }
    return std::move(out_);
  }

 private:
  bool backticks() const { return lang_ == Language::Perl || lang_ == Language::Ruby || lang_ == Language::Php; }

  // Whether `name` may be one the tests below know: most of a program's
  // names (print, puts, echo, require) begin with a letter none of the
  // language's known names begins with, and are passed over on that alone.
  // A Python name imported under another may stand for any function.
  bool may_be_known(std::string_view name) const {
    if (lang_ == Language::Python && !names_.empty()) return true;
    return kInitials[static_cast<std::size_t>(lang_)].find(name.front()) != std::string_view::npos;
  }

  // Python: "import a as b", "from m import f as g": what each local name stands for.
  void read_imports() {
    for (std::size_t at = s_.find("import"); at != std::string_view::npos; at = s_.find("import", at + 6)) {
      if ((at > 0 && ident(s_[at - 1])) || (at + 6 < s_.size() && ident(s_[at + 6]))) continue;
      // "from m" before it names the module the names come from.
      std::string from;
      std::size_t p = at;
      while (p > 0 && space(s_[p - 1])) --p;
      std::size_t q = p;
      while (q > 0 && (ident(s_[q - 1]) || s_[q - 1] == '.')) --q;
      const std::string_view module = s_.substr(q, p - q);
      std::size_t r = q;
      while (r > 0 && space(s_[r - 1])) --r;
      if (!module.empty() && r >= 4 && s_.substr(r - 4, 4) == "from" && (r == 4 || !ident(s_[r - 5]))) {
        from = std::string(module);
      }
      // The names, to the end of the statement: a line's end, unless a
      // parenthesis holds them.
      std::size_t k = at + 6;
      const std::size_t statement = from.empty() ? at : r - 4;
      bool held = false;
      const auto blank = [&](std::size_t j) {
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || (held && space(s_[j])))) ++j;
        return j;
      };
      for (;;) {
        k = blank(k);
        if (k < s_.size() && (s_[k] == '(' || s_[k] == ',')) {
          held = held || s_[k] == '(';
          ++k;
          continue;
        }
        std::size_t e = k;
        while (e < s_.size() && (ident(s_[e]) || s_[e] == '.' || s_[e] == '*')) ++e;
        if (e == k) break;
        const std::string name(s_.substr(k, e - k));
        std::string local = name;
        k = blank(e);
        if (s_.substr(k).starts_with("as") && k + 2 < s_.size() && space(s_[k + 2])) {
          k = blank(k + 2);
          std::size_t f = k;
          while (f < s_.size() && ident(s_[f])) ++f;
          local = std::string(s_.substr(k, f - k));
          k = f;
        }
        if (!local.empty() && names_.size() < 64) {
          // A module's own name counts, so a name known to be another
          // module's is told from an unknown value.
          names_.emplace_back(local, from.empty() ? name : from + "." + name);
        }
      }
      if (imports_.size() < 64) imports_.emplace_back(statement, k);
    }
  }

  bool in_import(std::size_t k) const {
    return std::any_of(imports_.begin(), imports_.end(), [&](const auto& span) { return k >= span.first && k < span.second; });
  }

  // What a local name stands for: "os" for o after "import os as o",
  // "subprocess.run" for r after "from subprocess import run as r".
  std::string_view resolved(std::string_view local) const {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
      if (it->first == local) return it->second;
    }
    return {};
  }

  // Python: the module the name at k is taken from, as "os" in "os.system",
  // "o . system" after "import os as o", "__import__('os').system" and
  // "importlib.import_module('os').system"; empty when it is not qualified,
  // "?" when its qualifier is some other value.
  std::string qualifier(std::size_t k) const {
    std::size_t p = k;
    while (p > 0 && space(s_[p - 1])) --p;
    if (p == 0 || s_[p - 1] != '.') return {};
    --p;
    while (p > 0 && space(s_[p - 1])) --p;
    if (p > 0 && s_[p - 1] == ')') {
      // A call's result: __import__('m') or import_module('m').
      std::size_t open = p - 1;
      int depth = 0;
      for (std::size_t j = p; j-- > 0;) {
        if (s_[j] == ')') ++depth;
        if (s_[j] == '(' && --depth == 0) {
          open = j;
          break;
        }
      }
      std::size_t c = open;
      while (c > 0 && space(s_[c - 1])) --c;
      std::size_t b = c;
      while (b > 0 && ident(s_[b - 1])) --b;
      const std::string_view callee = s_.substr(b, c - b);
      if (callee == "__import__" || callee == "import_module") {
        if (const std::optional<Literal> lit = literal_at(lang_, s_, skip_space(s_, open + 1), unclosed_)) {
          return lit->text.substr(0, lit->text.find('.'));
        }
      }
      return "?";
    }
    std::size_t b = p;
    while (b > 0 && ident(s_[b - 1])) --b;
    const std::string_view local = s_.substr(b, p - b);
    if (local.empty()) return "?";
    const std::string_view module = resolved(local);
    const std::string_view whole = module.empty() ? local : module;
    // A module, or a name nothing on the line binds: its first part.
    return std::string(whole.substr(0, whole.find('.')));
  }

  // Whether a Python function of `module` named `name` runs a command.
  static bool python_runs(std::string_view module, std::string_view name) {
    const auto in = [&](Names names) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (module == "os" || module == "posix" || module == "nt") {
      return in({"system", "popen"}) || name.starts_with("exec") || name.starts_with("spawn") ||
             name.starts_with("posix_spawn");
    }
    if (module == "subprocess") {
      return in({"run", "call", "check_call", "check_output", "Popen", "getoutput", "getstatusoutput"});
    }
    if (module == "pty") return name == "spawn";
    if (module == "commands") return in({"getoutput", "getstatusoutput"});
    return false;
  }

  // Whether a function of that name runs a command in any module
  // python_runs() knows: os's and subprocess's names, which hold pty's spawn
  // and commands' two. Asked of each name the program holds, twice: told by
  // its first letter, then compared with the few that begin with it.
  static bool python_runs_anywhere(std::string_view name) {
    switch (name.empty() ? '\0' : name.front()) {
      case 'c':
        return name == "call" || name == "check_call" || name == "check_output";
      case 'e':
        return name.starts_with("exec");
      case 'g':
        return name == "getoutput" || name == "getstatusoutput";
      case 'p':
        return name == "popen" || name.starts_with("posix_spawn");
      case 'r':
        return name == "run";
      case 's':
        return name == "system" || name.starts_with("spawn");
      case 'P':
        return name == "Popen";
      default:
        return false;
    }
  }

  // Whether a local name stands for a function that runs a command, as r
  // after "from subprocess import run as r".
  bool imported_runner(std::string_view local) const {
    const std::string_view target = resolved(local);
    const std::size_t dot = target.rfind('.');
    return dot != std::string_view::npos && python_runs(target.substr(0, target.find('.')), target.substr(dot + 1));
  }

  // Whether `name`, starting at k, calls the shell here.
  bool is_call(std::size_t k, std::string_view name) const {
    const std::string_view before = s_.substr(0, k);
    const auto listed = [&](Names names) { return std::find(names.begin(), names.end(), name) != names.end(); };
    switch (lang_) {
      case Language::Perl:
        if (before.ends_with("->")) return false;
        return listed({"system", "exec", "readpipe"});
      case Language::Ruby:
        return listed({"system", "exec", "spawn", "popen", "capture2", "capture2e", "capture3", "popen3"});
      case Language::Php:
        // A method of that name ($pdo->exec) is no shell call.
        if (before.ends_with("->") || before.ends_with("::")) return false;
        return listed({"system", "exec", "shell_exec", "passthru", "popen", "proc_open", "pcntl_exec"});
      case Language::Python: {
        if (!followed_by_paren(k + name.size())) return false;
        // Most calls (print, len) run no command under any module.
        if (!python_runs_anywhere(name) && (names_.empty() || resolved(name).empty())) {
          return false;
        }
        const std::string module = qualifier(k);
        if (!module.empty()) return python_runs(module, name);
        // An imported function, under its own name or another.
        const std::string_view target = resolved(name);
        if (!target.empty()) {
          const std::size_t dot = target.rfind('.');
          return dot != std::string_view::npos &&
                 python_runs(target.substr(0, target.find('.')), target.substr(dot + 1));
        }
        return (listed({"run", "call", "check_call", "check_output", "Popen", "getoutput", "getstatusoutput"}) &&
                from_subprocess_) ||
               (listed({"system", "popen"}) && from_os_);
      }
      case Language::Node:
        return child_process_ &&
               listed({"exec", "execSync", "spawn", "spawnSync", "execFile", "execFileSync"}) &&
               followed_by_paren(k + name.size());
      case Language::Awk:
        return name == "system" && followed_by_paren(k + name.size());
      case Language::Lua:
        // os.execute "cmd" is a call too, its one string given bare.
        return (name == "execute" && before.ends_with("os.")) || (name == "popen" && before.ends_with("io."));
    }
    return false;
  }

  // A name that runs commands or code that no call the scan read stands for.
  bool runs_commands(std::size_t k, std::string_view name) const {
    const auto listed = [&](Names names) { return std::find(names.begin(), names.end(), name) != names.end(); };
    switch (lang_) {
      case Language::Perl:
        return false;  // its calls are words of their own, read above
      case Language::Ruby:
        return listed({"system", "exec", "spawn", "popen", "capture2", "capture2e", "capture3", "popen3"});
      case Language::Php:
        return false;
      case Language::Python: {
        // Most names are none of these, nor a function imported under
        // another name: told so before the program is searched.
        if (!python_runs_anywhere(name) && !imported_runner(name)) return false;
        if (!shells_mentioned() || in_import(k)) return false;
        const std::string module = qualifier(k);
        // Another module's function of the same name (platform.system).
        return module.empty() || module == "?" || shell_module(module);
      }
      case Language::Node:
        return listed({"exec", "execSync", "spawn", "spawnSync", "execFile", "execFileSync", "fork"}) && shells_mentioned();
      case Language::Awk:
      case Language::Lua:
        return false;
    }
    return false;
  }

  // The program names a module that runs commands; asked only of a name
  // that may run one, and found once.
  bool shells_mentioned() const {
    if (!shells_mentioned_) {
      shells_mentioned_ = lang_ == Language::Python
                              ? (mentions(s_, "os") || mentions(s_, "subprocess") || mentions(s_, "pty") ||
                                 mentions(s_, "posix") || mentions(s_, "commands"))
                              : s_.find("child_process") != s_.npos || s_.find("spawn_sync") != s_.npos;
    }
    return *shells_mentioned_;
  }

  // Forms read whole here: a program's own evaluated texts, getattr's
  // reach into a module, perl's and ruby's opens of a pipe. Where the scan
  // goes on, or nothing when `name` is none of them.
  std::optional<std::size_t> special(std::size_t k, std::size_t end, std::string_view name) {
    const bool qualified = k > 0 && (s_[k - 1] == '.' || (k > 1 && s_[k - 1] == '>' && s_[k - 2] == '-'));
    const bool evaluates =
        !qualified && ((name == "eval" && lang_ != Language::Awk) || (name == "exec" && lang_ == Language::Python) ||
                       (name == "Function" && lang_ == Language::Node) ||
                       (name == "compile" && lang_ == Language::Python && followed_by_paren(end)));
    if (evaluates) return evaluated(end);
    if (lang_ == Language::Python && name == "getattr" && !qualified && followed_by_paren(end)) return reached(end);
    if ((lang_ == Language::Perl || lang_ == Language::Ruby) && name == "open" &&
        (!qualified || (lang_ == Language::Ruby && s_.substr(0, k).ends_with("Kernel.")))) {
      return lang_ == Language::Perl ? perl_open(end) : ruby_open(end);
    }
    return std::nullopt;
  }

  // eval "...", exec("..."): the text is a program of the same language.
  std::size_t evaluated(std::size_t end) {
    std::size_t k = skip_space(s_, end);
    const bool paren = k < s_.size() && s_[k] == '(';
    if (paren) k = skip_space(s_, k + 1);
    // perl's eval { ... } is a block, not a text.
    if (k < s_.size() && s_[k] == '{' && lang_ == Language::Perl) return k;
    if (!paren && lang_ == Language::Python) return end;  // the name alone
    std::string text;
    const std::size_t after = joined_literal(k, text);
    if (after == std::string_view::npos) {
      // A value only known when it runs, or nothing at all ("eval;").
      if (paren || (k < s_.size() && s_[k] != ';')) out_.unknown = true;
      return std::min(k + 1, s_.size());
    }
    if (depth_ >= kMaxEval) {
      out_.unknown = true;
      return after;
    }
    ShellCalls inner = Scan(lang_, text, depth_ + 1).run();
    out_.unknown = out_.unknown || inner.unknown;
    for (std::string& line : inner.lines) out_.lines.push_back(std::move(line));
    return after;
  }

  // getattr(os, 'system')(...): a module's function by its name.
  std::size_t reached(std::size_t end) {
    std::size_t k = skip_space(s_, end) + 1;
    k = skip_space(s_, k);
    std::size_t e = k;
    while (e < s_.size() && (ident(s_[e]) || s_[e] == '.')) ++e;
    std::string module(s_.substr(k, e - k));
    if (const std::string_view r = resolved(module); !r.empty()) module = std::string(r);
    if (module == "__import__" || module.ends_with("import_module")) {
      // getattr(__import__('os'), ...)
      const std::size_t open = skip_space(s_, e);
      if (open < s_.size() && s_[open] == '(') {
        if (const std::optional<Literal> lit = literal_at(lang_, s_, skip_space(s_, open + 1), unclosed_)) {
          module = lit->text;
          e = s_.find(')', lit->end);
          e = e == std::string_view::npos ? s_.size() : e + 1;
        }
      }
    }
    module = module.substr(0, module.find('.'));
    std::size_t c = skip_space(s_, e);
    if (c >= s_.size() || s_[c] != ',') return mark_unknown_if(shell_module(module), c);
    std::string function;
    const std::size_t after = joined_literal(skip_space(s_, c + 1), function);
    if (after == std::string_view::npos) return mark_unknown_if(shell_module(module), c + 1);
    std::size_t close = skip_space(s_, after);
    if (close >= s_.size() || s_[close] != ')') return mark_unknown_if(shell_module(module), close);
    if (!python_runs(module, function)) return close + 1;
    if (!followed_by_paren(close + 1)) {
      out_.unknown = true;  // kept to be called later
      return close + 1;
    }
    const std::size_t lines = out_.lines.size();
    const std::size_t next = argument(close + 1);
    if (out_.lines.size() == lines) out_.unknown = true;
    return next;
  }

  std::size_t mark_unknown_if(bool unknown, std::size_t k) {
    if (unknown) out_.unknown = true;
    return std::min(k + 1, s_.size());
  }

  // perl: open(F, "|cmd"), open(F, "cmd |"), open(my $f, "-|", "cmd", ...).
  std::size_t perl_open(std::size_t end) {
    std::size_t k = skip_space(s_, end);
    if (k < s_.size() && s_[k] == '(') ++k;
    // The handle, up to the first comma at its own level.
    int depth = 0;
    for (; k < s_.size(); ++k) {
      if (s_[k] == '(' || s_[k] == '{' || s_[k] == '[') ++depth;
      if (s_[k] == ')' || s_[k] == '}' || s_[k] == ']') {
        if (depth-- == 0) return k;  // open(F) alone
      }
      if (s_[k] == ',' && depth == 0) break;
      if (s_[k] == ';') return k;
    }
    if (k >= s_.size()) return k;
    k = skip_space(s_, k + 1);
    std::string mode;
    const std::size_t after = joined_literal(k, mode);
    if (after == std::string_view::npos) {
      out_.unknown = true;  // a mode or file only known when it runs may be a pipe
      return std::min(k + 1, s_.size());
    }
    const std::size_t next = skip_space(s_, after);
    if (next < s_.size() && s_[next] == ',') {
      if (mode.find('|') == std::string::npos) return next;  // three arguments: a file
      // The command follows the mode, as one text or as its words.
      return argument_list(skip_space(s_, next + 1));
    }
    std::string_view command = mode;
    while (!command.empty() && space(command.front())) command.remove_prefix(1);
    while (!command.empty() && space(command.back())) command.remove_suffix(1);
    if (command.starts_with('|')) {
      pushed_pipe(command.substr(1));
    } else if (command.ends_with('|')) {
      pushed_pipe(command.substr(0, command.size() - 1));
    }
    return after;
  }

  // ruby: open("|cmd") runs the command.
  std::size_t ruby_open(std::size_t end) {
    std::size_t k = skip_space(s_, end);
    const bool paren = k < s_.size() && s_[k] == '(';
    if (paren) k = skip_space(s_, k + 1);
    std::string path;
    const std::size_t after = joined_literal(k, path);
    if (after == std::string_view::npos) {
      if (paren) out_.unknown = true;  // a name only known when it runs may be "|cmd"
      return std::min(k + 1, s_.size());
    }
    if (path.starts_with('|')) pushed_pipe(std::string_view(path).substr(1));
    return after;
  }

  // Literal texts joined by the language's concatenation ("a" + "b",
  // "a" . "b", Python's "a" "b") at k, into `text`; where they end, or npos
  // when k holds no literal or one joins a value.
  std::size_t joined_literal(std::size_t k, std::string& text) {
    std::size_t at = 0;
    if (std::optional<Packed> packed = packed_at(lang_, s_, k)) {
      text = std::move(packed->text);
      at = packed->end;
    } else {
      std::optional<Literal> lit = literal_at(lang_, s_, k, unclosed_);
      if (!lit || lit->interpolated) return std::string_view::npos;
      text = std::move(lit->text);
      at = lit->end;
    }
    for (;;) {
      std::size_t next = skip_space(s_, at);
      if (next >= s_.size()) return at;
      const char c = s_[next];
      const bool joins = ((c == '+' && (lang_ == Language::Python || lang_ == Language::Ruby || lang_ == Language::Node)) ||
                          (c == '.' && (lang_ == Language::Perl || lang_ == Language::Php)));
      if (joins) {
        next = skip_space(s_, next + 1);
      } else if (lang_ != Language::Python || !literal_at(lang_, s_, next, unclosed_, false)) {
        return at;
      }
      std::optional<Literal> more = literal_at(lang_, s_, next, unclosed_);
      if (!more || more->interpolated) return std::string_view::npos;
      text += more->text;
      at = more->end;
    }
  }

  // perl's words of a command given one by one after open's mode.
  std::size_t argument_list(std::size_t k) {
    std::vector<std::string> words;
    for (;;) {
      std::string word;
      const std::size_t after = joined_literal(k, word);
      if (after == std::string_view::npos) {
        out_.unknown = true;
        return std::min(k + 1, s_.size());
      }
      words.push_back(std::move(word));
      k = skip_space(s_, after);
      if (k < s_.size() && s_[k] == ',') {
        k = skip_space(s_, k + 1);
        continue;
      }
      break;
    }
    if (words.size() == 1) {
      pushed_pipe(words.front());
    } else {
      push_words(words);
    }
    return k;
  }

  bool followed_by_paren(std::size_t k) const {
    // (os.system)("..."): the name's own parentheses close first.
    k = skip_space(s_, k);
    while (k < s_.size() && s_[k] == ')') k = skip_space(s_, k + 1);
    return k < s_.size() && s_[k] == '(';
  }

  // The argument of a call whose name ends at k: a literal is a line; words
  // given one by one (a list of literals, perl's qw) are joined; literals
  // joined to literals are one; anything else is unknown. Where the scan
  // goes on.
  std::size_t argument(std::size_t k) {
    k = skip_space(s_, k);
    while (k < s_.size() && s_[k] == ')' && lang_ == Language::Python) k = skip_space(s_, k + 1);
    const bool paren = k < s_.size() && s_[k] == '(';
    if (paren) k = skip_space(s_, k + 1);
    // perl, ruby and lua call without parentheses, on a word of their own.
    if (!paren && lang_ != Language::Perl && lang_ != Language::Ruby && lang_ != Language::Lua) return k;
    if (lang_ == Language::Perl && s_.substr(k).starts_with("qw") && k + 2 < s_.size() && !ident(s_[k + 2]) &&
        !space(s_[k + 2])) {
      return quoted_words(k + 2);
    }
    // A text decoded by pack or unpack stands where a literal would.
    const bool packed = packed_at(lang_, s_, k).has_value();
    if (!paren && !packed &&
        (k >= s_.size() || (s_[k] != '"' && s_[k] != '\'' && s_[k] != '$' && s_[k] != '@' &&
                            !(lang_ == Language::Perl && s_[k] == 'q')))) {
      return k;
    }
    // Kept for the thread: nearly every call is given one word, and its list
    // was made and given back at each. The scan never reads two calls' words
    // at once.
    thread_local std::vector<std::string> words;
    words.clear();
    bool list = k < s_.size() && s_[k] == '[' && !packed;
    if (list) k = skip_space(s_, k + 1);
    for (;;) {
      std::string text;
      const std::size_t after = joined_literal(k, text);
      if (after == std::string_view::npos) {
        out_.unknown = true;
        return k + 1;
      }
      words.push_back(std::move(text));
      k = skip_space(s_, after);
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
        if (literal_at(lang_, s_, next, unclosed_, false) && (lang_ == Language::Perl || argv_words_ || list)) {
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
    if (drop_program_word_ && words.size() > 1) words.erase(words.begin());
    push_words(words);
    return k;
  }

  // One word as it is written; more quoted for a shell and joined.
  void push_words(std::vector<std::string>& words) {
    if (words.size() == 1) {
      out_.lines.push_back(std::move(words.front()));
      return;
    }
    std::string joined;
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (w > 0) joined.push_back(' ');
      joined += orv_core::shell_quote(words[w]);
    }
    out_.lines.push_back(std::move(joined));
  }

  // A pipe opened to a shell runs what the program writes into it.
  void pushed_pipe(std::string_view command) {
    while (!command.empty() && space(command.front())) command.remove_prefix(1);
    while (!command.empty() && space(command.back())) command.remove_suffix(1);
    const std::string_view program = command.substr(0, command.find(' '));
    if (is_shell(program)) out_.unknown = true;
    out_.lines.emplace_back(command);
  }

  // perl's qw(...) from its delimiter at k: the words, split at white space.
  std::size_t quoted_words(std::size_t k) {
    const char open = s_[k];
    const char close = open == '{' ? '}' : open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : open;
    const std::size_t end = s_.find(close, k + 1);
    if (end == std::string_view::npos) {
      out_.unknown = true;
      return s_.size();
    }
    std::vector<std::string_view> words;
    for (std::size_t at = k + 1; at < end;) {
      while (at < end && space(s_[at])) ++at;
      std::size_t e = at;
      while (e < end && !space(s_[e])) ++e;
      if (e > at) words.push_back(s_.substr(at, e - at));
      at = e;
    }
    if (words.empty()) {
      out_.unknown = true;
      return end + 1;
    }
    std::vector<std::string> owned(words.begin(), words.end());
    push_words(owned);
    return end + 1;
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
    if (is_shell(program)) {
      // print "TEXT" | "sh": the shell runs the one text printed.
      if (std::optional<std::string> printed = printed_before(k); printed && program.size() == lit->text.size()) {
        out_.lines.push_back(std::move(*printed));
      } else {
        out_.unknown = true;
      }
    }
    out_.lines.push_back(lit->text);
    return lit->end - 1;
  }

  // The one string literal an awk print statement ending at `pipe` prints,
  // when that is all it prints.
  std::optional<std::string> printed_before(std::size_t pipe) const {
    std::size_t end = pipe;
    while (end > 0 && space(s_[end - 1])) --end;
    if (end == 0 || s_[end - 1] != '"') return std::nullopt;
    std::size_t open = end - 1;
    while (open > 0 && !(s_[open - 1] == '"' && (open < 2 || s_[open - 2] != '\\'))) --open;
    if (open == 0) return std::nullopt;
    std::size_t before = open - 1;
    while (before > 0 && space(s_[before - 1])) --before;
    if (before < 5 || s_.substr(before - 5, 5) != "print" || (before > 5 && ident(s_[before - 6]))) return std::nullopt;
    Unclosed unclosed = unclosed_;
    const std::optional<Literal> lit = literal_at(lang_, s_, open - 1, unclosed);
    if (!lit || lit->end != end) return std::nullopt;
    return lit->text;
  }

  Language lang_;
  std::string_view s_;
  int depth_ = 0;
  mutable std::optional<bool> shells_mentioned_;
  std::vector<std::pair<std::string, std::string>> names_;  // local name, what it stands for
  std::vector<std::pair<std::size_t, std::size_t>> imports_;  // where import statements stand
  bool drop_program_word_ = false;  // os.exec*: the file to run comes before its own argv[0]
  bool argv_words_ = false;         // the call takes its command as words, not a list
  bool from_subprocess_;
  bool from_os_;
  bool child_process_;
  mutable Unclosed unclosed_;  // a cache of where quotes stop closing
  ShellCalls out_;
};

// node's long options that take a value, as its --help lists them: given
// without "=", the value is the next word.
bool node_value(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "allow-fs-read", "allow-fs-write", "build-snapshot-config", "conditions", "cpu-prof-dir",
      "cpu-prof-interval", "cpu-prof-name", "diagnostic-dir", "disable-proto", "disable-warning",
      "dns-result-order", "env-file", "env-file-if-exists", "experimental-default-type", "loader",
      "experimental-loader", "experimental-policy", "experimental-sea-config", "heap-prof-dir",
      "heap-prof-interval", "heap-prof-name", "heapsnapshot-near-heap-limit", "heapsnapshot-signal",
      "icu-data-dir", "import", "input-type", "inspect-publish-uid", "max-http-header-size", "openssl-config",
      "policy-integrity", "redirect-warnings", "report-directory", "report-dir", "report-filename",
      "report-signal", "require", "secure-heap", "secure-heap-min", "snapshot-blob", "test-concurrency",
      "test-name-pattern", "test-reporter", "test-reporter-destination", "test-shard", "test-timeout", "title",
      "tls-cipher-list", "tls-keylog", "trace-event-categories", "trace-event-file-pattern",
      "trace-require-module", "unhandled-rejections", "use-largepages", "v8-pool-size", "watch-path"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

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
      // Told apart by the second letter: most programs that begin with p
      // (ps, ping, pgrep, pkill) are none of these.
      switch (program.size() > 1 ? program[1] : '\0') {
        case 'e':
          return versioned(program, "perl") ? std::optional(Language::Perl) : std::nullopt;
        case 'h':
          return versioned(program, "php") ? std::optional(Language::Php) : std::nullopt;
        case 'y':
          return versioned(program, "python") || versioned(program, "pypy") ? std::optional(Language::Python)
                                                                            : std::nullopt;
        default:
          return std::nullopt;
      }
    case 'r':
      return versioned(program, "ruby") ? std::optional(Language::Ruby) : std::nullopt;
    case 'l':
      return versioned(program, "lua") || program == "luajit" ? std::optional(Language::Lua) : std::nullopt;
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
    // Compared as a view: each test against a literal is then a length check
    // first, not a compare of bytes.
    const std::string_view t = args[k];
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
        // -I alone takes the next word as its folder.
        if (t == "-I" && k + 1 < args.size()) ++k;
        break;
      case Language::Ruby:
        if (auto at = in_cluster(args, k, "e", "IrCEFKTWxi")) return at;
        if ((t == "-I" || t == "-r" || t == "-C" || t == "-E" || t == "--encoding") && k + 1 < args.size()) ++k;
        break;
      case Language::Php:
        if (auto at = in_cluster(args, k, "rBRE", "dcfztSF")) return at;
        // -S's address of its built-in server, -F's file of per-line code.
        if ((t == "-d" || t == "-c" || t == "-z" || t == "-t" || t == "-S" || t == "-F") && k + 1 < args.size()) ++k;
        break;
      case Language::Python:
        if (t == "-m") return std::nullopt;  // a module runs
        if (auto at = in_cluster(args, k, "c", "WXm")) return at;
        if ((t == "-W" || t == "-X" || t == "--check-hash-based-pycs") && k + 1 < args.size()) ++k;
        break;
      case Language::Node:
        if ((t == "--eval" || t == "--print") && k + 1 < args.size()) return CodeAt{k + 1, 0};
        if (t.starts_with("--eval=")) return CodeAt{k, 7};
        if (t.starts_with("--")) {
          if (node_value(t.substr(2)) && k + 1 < args.size()) ++k;
          break;
        }
        if (auto at = in_cluster(args, k, "ep", "rC")) return at;
        if ((t == "-r" || t == "-C") && k + 1 < args.size()) ++k;
        break;
      case Language::Lua:
        // -l takes a library's name; a script's name ends the options.
        if (auto at = in_cluster(args, k, "e", "l")) return at;
        if (t == "-l" && k + 1 < args.size()) ++k;
        break;
      case Language::Awk:
        // -f and gawk's -E name a file the program is read from.
        if (t == "-f" || t.starts_with("--file") || t == "-E" || t.starts_with("--exec")) return std::nullopt;
        if ((t == "-e" || t == "--source") && k + 1 < args.size()) return CodeAt{k + 1, 0};
        if ((t == "-F" || t == "-v" || t == "-i" || t == "-l" || t == "-W" || t == "--include" || t == "--load" ||
             t == "--assign" || t == "--field-separator") &&
            k + 1 < args.size()) {
          ++k;
        }
        break;
    }
  }
  return std::nullopt;
}

ShellCalls shell_calls(Language language, std::string_view code) { return Scan(language, code).run(); }

}  // namespace orv_guard::detail
