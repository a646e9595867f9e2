#include "orv_guard/tokenize.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "copy_few.hpp"
#include "lex_valid.hpp"
#include "parameter_ops.hpp"
#include "orv_core/utf8.hpp"
#include "computed_output.hpp"
#include "substitution_output.hpp"
#include "word_bytes.hpp"

namespace orv_guard::tokenize {

using namespace std::string_view_literals;
namespace {

using detail::assigns;
using detail::Byte;
using detail::byte_kind;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::is_name_char;
using detail::plain;

bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(char c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

struct PendingDoc {
  std::string delimiter;
  bool strip_tabs = false;
  std::size_t redir = 0;  // the index of its operator's token, which takes the body
  bool expands = false;   // the delimiter is unquoted: the body's substitutions run
};

// What a dollar form did to the word being read: Split leaves further fields
// of an unquoted expansion for the words that follow.
enum class DollarEnd { Continue, BreakWord, Split };

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The value of a variable assigned what a substitution prints when that is a
// number: not known, as any such value, but nothing arithmetic over it can run.
constexpr std::string_view kNumber = "\x01\x02";

bool is_number(orv_guard::detail::Output kind) {
  return kind == orv_guard::detail::Output::Digits || kind == orv_guard::detail::Output::Number;
}

// What an assignment word gives its variable: its value, or what stands for
// one not known.
std::string assigned_value(const W& w, std::size_t eq) {
  if (!w.dynamic) return w.text.substr(eq + 1);
  if (w.subs.size() == 1 && w.text.size() == eq + 2 && w.text.back() == kIndeterminate) {
    const orv_guard::detail::Output kind = orv_guard::detail::substitution_output(w.subs.front());
    if (is_number(kind)) return std::string(kNumber);
    if (kind == orv_guard::detail::Output::FreshPath) return std::string(orv_guard::detail::kFreshPath);
  }
  return std::string(1, kIndeterminate);
}

// A value the shell splits into fields at the characters of `ifs`: runs of
// blanks among them are one break, each other one is a break of its own. The
// first field goes on the word before, the last begins the word after.
std::vector<std::string> fields(std::string_view value, std::string_view ifs) {
  const auto separator = [&](char c) { return ifs.find(c) != std::string_view::npos; };
  std::vector<std::string> out(1);
  for (std::size_t k = 0; k < value.size();) {
    if (!separator(value[k])) {
      out.back().push_back(value[k++]);
      continue;
    }
    while (k < value.size() && is_blank(value[k]) && separator(value[k])) ++k;
    if (k < value.size() && !is_blank(value[k]) && separator(value[k])) {
      ++k;
      while (k < value.size() && is_blank(value[k]) && separator(value[k])) ++k;
    }
    out.emplace_back();
  }
  return out;
}

class Lexer {
 public:
  // What the command being read does with its words: sets variables they
  // name, or evaluates them as arithmetic (let, and [[ ]]'s integer tests).
  enum class Sets : std::uint8_t { None, Unknown, AfterV, Values, Positional, Arithmetic, Test, Shift, Unset };
  Lexer(std::string_view input, Vars& vars, std::vector<Tok>& tokens, std::size_t& budget, int depth = 0)
      : s_(input), vars_(vars), tokens_(tokens), budget_(budget), depth_(depth) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;
  ~Lexer() {
    if (rare_) [[unlikely]] give_back();
  }

  // Whether an expansion ran past the budget and was left indeterminate.
  bool capped() const { return capped_; }
  bool runs_unknown() const { return runs_unknown_; }
  // The functions the text defines, each name with its body as written.
  void move_functions(std::vector<std::pair<std::string, std::string>>& to) {
    if (rare_) {
      // Swapped, not moved: the room `to` held stays with the kept state.
      to.clear();
      to.swap(rare_->functions);
    } else {
      to.clear();
    }
  }

  // The tokens into the vector given, which is emptied first; whether a quote
  // or substitution was left open.
  bool run() {
    // The copy of the line's end that words there are read from.
    tail_from_ = s_.size() - std::min(s_.size(), kBlock);
    // One fill of a size known when compiled, made in place. Newlines, not
    // blanks, stand past the end: a word that ends there has no blank after
    // it to pass.
    std::memset(tail_.data(), '\n', tail_.size());
    orv_guard::detail::copy_few(tail_.data(), s_.data() + tail_from_, s_.size() - tail_from_);
    tokens_.clear();
    // A typical line's tokens without regrowing, in a block small enough for
    // the allocator's per-thread cache.
    tokens_.reserve(14);
    while (i_ < s_.size()) {
      // Most bytes met here are a blank or begin a word: both are told from
      // the rest by a test or two, with no jump through the switch's table.
      const char c = s_[i_];
      if (c == ' ') {
        ++i_;
        continue;
      }
      // One call of word(), which is inlined here: its own call would
      // cost more than most of its words.
      if (const Byte kind = byte_kind(c);
          (kind != Byte::Ends && kind != Byte::Angle && c != '#') || (kind == Byte::Angle && at(1) == '(')) {
        word(kind);
      } else {
        control(c);
      }
    }
    if (reads_here()) read_values();
    return unterminated_;
  }

 private:
  // At a byte that ends words, outside a process substitution: a blank, a
  // comment or an operator. The switch lists every such byte.
  void control(char c) {
    switch (c) {
      case ' ': case '\t': case '\r':
        ++i_;
        break;
      case '\n':
        ++i_;
        push_op(OpKind::Newline);
        skip_heredocs();
        break;
      case '#':
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        break;
      case '&':
        if (at(1) == '>') {
          const bool twice = at(2) == '>';
          push_redir(twice ? "&>>"sv : "&>"sv);
        } else if (at(1) == '&') {
          i_ += 2;
          push_op(OpKind::And);
        } else {
          ++i_;
          push_op(OpKind::Background);
        }
        break;
      case '(': case ')': {
        const bool open = c == '(';
        if (open && parens_ == 0 && array_assignment()) break;
        // "((" where a command begins is arithmetic, its words evaluated
        // up to the "))" that closes it.
        if (parens_ > 0) {
          parens_ += open ? 1 : -1;
        } else if (open && command_position_ && at(1) == '(') {
          parens_ = 1;
        } else if (open && !command_position_) {
          defines_function();
        } else if (rare_ && (rare_->function_named || !rare_->open_functions.empty())) [[unlikely]] {
          function_parens(open);
        }
        ++i_;
        push_op(open ? OpKind::Open : OpKind::Close);
        break;
      }
      case ';':
        i_ += at(1) == ';' ? 2 : 1;
        push_op(OpKind::Sequence);
        break;
      case '|':
        if (at(1) == '|') {
          i_ += 2;
          push_op(OpKind::Or);
        } else {
          i_ += at(1) == '&' ? 2 : 1;
          push_op(OpKind::Pipe);
        }
        break;
      case '<': case '>':
        redirection();
        break;
    }
  }

  // Past the end: NUL, which no test below looks for.
  char at(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  void push_op(OpKind kind) {
    if (reads_here()) [[unlikely]] read_values();
    Tok& op = tokens_.emplace_back();
    op.kind = Tok::Kind::Op;
    op.op = kind;
    command_position_ = true;
    plain_arguments_ = false;
    // A test's "&&" and "||" join its own expressions.
    if (sets_ != Sets::Test || (kind != OpKind::And && kind != OpKind::Or)) sets_ = Sets::None;
  }

  // The operator `op`, which stands at i_. Taken as a view, so that no
  // caller builds a string of its own.
  void push_redir(std::string_view op) {
    // A digit word glued to the operator was a descriptor number (2>/dev/null).
    if (!tokens_.empty() && last_word_end_ == i_) {
      if (const W* w = tokens_.back().word()) {
        bool digits = !w->text.empty();
        for (const char ch : w->text) digits = digits && ch >= '0' && ch <= '9';
        // Unless the digits are the target of the redirection before them:
        // ">&2>x" is two redirections, "<<2<<E" a syntax error the shell
        // refuses to run.
        const Tok* before = redir_before_last();
        if (digits && !before) {
          tokens_.pop_back();
        } else if (digits && before->text != ">&"sv && before->text != "<&"sv) {
          unterminated_ = true;
        }
      }
    }
    i_ += op.size();
    // Made in place, the operator's few bytes copied with no library call.
    Tok& redir = tokens_.emplace_back();
    redir.kind = Tok::Kind::Redir;
    redir.text.resize_and_overwrite(op.size(), [op](char* at, std::size_t n) {
      orv_guard::detail::copy_few(at, op.data(), n);
      return n;
    });
    delimiter_at_ = op == "<<"sv || op == "<<-"sv ? tokens_.size() : kNoDelimiter;
    settle();
  }

  void redirection() {
    if (s_[i_] == '>') {
      const char next = at(1);
      if (next == '&') return push_redir(">&"sv);
      if (next == '>') return push_redir(">>"sv);
      if (next == '|') return push_redir(">|"sv);
      return push_redir(">"sv);
    }
    const char next = at(1);
    if (next == '&') return push_redir("<&"sv);
    if (next == '>') return push_redir("<>"sv);
    if (next == '<') {
      if (at(2) == '<') return push_redir("<<<"sv);
      if (at(2) == '-') return push_redir("<<-"sv);
      return push_redir("<<"sv);
    }
    push_redir("<"sv);
  }

  // The word at i_, whose first byte is of kind `first`, told by the caller.
  [[gnu::always_inline]] void word(Byte first) {
    const std::size_t start = i_;
    // Read where it will stay: a word is seldom dropped, and moving one would
    // copy its text.
    W* current = &tokens_.emplace_back();
    word_start_ = start;
    // Nearly every word is one plain run ended by a byte that ends words:
    // that is read here, and anything else by the loop of every form, as is
    // a word that begins with another form.
    RunEnd run{.goes_on = true, .blank = false};
    if (first == Byte::Plain || first == Byte::Glob || first == Byte::Brace) run = first_run(*current, first, start);
    // A plain run outside arithmetic is neither empty, nor dynamic, nor a
    // field: none of that needs asking.
    if (!run.goes_on && (plain_arguments_ || !in_arithmetic())) [[likely]] {
      last_word_end_ = i_;
      // An argument nothing asks about, as most are, needs no more.
      if (!plain_arguments_) finish_named(*current);
      // The blank after most words is passed here, where it is known, not
      // read again at the top of the word loop.
      i_ += run.blank ? 1 : 0;
      return;
    }
    const bool goes_on = run.goes_on;
    split_word_ = false;
    quoted_unknowns_ = 0;
    if (goes_on) {
      run_block_ = nullptr;
      current = &forms(*current);
    }
    // Asked again: a split word's fields may have begun "let".
    if (in_arithmetic()) arithmetic_word(*current, s_.substr(start, i_ - start));
    if (current->dynamic) [[unlikely]] {
      current->unsplit = !split_word_ && quoted_unknowns_ > 0 &&
                         static_cast<std::size_t>(std::count(current->text.begin(), current->text.end(),
                                                             kIndeterminate)) == quoted_unknowns_;
    }
    finish_word(*current);
  }

  // The word being read is evaluated as arithmetic.
  bool in_arithmetic() const { return parens_ > 0 || sets_ >= Sets::Arithmetic; }

  // At a byte of kind Plain, Glob or Brace, what it tells of the word.
  void mark(W& w, Byte kind) {
    if (kind == Byte::Glob) w.glob = true;
    if (kind == Byte::Brace && brace_test()) [[unlikely]] w.brace = true;
  }

  // How a word's first plain run ended: whether a byte that does not end
  // the word follows, and whether a blank does, which the word loop would
  // only pass over.
  struct RunEnd {
    bool goes_on;
    bool blank;
  };

  // At a byte of kind Plain, Glob or Brace that begins a word: it and the
  // plain bytes after it, most of a word, copied as one block into the new
  // word's own room with no library call; bytes past that room, in a long
  // word, go in after it as one run. `start` is i_, as the caller read it.
  [[gnu::always_inline]] RunEnd first_run(W& w, Byte kind, std::size_t start) {
    mark(w, kind);
    // Read through locals: a store through `at` could otherwise change any
    // member, which would be read again after each. A word among the line's
    // last bytes is read from their copy, where newlines stand past the end.
    const std::size_t most = s_.size() - start;
    const char* const from = most >= kBlock ? s_.data() + start : tail_.data() + (start - tail_from_);
    // The block is read once, into a local the stores into the word cannot
    // change, and is both searched and copied from there.
    std::array<char, kBlock> block;
    std::memcpy(block.data(), from, kBlock);
    const std::size_t n = wide_run(block.data());
    // Room for kWideRun bytes is room for the terminator's too, sixteen in
    // all: the whole block goes in as one store, and the word keeps the run.
    // A new word holds that much in itself, with nothing asked of the library.
    w.text.resize_and_overwrite(kWideRun, [&block, n](char* at, std::size_t) {
      std::memcpy(at, block.data(), kBlock);
      return n;
    });
    std::size_t end = start + n;
    // A run that ends within the block ends at a byte that may stop it, at
    // the line's end at the latest (told from the copy it was read from, so
    // the line's end needs no test of its own); a plain one goes on as any
    // form.
    if (n < kWideRun) [[likely]] {
      i_ = end;
      run_block_ = from;
      // A blank, which ends most words, is told by the block's lanes as the
      // run's end is, not by reading the byte and then its kind after it.
      if ((detail::lanes_of(block.data(), ' ') >> n & 1u) != 0) return RunEnd{.goes_on = false, .blank = true};
      return RunEnd{.goes_on = byte_kind(from[n]) != Byte::Ends, .blank = false};
    }
    // Only a word that filled its room may go on past it.
    while (end < s_.size() && plain(s_[end])) ++end;
    w.text.append(s_.substr(start + n, end - start - n));
    i_ = end;
    run_block_ = nullptr;
    return RunEnd{.goes_on = end < s_.size() && byte_kind(s_[end]) != Byte::Ends, .blank = false};
  }

  // A new word's own room, and the block its first run is read from.
  static constexpr std::size_t kWideRun = 15;
  static constexpr std::size_t kBlock = 16;

  // The length of the first byte of `block` and the plain run after it up
  // to a byte that may stop it, within the first kWideRun bytes. The run's
  // end is found with no branch on its bytes, so no mispredicted loop exit.
  static std::size_t wide_run(const char* block) {
    // The first byte counts whatever it is, and the room's end stops a run.
    const unsigned stops = (detail::stop_lanes(block) & ~1u) | 1u << kWideRun;
    return static_cast<std::size_t>(std::countr_zero(stops));
  }

  // At a byte of kind Plain, Glob or Brace within a word: it and the plain
  // bytes after it go in as one run; into the word's own room, when it is
  // empty and they fit, with no library call.
  [[gnu::always_inline]] void plain_run(W& w, Byte kind) {
    mark(w, kind);
    std::size_t end = i_ + 1;
    while (end < s_.size() && plain(s_[end])) ++end;
    const std::size_t n = end - i_;
    if (w.text.empty() && n <= w.text.capacity()) {
      w.text.resize_and_overwrite(n, [&](char* at, std::size_t) {
        orv_guard::detail::copy_few(at, s_.data() + i_, n);
        return n;
      });
    } else {
      w.text.append(s_.substr(i_, n));
    }
    i_ = end;
  }

  // The rest of a word from a byte that does not end it, every form it may
  // hold; the word it ends in, which is another when an expansion split.
  [[gnu::noinline]] W& forms(W& first) {
    W* current = &first;
    for (bool more = true; more && i_ < s_.size();) {
      W& w = *current;
      const Byte kind = byte_kind(s_[i_]);
      switch (kind) {
        case Byte::Ends:
          more = false;
          break;
        case Byte::Plain: case Byte::Glob: case Byte::Brace:
          plain_run(w, kind);
          break;
        case Byte::Angle:
          // A "(" after it makes a process substitution; else it ends the word.
          if (at(1) != '(') {
            more = false;
            break;
          }
          w.feeds_sub = s_[i_] == '>';
          i_ += 2;
          substitution(w, std::string(balanced()));
          break;
        case Byte::DoubleQuote:
          w.quoted = true;
          if (s_[i_ + 1 < s_.size() ? i_ + 1 : i_] == '$' && quoted_fields(current)) [[unlikely]] break;
          ++i_;
          double_quoted(w);
          break;
        case Byte::SingleQuote: {
          w.quoted = true;
          ++i_;
          const std::size_t close = detail::first_stop<kInSingleQuotes>(s_, i_);
          w.text.append(s_.substr(i_, close - i_));
          i_ = close;
          if (i_ < s_.size()) ++i_; else unterminated_ = true;
          break;
        }
        case Byte::Dollar: {
          const DollarEnd end = dollar(w, false);
          if (end == DollarEnd::BreakWord) more = false;
          if (end == DollarEnd::Split) current = &split(w);
          break;
        }
        case Byte::Backslash:
          if (i_ + 1 >= s_.size()) {
            ++i_;
          } else if (s_[i_ + 1] == '\n') {
            i_ += 2;
          } else {
            append(w, s_[i_ + 1]);
            w.quoted = true;
            i_ += 2;
          }
          break;
        case Byte::Backtick: {
          ++i_;
          if (substituted(w, backtick(), false) == DollarEnd::Split) current = &split(w);
          break;
        }
      }
    }
    return *current;
  }

  // The fields of an unquoted expansion after its first, each a word of its
  // own; the last, which the rest of the word continues, is returned.
  [[gnu::noinline]] W& split(W& first) {
    W* w = &first;
    std::vector<std::string>& fields = rare_->fields;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      finish_word(*w);
      w = &tokens_.emplace_back();
      w->text = std::move(fields[k]);
      if (w->text.find(kIndeterminate) != std::string::npos) w->dynamic = w->computed = true;
    }
    fields.clear();
    // Its digits are no descriptor number: the shell reads redirections
    // before it splits.
    split_word_ = true;
    return *w;
  }

  // The word just read, the last token. Inlined in the word loop, where
  // nearly every word ends.
  [[gnu::always_inline]] void finish_word(const W& w) {
    if (w.text.empty() && !w.quoted && w.subs.empty()) {
      tokens_.pop_back();
      return;
    }
    last_word_end_ = split_word_ ? kNoWordEnd : i_;
    finish_named(w);
  }

  // The rest of finish_word(), for a word that stays and whose end is set:
  // what it is to the command it is in.
  [[gnu::always_inline]] void finish_named(const W& w) {
    if (delimiter_at_ != kNoDelimiter && tokens_.size() - 1 == delimiter_at_) [[unlikely]] delimiter();
    // The name "function" defines keeps the body after it in command position.
    if (function_name_) [[unlikely]] {
      function_name_ = false;
      rare().function_named = w.text;
      return;
    }
    if (!command_position_) {
      // An argument, which only a command that sets what its words name reads.
      if (sets_ != Sets::None) set_by_command(w);
      return;
    }
    command_word(w);
  }

  // The word just read is the delimiter of a here-document. Nothing in it is
  // expanded or run: it is the word as written, and carries only what its
  // body substitutes.
  [[gnu::noinline]] void delimiter() {
    W& target = tokens_.back();
    const bool quoted = target.quoted;
    const bool strip_tabs = tokens_[delimiter_at_ - 1].text == "<<-"sv;
    target.text = delimiter_of(s_.substr(word_start_, i_ - word_start_));
    target.subs.clear();
    target.dynamic = target.computed = target.glob = target.brace = false;
    rare().docs.push_back(PendingDoc{target.text, strip_tabs, delimiter_at_ - 1, !quoted});
  }

  // A word where a command begins: a brace or reserved word, an
  // assignment, or the program, which may set what its words name. Inlined
  // in the word loop: most of its words are ruled out by a few tests, which
  // cost less than the call's set-up.
  [[gnu::always_inline]] void command_word(const W& w) {
    // A reserved word holds no "=" and is no program: it is told first, and
    // only such a word is asked whether it is a brace or "function".
    if (!w.quoted && detail::reserved(w.text)) {
      reserved_word(w);
      return;
    }
    if (rare_ && rare_->function_named) [[unlikely]] rare_->function_named.reset();
    if (may_assign(w) && assigns(w.text)) {
      assign(w);
      return;
    }
    if (sets_ != Sets::Test) {
      sets_ = setter(w.text);
      reference_ = sets_ == Sets::Values && w.text != "export"sv && w.text != "readonly"sv ? References::May
                                                                                          : References::No;
      if (sets_ == Sets::Unknown || sets_ == Sets::Positional) [[unlikely]] begin_setter(w.text);
      if (sets_ == Sets::Shift) [[unlikely]] shift(1);
    } else {
      set_by_command(w);
    }
    command_position_ = false;
    settle();
  }

  // An unquoted reserved word where a command begins: a brace opens or
  // closes a group, which may be a function's body, and "function" names
  // the function whose body follows. Any other word ends the naming.
  void reserved_word(const W& w) {
    if (w.text.size() == 1 && (w.text[0] == '{' || w.text[0] == '}')) {
      brace_word(w.text[0] == '{');
    } else if (rare_ && rare_->function_named) [[unlikely]] {
      rare_->function_named.reset();
    }
    if (w.text == "function"sv) function_name_ = true;
  }

  // Tells whether the words that follow are arguments nothing asks about:
  // no command word is awaited, and no setter, arithmetic, here-document
  // delimiter or function name reads them. Each of those begins where this
  // is false already, at a command word or a redirection, and it is told
  // again where one may end.
  void settle() {
    plain_arguments_ = !command_position_ && parens_ == 0 && sets_ == Sets::None && delimiter_at_ == kNoDelimiter &&
                       !function_name_;
  }

  // Whether the word may be an assignment by its "=": a word that is one
  // block's first run is told by that block, which holds it whole, with no
  // search. An "=" in the block past the run only costs the full test.
  bool may_assign(const W& w) const {
    if (run_block_ == nullptr) return !w.text.empty();
    return detail::lanes_of(run_block_, '=') != 0;
  }

  // A here-document's delimiter as the shell takes it from the word as
  // written: quotes removed, nothing expanded ("$x" is the two characters),
  // a $'...' decoded.
  static std::string delimiter_of(std::string_view raw) {
    std::string out;
    for (std::size_t k = 0; k < raw.size();) {
      const char c = raw[k];
      const char next = k + 1 < raw.size() ? raw[k + 1] : '\0';
      if (c == '\\') {
        if (next != '\n' && k + 1 < raw.size()) out.push_back(next);
        k += 2;
      } else if (c == '\'') {
        const std::size_t close = std::min(raw.find('\'', k + 1), raw.size());
        out.append(raw.substr(k + 1, close - k - 1));
        k = close + 1;
      } else if (c == '$' && next == '\'') {
        k = ansi_c_text(raw, k + 2, out);
      } else if (c == '"' || (c == '$' && next == '"')) {
        for (k += c == '$' ? 2 : 1; k < raw.size() && raw[k] != '"'; ++k) {
          const bool escape = raw[k] == '\\' && k + 1 < raw.size();
          if (escape && raw[k + 1] == '\n') {
            ++k;
            continue;
          }
          if (escape && special_in_quotes(raw[k + 1])) ++k;
          out.push_back(raw[k]);
        }
        ++k;
      } else {
        out.push_back(c);
        ++k;
      }
    }
    return out;
  }

  // The programs that set what their words name, and how.
  static constexpr std::array<std::pair<std::string_view, Sets>, 13> kSetters = {{
      {"[[", Sets::Test},
      {"unset", Sets::Unset},
      {"read", Sets::Unknown},
      {"mapfile", Sets::Unknown},
      {"readarray", Sets::Unknown},
      {"getopts", Sets::Unknown},
      {"printf", Sets::AfterV},
      {"let", Sets::Arithmetic},
      {"export", Sets::Values},
      {"declare", Sets::Values},
      {"local", Sets::Values},
      {"readonly", Sets::Values},
      {"typeset", Sets::Values},
  }};
  static constexpr auto kSetterLengths =
      detail::first_byte_lengths(kSetters, [](const std::pair<std::string_view, Sets>& s) { return s.first; });

  // Asked of every program word: nearly all are ruled out here, by their
  // length and first byte at once, with no call.
  [[gnu::always_inline]] static Sets setter(std::string_view program) {
    if (program.size() == 3 && program == "set"sv) return Sets::Positional;
    if (program.size() == 5 && program == "shift"sv) return Sets::Shift;
    if (!detail::may_be_named(kSetterLengths, program)) return Sets::None;
    return named_setter(program);
  }

  [[gnu::noinline]] static Sets named_setter(std::string_view program) {
    for (const auto& [name, sets] : kSetters) {
      if (name == program) return sets;
    }
    return Sets::None;
  }

  static bool is_name(std::string_view t) {
    return !t.empty() && !is_ascii_digit(t[0]) && std::all_of(t.begin(), t.end(), is_name_char);
  }

  void set_by_command(const W& w) {
    const std::string& t = w.text;
    if (sets_ == Sets::Test) {
      if (t == "]]"sv && !w.quoted) {
        sets_ = Sets::None;
        compares_ = false;
      }
      return;
    }
    if (sets_ == Sets::Arithmetic) return;
    if (sets_ == Sets::Positional) return positional(w);
    if (sets_ == Sets::Shift) return shift_more(w);
    if (sets_ == Sets::Unknown && rare_->read.program != ReadKind::Other) {
      if (!read_word(w)) return;
    }
    if (sets_ == Sets::Values) {
      // declare -n, local -n and typeset -n make references.
      if (reference_ == References::May && t.size() > 1 && t[0] == '-' && t[1] != '-' && t.find('n') != t.npos &&
          std::all_of(t.begin() + 1, t.end(), is_ascii_alpha)) {
        reference_ = References::Made;
      }
      if (assigns(t)) {
        if (reference_ == References::Made && refer(t)) return;
        assign(w);
      }
      return;
    }
    if (sets_ == Sets::Unset) {
      // An unset variable expands to nothing later on the line; "-f" unsets
      // functions only.
      if (t == "-f"sv) {
        sets_ = Sets::None;
      } else if (is_name(t)) {
        vars_.insert_or_assign(t, std::string());
      }
      return;
    }
    if (sets_ == Sets::AfterV) {
      if (std::exchange(v_next_, false) && is_name(t)) vars_.insert_or_assign(t, std::string(1, kIndeterminate));
      v_next_ = t == "-v"sv;
      return;
    }
    if (is_name(t)) vars_.insert_or_assign(t, std::string(1, kIndeterminate));
  }

  // A reference's entry among the variables: a key no name can be.
  static std::string reference_key(std::string_view name) { return "&" + std::string(name); }

  // NAME=TARGET under declare -n: NAME stands for the variable TARGET from
  // here on, read and assigned. False where TARGET is no plain name.
  bool refer(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (text[eq - 1] == '+') return false;
    const std::string_view name = text.substr(0, eq);
    const std::string_view target = text.substr(eq + 1);
    if (!is_name(target) || target == name) return false;
    vars_.insert_or_assign(reference_key(name), std::string(target));
    vars_.erase(std::string(name));
    return true;
  }

  // The variable a name stands for: itself, or what its references lead to.
  // Asked of every name expanded: nearly no line makes a reference, which
  // one look at where their keys sort tells.
  std::string_view referred(std::string_view name) const {
    const auto first = vars_.lower_bound("&"sv);
    if (first == vars_.end() || !first->first.starts_with('&')) return name;
    for (int hops = 0; hops < 8; ++hops) {
      const auto it = vars_.find(reference_key(name));
      if (it == vars_.end()) break;
      name = it->second;
    }
    return name;
  }

  // NAME=value, or NAME+=value after the value NAME has.
  void assign(const W& w) {
    const std::string_view text = w.text;
    const std::size_t eq = text.find('=');
    const bool appends = text[eq - 1] == '+';
    const std::string_view name = referred(text.substr(0, appends ? eq - 1 : eq));
    std::string value = assigned_value(w, eq);
    if (appends) {
      // A value from the environment is not known here.
      const auto it = vars_.find(name);
      value.insert(0, it != vars_.end() ? it->second : std::string(1, kIndeterminate));
    }
    vars_.insert_or_assign(std::string(name), std::move(value));
  }

  // read, mapfile and set: what their words set is followed where the line
  // holds it.
  enum class ReadKind : std::uint8_t { Other, Read, Mapfile };
  struct ReadState {
    ReadKind program = ReadKind::Other;
    std::vector<std::string> names;
    bool array = false;       // read -a NAME
    bool array_next = false;  // the next word is read's array
    bool value_next = false;  // the next word is an option's value
    std::optional<std::string> here;  // a here-string the line holds
  };

  void begin_setter(std::string_view program) {
    positional_ = -1;
    // set's words go to positional(), which keeps no reading state.
    if (sets_ == Sets::Positional) return;
    ReadState& read = rare().read;
    read = ReadState{};
    if (program == "read"sv) read.program = ReadKind::Read;
    if (program == "mapfile"sv || program == "readarray"sv) read.program = ReadKind::Mapfile;
  }

  // Whether the command just read was read or mapfile with a here-string
  // the line holds, whose values are yet to be set.
  bool reads_here() const { return rare_ && rare_->read.here; }

  // "set -- WORDS" makes the words the positional parameters.
  void positional(const W& w) {
    if (positional_ < 0) {
      if (w.text == "--"sv && !w.quoted) positional_ = 0;
      return;
    }
    if (positional_ >= kMostPositional) return;
    const std::string value = w.dynamic ? std::string(1, kIndeterminate) : w.text;
    vars_.insert_or_assign(std::to_string(++positional_), value);
    if (positional_ == 1) {
      vars_.insert_or_assign("@", value);
    } else {
      (vars_["@"] += ' ') += value;
    }
  }

  // "shift [N]": the positional parameters move down by one (N with its
  // count, less the one its name moved), "$@" with them. What they were is
  // not known when the line did not set them.
  void shift(int count) {
    if (vars_.find("1"sv) == vars_.end() && vars_.find("@"sv) == vars_.end()) return;
    std::vector<std::string> params;
    for (int p = 1; p <= kMostPositional; ++p) {
      const auto it = vars_.find(std::to_string(p));
      if (it == vars_.end()) break;
      params.push_back(it->second);
      vars_.erase(it);
    }
    params.erase(params.begin(), params.begin() + std::min<std::ptrdiff_t>(count, std::ssize(params)));
    std::string all;
    for (std::size_t p = 0; p < params.size(); ++p) {
      vars_.insert_or_assign(std::to_string(p + 1), params[p]);
      if (p > 0) all.push_back(' ');
      all += params[p];
    }
    const auto at = vars_.find("@"sv);
    // An unknown tail past the parameters followed stays unknown.
    if (at != vars_.end() && at->second.ends_with(kIndeterminate)) {
      if (!all.empty()) all.push_back(' ');
      all.push_back(kIndeterminate);
    }
    vars_.insert_or_assign("@", std::move(all));
  }

  void shift_more(const W& w) {
    sets_ = Sets::None;
    // The name moved them by one already: "shift 0" leaves them where they
    // were, which is no longer known here.
    if (w.dynamic || w.text.empty() || w.text.size() > 3 || w.text == "0"sv ||
        !std::all_of(w.text.begin(), w.text.end(), is_ascii_digit)) {
      // A count not known: which parameters are left is not either.
      for (int p = 1; p <= kMostPositional; ++p) vars_.erase(std::to_string(p));
      if (vars_.find("@"sv) != vars_.end()) vars_.insert_or_assign("@", std::string(1, kIndeterminate));
      return;
    }
    const int count = std::stoi(w.text);
    if (count > 1) shift(count - 1);
  }

  // A word of read or mapfile: an option, its value, a name it sets (told
  // true), or the here-string it reads.
  bool read_word(const W& w) {
    ReadState& read = rare_->read;
    if (const Tok* r = redir_before_last()) {
      if (r->text == "<<<"sv && !w.dynamic) read.here = w.text;
      return false;
    }
    const std::string_view t = w.text;
    if (std::exchange(read.value_next, false)) return false;
    if (t.size() > 1 && t[0] == '-') {
      const std::string_view values = read.program == ReadKind::Read ? "dpnNtui"sv : "dnOsuCc"sv;
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (read.program == ReadKind::Read && t[k] == 'a') {
          read.array = true;
          if (k + 1 == t.size()) read.array_next = true;
          break;
        }
        if (values.find(t[k]) != std::string_view::npos) {
          if (k + 1 == t.size()) read.value_next = true;
          break;
        }
      }
      return false;
    }
    if (is_name(t)) read.names.emplace_back(t);
    return true;
  }

  // What read or mapfile takes from a here-string the line holds: the
  // fields of its first line into read's names (the last taking the rest),
  // or an array of them (read -a) or of its lines (mapfile), each element
  // NAME[k], all of them NAME[@].
  [[gnu::noinline]] void read_values() {
    ReadState& read = rare_->read;
    const std::string text = std::move(*read.here);
    read.here.reset();
    std::vector<std::string> elements;
    std::string_view first = text;
    if (read.program == ReadKind::Mapfile) {
      for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        elements.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
      const std::string name = read.names.empty() ? "MAPFILE" : read.names.back();
      return set_array(name, elements);
    }
    first = first.substr(0, std::min(first.find('\n'), first.size()));
    for (std::string& field : fields(first, separators())) {
      if (!field.empty()) elements.push_back(std::move(field));
    }
    if (read.array) {
      if (!read.names.empty()) set_array(read.names.front(), elements);
      return;
    }
    if (read.names.empty()) read.names.emplace_back("REPLY");
    for (std::size_t k = 0; k < read.names.size(); ++k) {
      std::string value;
      if (k + 1 < read.names.size()) {
        if (k < elements.size()) value = elements[k];
      } else {
        for (std::size_t e = k; e < elements.size(); ++e) {
          if (e > k) value.push_back(' ');
          value += elements[e];
        }
      }
      vars_.insert_or_assign(read.names[k], std::move(value));
    }
  }

  void set_array(const std::string& name, const std::vector<std::string>& elements) {
    static constexpr std::size_t kMostElements = 16;
    std::string all;
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (k > 0) all.push_back(' ');
      all += elements[k];
      if (k < kMostElements) vars_.insert_or_assign(name + "[" + std::to_string(k) + "]", elements[k]);
    }
    vars_.insert_or_assign(name, elements.empty() ? std::string() : elements.front());
    vars_.insert_or_assign(name + "[@]", all);
    vars_.insert_or_assign(name + "[*]", all);
  }

  // "${@:N}" and "${@:N:M}": the positional parameters from the Nth, M of
  // them, joined as "$@" is. Nothing for a count not written in digits, or
  // parameters past those followed.
  std::optional<std::string> parameters_from(std::string_view range) const {
    const auto number = [](std::string_view t) -> std::optional<int> {
      if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      return std::stoi(std::string(t));
    };
    const std::size_t colon = range.find(':');
    const std::optional<int> from = number(range.substr(0, colon));
    const std::optional<int> count = colon == std::string_view::npos ? std::optional<int>(kMostPositional + 1)
                                                                     : number(range.substr(colon + 1));
    if (!from || !count) return std::nullopt;
    const auto at = vars_.find("@"sv);
    if (at->second.find(kIndeterminate) != std::string::npos) return std::nullopt;
    std::string out;
    int taken = 0;
    for (int p = *from; taken < *count; ++p, ++taken) {
      const auto it = vars_.find(std::to_string(p));
      if (it == vars_.end()) break;
      if (!out.empty()) out.push_back(' ');
      out += it->second;
    }
    return out;
  }

  // The fresh path mktemp made is set and not empty: "${tmp:?}" and
  // "${tmp:-x}" give it as it is, "${tmp:+x}" gives x.
  static bool set_and_kept(std::string_view value, std::string_view operation) {
    if (value != orv_guard::detail::kFreshPath || operation.empty()) return false;
    const std::string_view op = operation.front() == ':' ? operation.substr(1) : operation;
    return !op.empty() && (op.front() == '?' || op.front() == '-' || op.front() == '=' || op.front() == '+');
  }

  // ${NAME[...]} and ${NAME<operation>} of a variable the line set: its
  // element or what the operation gives, where that is known; else a value
  // known only when the line runs. None for a variable the line did not set.
  std::optional<DollarEnd> operated(W& w, const std::string& content, std::size_t n, bool in_quotes) {
    const std::string_view name = std::string_view(content).substr(0, n);
    const auto it = vars_.find(name);
    if (content[n] == '[') {
      const std::size_t close = content.find(']', n);
      if (close + 1 == content.size()) {
        if (vars_.find(std::string_view(content)) != vars_.end()) return expand_name(w, content, true, in_quotes);
        const std::string_view index = std::string_view(content).substr(n + 1, close - n - 1);
        if (it != vars_.end() && (index == "@"sv || index == "*"sv || index == "0"sv)) {
          return expand_name(w, name, true, in_quotes);
        }
      }
      if (it == vars_.end()) return std::nullopt;
    } else if (it == vars_.end()) {
      return std::nullopt;
    } else if ((it->second.find(kIndeterminate) == std::string::npos || set_and_kept(it->second, content.substr(n))) &&
               spend_reading(it->second.size())) {
      if (std::optional<std::string> value = orv_guard::detail::parameter_value(it->second, content.substr(n))) {
        vars_.insert_or_assign(content, std::move(*value));
        const DollarEnd end = expand_name(w, content, true, in_quotes);
        vars_.erase(content);
        run_inner(w, content);
        return end;
      }
    }
    indeterminate(w);
    w.computed = true;
    run_inner(w, content);
    return DollarEnd::Continue;
  }

  // "$@" and "${NAME[@]}" the line set, quoted alone: each field a word of
  // its own, as the shell gives each parameter or element. Whether the
  // quote at i_ was one.
  bool quoted_fields(W*& current) {
    const std::string_view rest = s_.substr(i_ + 1);
    if (rest.starts_with("$@\"") || rest.starts_with("${@}\"") ||
        (rest.starts_with("${@:") && rest.find('}') != std::string_view::npos &&
         rest.find("}\"") == rest.find('}'))) {
      if (vars_.find("@"sv) == vars_.end()) return false;
    } else if (rest.starts_with("${")) {
      std::size_t n = 2;
      while (n < rest.size() && is_name_char(rest[n])) ++n;
      if (n == 2 || !rest.substr(n).starts_with("[@]}\"")) return false;
      if (vars_.find(rest.substr(2, n - 2)) == vars_.end()) return false;
    } else {
      return false;
    }
    ++i_;
    current->quoted = true;
    const DollarEnd end = dollar(*current, false);
    if (end == DollarEnd::Split) current = &split(*current);
    current->quoted = true;
    i_ = std::min(i_ + 1, s_.size());
    return true;
  }

  // At "(" right after an assignment word "NAME=": the array's elements, the
  // words up to the closing parenthesis, set as read -a sets them, so that
  // "${NAME[@]}" gives them later on the line. Whether it was one.
  bool array_assignment() {
    if (tokens_.empty() || tokens_.back().kind != Tok::Kind::Word || i_ == 0 || s_[i_ - 1] != '=') return false;
    const std::string text = tokens_.back().text;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 != text.size() || !is_name(std::string_view(text).substr(0, eq))) return false;
    ++i_;
    const std::string_view body = balanced();
    std::vector<std::string> elements;
    if (deeper()) {
      std::vector<Tok> words;
      Lexer inner(body, vars_, words, budget_, depth_ + 1);
      inner.run();
      for (const Tok& t : words) {
        if (t.kind == Tok::Kind::Word) elements.push_back(t.text);
      }
      if (inner.unterminated_) unterminated_ = true;
    } else {
      elements.emplace_back(1, kIndeterminate);
    }
    set_array(text.substr(0, eq), elements);
    tokens_.back().text += "(" + std::string(body) + ")";
    return true;
  }

  // At "(" after a word: "NAME ()" names a function whose body follows.
  void defines_function() {
    if (tokens_.empty() || tokens_.back().kind != Tok::Kind::Word) return;
    if (tokens_.size() >= 2 && tokens_[tokens_.size() - 2].kind != Tok::Kind::Op) return;
    std::size_t k = i_ + 1;
    while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
    if (k < s_.size() && s_[k] == ')') rare().function_named = tokens_.back().text;
  }

  // "NAME () ( ... )": a function whose body is a subshell, the text
  // between its parentheses.
  void function_parens(bool open) {
    static constexpr std::size_t kMostFunctions = 16;
    // The "()" of "function NAME ()" holds no body.
    std::size_t k = open ? i_ + 1 : i_;
    if (open) {
      while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
      if (k < s_.size() && s_[k] == ')') return;
    } else {
      while (k > 0 && (s_[k - 1] == ' ' || s_[k - 1] == '\t')) --k;
      if (k > 0 && s_[k - 1] == '(') return;
    }
    // Called only once a function is named or open: the room is made.
    Rare& state = *rare_;
    if (open) {
      ++subshells_;
      if (state.function_named) {
        state.open_functions.push_back(OpenFunction{std::move(*state.function_named), i_ + 1, braces_, subshells_});
        state.function_named.reset();
      }
      return;
    }
    if (subshells_ == 0) return;
    std::vector<OpenFunction>& open_functions = state.open_functions;
    if (!open_functions.empty() && open_functions.back().subshell == subshells_ &&
        open_functions.back().depth == braces_) {
      OpenFunction& f = open_functions.back();
      if (state.functions.size() < kMostFunctions) {
        state.functions.emplace_back(std::move(f.name), std::string(s_.substr(f.body, i_ - f.body)));
      }
      open_functions.pop_back();
    }
    --subshells_;
  }

  // "{" and "}" where a command begins: a function's body is the text
  // between its braces.
  void brace_word(bool open) {
    static constexpr std::size_t kMostFunctions = 16;
    if (open) {
      ++braces_;
      if (rare_ && rare_->function_named) {
        rare_->open_functions.push_back(OpenFunction{std::move(*rare_->function_named), i_, braces_});
        rare_->function_named.reset();
      }
      return;
    }
    if (rare_ && !rare_->open_functions.empty() && rare_->open_functions.back().depth == braces_ &&
        rare_->open_functions.back().subshell == 0) {
      OpenFunction& f = rare_->open_functions.back();
      if (rare_->functions.size() < kMostFunctions) {
        rare_->functions.emplace_back(std::move(f.name), std::string(s_.substr(f.body, word_start_ - f.body)));
      }
      rare_->open_functions.pop_back();
    }
    if (braces_ > 0) --braces_;
  }

  static void append(W& w, char c) { w.text.push_back(c); }

  // A character given by its code, as an escape writes it.
  static void append_code(W& w, char32_t c) { orv_core::utf8::append(w.text, c); }

  static void indeterminate(W& w) {
    w.text.push_back(kIndeterminate);
    w.dynamic = true;
  }

  // Reading a value through an operation costs as much as its expansion
  // would: a line of many is bounded as a line of many expansions is. Past
  // the budget the value is left unknown.
  bool spend_reading(std::size_t bytes) {
    if (bytes > budget_) {
      capped_ = true;
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  // A command substitution: its text where its command holds all it
  // prints (split into fields outside quotes, as a variable's value is),
  // else unknown. Its commands are read all the same.
  DollarEnd substituted(W& w, std::string body, bool in_quotes) {
    std::optional<std::string> value = orv_guard::detail::computed_output(body);
    if (!value) {
      substitution(w, std::move(body));
      return DollarEnd::Continue;
    }
    w.subs.push_back(std::move(body));
    if (value->size() > budget_) {
      capped_ = true;
      indeterminate(w);
      return DollarEnd::Continue;
    }
    budget_ -= value->size();
    if (!in_quotes && splits(w)) {
      const std::string_view ifs = separators();
      if (ifs.find(kIndeterminate) != std::string_view::npos) {
        indeterminate(w);
        w.computed = true;
        return DollarEnd::Continue;
      }
      if (value->find_first_of(ifs) != std::string::npos) {
        std::vector<std::string>& split_fields = rare().fields;
        split_fields = fields(*value, ifs);
        w.text += split_fields[0];
        return DollarEnd::Split;
      }
    }
    w.text += *value;
    return DollarEnd::Continue;
  }

  void substitution(W& w, std::string body) {
    // Digits added to a name ("backup-$(date +%F)") make a name beside it,
    // whichever they are: a digit stands for them, and the word is known.
    // Its commands are read all the same.
    if (glued_to_name(w.text) && orv_guard::detail::substitution_output(body) == orv_guard::detail::Output::Digits) {
      w.subs.push_back(std::move(body));
      w.text.push_back('0');
      return;
    }
    w.subs.push_back(std::move(body));
    indeterminate(w);
    w.computed = true;
  }

  // Whether what is added to `text` goes on a name: it ends in one's
  // character, not in an unknown part, an operator or an assignment's "=".
  static bool glued_to_name(std::string_view text) {
    if (text.empty()) return false;
    const char c = text.back();
    return is_name_char(c) || c == '-' || c == '.' || c == '/';
  }

  void double_quoted(W& w) {
    const std::size_t from = w.text.size();
    const auto count = [&] {
      if (!w.dynamic) return;  // nothing indeterminate in the word
      quoted_unknowns_ += static_cast<std::size_t>(
          std::count(w.text.begin() + static_cast<std::ptrdiff_t>(std::min(from, w.text.size())), w.text.end(),
                     kIndeterminate));
    };
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        count();
        return;
      }
      if (c == '$') {
        dollar(w, true);
      } else if (c == '\\' && i_ + 1 < s_.size()) {
        const char next = s_[i_ + 1];
        if (next == '"' || next == '$' || next == '\\' || next == '`') {
          append(w, next);
          i_ += 2;
        } else if (next == '\n') {
          i_ += 2;
        } else {
          append(w, '\\');
          ++i_;
        }
      } else if (c == '`') {
        ++i_;
        substituted(w, backtick(), true);
      } else {
        // The characters up to the next one treated on its own go in as one run.
        take_run<kInQuotes>(w.text);
      }
    }
    count();
    unterminated_ = true;
  }

  // The characters double_quoted() treats on its own.
  static constexpr detail::Stops<4> kInQuotes = {'"', '$', '\\', '`'};
  static bool special_in_quotes(char c) { return detail::is_stop<kInQuotes>(c); }

  // At a "$".
  DollarEnd dollar(W& w, bool in_quotes) {
    if (i_ + 1 >= s_.size()) {
      append(w, '$');
      ++i_;
      return DollarEnd::Continue;
    }
    const char next = s_[i_ + 1];
    if (next == '\'' && !in_quotes) {
      i_ += 2;
      ansi_c(w);
      return DollarEnd::Continue;
    }
    if (next == '"' && !in_quotes) {
      // A string to translate: the shell reads it as one in double quotes.
      i_ += 2;
      w.quoted = true;
      double_quoted(w);
      return DollarEnd::Continue;
    }
    if (next == '(' && at(2) == '(') {
      i_ += 3;
      const std::string_view body = balanced();
      if (i_ < s_.size() && s_[i_] == ')') ++i_;
      indeterminate(w);
      // The shell runs the substitutions an arithmetic expression holds.
      run_inner(w, body);
      arithmetic_values(w, body);
      return DollarEnd::Continue;
    }
    if (next == '(') {
      i_ += 2;
      return substituted(w, std::string(balanced()), in_quotes);
    }
    if (next == '{') {
      i_ += 2;
      const std::string content = parameter();
      // "${@}" and "${*}" are "$@" and "$*".
      if ((content == "@"sv || content == "*"sv) && vars_.find("@"sv) != vars_.end()) {
        return expand_name(w, "@"sv, true, in_quotes);
      }
      if ((content.starts_with("@:") || content.starts_with("*:")) && vars_.find("@"sv) != vars_.end()) [[unlikely]] {
        if (std::optional<std::string> sliced = parameters_from(content.substr(2))) {
          vars_.insert_or_assign(content, std::move(*sliced));
          const DollarEnd end = expand_name(w, content, true, in_quotes);
          vars_.erase(content);
          return end;
        }
      }
      std::size_t n = 0;
      while (n < content.size() && is_name_char(content[n])) ++n;
      const bool plain = n == content.size() && n > 0;
      if (!plain && (content.starts_with('!') || (n > 0 && std::string_view(content).substr(n) == "@P"sv))) {
        return expanded_value(w, content, n, in_quotes);
      }
      if (!plain && n > 0) {
        if (const std::optional<DollarEnd> end = operated(w, content, n, in_quotes)) return *end;
      }
      const DollarEnd end =
          expand_name(w, std::string_view(content).substr(0, n), plain || value_stands(content, n), in_quotes);
      // A default, alternative or assigned value is a word the shell expands:
      // its substitutions run.
      if (!plain) run_inner(w, content);
      return end;
    }
    if (is_ascii_alpha(next) || next == '_') {
      // The name is read in place: the variables are looked up by a view.
      const std::size_t from = ++i_;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
      return expand_name(w, s_.substr(from, i_ - from), true, in_quotes);
    }
    if (is_ascii_digit(next) || next == '@' || next == '*') {
      // Positional parameters a shell text was started with.
      const std::string_view name = next == '*' ? "@"sv : s_.substr(i_ + 1, 1);
      if (vars_.find(name) != vars_.end()) {
        i_ += 2;
        return expand_name(w, name, true, in_quotes);
      }
    }
    if (is_ascii_digit(next) || next == '!' || next == '#' || next == '$' || next == '*' ||
        next == '-' || next == '?' || next == '@') {
      i_ += 2;
      indeterminate(w);
      return DollarEnd::Continue;
    }
    append(w, '$');
    ++i_;
    return DollarEnd::Continue;
  }

  // "${NAME:?word}" is NAME's value or no command at all; a default or an
  // assigned value stands aside for a value the line gave NAME, or for
  // HOME's, which is always set.
  bool value_stands(std::string_view content, std::size_t n) const {
    if (n == 0 || n == content.size()) return false;
    const std::string_view op = content.substr(n);
    if (op.starts_with(":?") || op.starts_with('?')) return true;
    if (!(op.starts_with(":-") || op.starts_with(":=") || op.starts_with('-') || op.starts_with('='))) return false;
    const std::string_view name = content.substr(0, n);
    const auto it = vars_.find(name);
    if (it == vars_.end()) return name == "HOME"sv;
    return !it->second.empty() && it->second.find(kIndeterminate) == std::string::npos;
  }

  // After "${": the content up to its own "}", past nested expansions,
  // substitutions and quotes, which may hold one. It is the text as it
  // stands, read past here and taken once whole.
  std::string parameter() {
    const std::size_t start = i_;
    int depth = 1;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '}' && --depth == 0) {
        ++i_;
        return std::string(s_.substr(start, i_ - 1 - start));
      }
      if (c == '$' && at(1) == '{') {
        ++depth;
        i_ += 2;
      } else if (c == '$' && at(1) == '(') {
        i_ += 2;
        // A substitution left open takes the rest of the text, which is read
        // as if its ")" closed it.
        if (const std::string_view body = balanced(); body.data() + body.size() == s_.data() + s_.size()) {
          unterminated_ = true;
          return std::string(s_.substr(start)) + ')';
        }
      } else if (c == '\\' && i_ + 1 < s_.size()) {
        i_ += 2;
      } else if (c == '\'' || c == '"' || c == '`') {
        const std::size_t close = s_.find(c, i_ + 1);
        i_ = close == std::string_view::npos ? s_.size() : close + 1;
      } else {
        i_ = detail::first_stop<kInParameter>(s_, i_ + 1);
      }
    }
    unterminated_ = true;
    return std::string(s_.substr(start));
  }

  // The bytes parameter() reads on its own: each may close, nest, quote or
  // escape.
  static constexpr detail::Stops<6> kInParameter = {'}', '$', '\\', '\'', '"', '`'};

  // The command substitutions inside a text the shell expands where it
  // stands, each a substitution of the word.
  void run_inner(W& w, std::string_view text) {
    if (!may_substitute(text) || !deeper()) return;
    std::vector<Tok> unused;
    Lexer inner(text, vars_, unused, budget_, depth_ + 1);
    const std::size_t before = w.subs.size();
    inner.substitutions_in_text(w.subs);
    if (w.subs.size() > before) w.dynamic = w.computed = true;
    if (inner.unterminated_) unterminated_ = true;
    if (inner.runs_unknown_) runs_unknown_ = true;
  }

  // ${!name}, the variable name's value names, and ${name@P}, name's value
  // expanded as a prompt, whose substitutions run. What the line does not
  // hold is known only when it runs.
  DollarEnd expanded_value(W& w, std::string_view content, std::size_t n, bool in_quotes) {
    const bool indirect = content.starts_with('!');
    const std::string_view name = indirect ? content.substr(1) : content.substr(0, n);
    const auto it = is_name(name) ? vars_.find(name) : vars_.end();
    const bool known = it != vars_.end() && it->second.find(kIndeterminate) == std::string::npos;
    if (indirect && known && is_name(it->second) && vars_.find(it->second) != vars_.end()) {
      const std::string target = it->second;
      return expand_name(w, target, true, in_quotes);
    }
    indeterminate(w);
    w.computed = true;
    if (!indirect) {
      if (known) {
        run_inner(w, "\"" + it->second + "\"");
      } else if (it != vars_.end()) {
        runs_unknown_ = true;
      }
    }
    return DollarEnd::Continue;
  }

  // A word the shell evaluates as arithmetic, as written (`raw`) and as
  // read: let's words, those of (( )), and the operands of [[ ]]'s integer
  // comparisons, the one before such an operator taken when it is met.
  void arithmetic_word(W& w, std::string_view raw) {
    if (parens_ == 0 && sets_ == Sets::Test) {
      const std::string_view before = std::exchange(operand_, raw);
      if (std::exchange(compares_, false)) {
        arithmetic_text(w, raw);
      } else if (!w.quoted && is_comparison(w.text)) {
        arithmetic_text(w, before);
        compares_ = true;
      }
      return;
    }
    arithmetic_text(w, raw);
  }

  static bool is_comparison(std::string_view t) {
    return t == "-eq"sv || t == "-ne"sv || t == "-lt"sv || t == "-le"sv || t == "-gt"sv || t == "-ge"sv;
  }

  // An arithmetic text: the variables it names are evaluated, and a subscript
  // written where the shell does not expand it (quoted or escaped) runs its
  // substitutions when it is.
  void arithmetic_text(W& w, std::string_view raw) {
    arithmetic_values(w, raw);
    if (raw.find_first_of("'\\") == std::string_view::npos || !deeper()) return;
    std::vector<Tok> tokens;
    Lexer literal(raw, vars_, tokens, budget_, depth_ + 1);
    literal.run();
    if (literal.runs_unknown_) runs_unknown_ = true;
    if (literal.capped_) capped_ = true;
    for (const Tok& tok : tokens) {
      if (const W* word = tok.word(); word && word->text.find('[') != std::string::npos) {
        run_inner(w, word->text);
      }
    }
  }

  // The values of the variables an arithmetic expression names are
  // evaluated in turn, and the names a value holds: a subscript there runs
  // its substitutions.
  void arithmetic_values(W& w, std::string_view body, int depth = 0) {
    // Only a variable the line set has a value to follow: a line that set
    // none, as most, has no name to look for.
    if (vars_.empty()) return;
    for (std::size_t k = 0; k < body.size();) {
      if (!is_name_char(body[k]) || is_ascii_digit(body[k])) {
        ++k;
        continue;
      }
      const std::size_t from = k;
      while (k < body.size() && is_name_char(body[k])) ++k;
      const auto it = vars_.find(body.substr(from, k - from));
      if (it == vars_.end() || it->second == kNumber) continue;
      if (it->second.find(kIndeterminate) != std::string::npos) {
        runs_unknown_ = true;
        continue;
      }
      // Each value followed is counted as an expansion is: a line that names
      // long values over and over is left unread, not read for ever.
      if (it->second.size() > budget_) {
        capped_ = true;
        return;
      }
      budget_ -= it->second.size();
      const std::string value = it->second;
      if (value.find('[') != std::string::npos) run_inner(w, value);
      if (depth < kMaxArithmeticDepth) arithmetic_values(w, value, depth + 1);
    }
  }

  static constexpr int kMaxArithmeticDepth = 4;

  // Whether a text read within this one may be read: a word read again
  // through arithmetic can expand back to what it was, and each reading
  // takes its own stack. Past the bound what it holds is not known.
  bool deeper() {
    if (depth_ < kMaxLexDepth) return true;
    runs_unknown_ = true;
    return false;
  }
  static constexpr int kMaxLexDepth = 8;

  // The field separators: an assignment earlier on the line, else the default.
  std::string_view separators() const {
    const auto it = vars_.find("IFS"sv);
    return it == vars_.end() ? " \t\n"sv : std::string_view(it->second);
  }

  // The redirection whose target the last token is, if any.
  const Tok* redir_before_last() const {
    if (tokens_.size() < 2) return nullptr;
    const Tok& before = tokens_[tokens_.size() - 2];
    return before.kind == Tok::Kind::Redir ? &before : nullptr;
  }

  // Whether an unquoted expansion in the word being read is split: not in an
  // assignment's value nor in a redirection's target.
  bool splits(const W& w) const {
    if (command_position_ && assigns(w.text)) return false;
    return redir_before_last() == nullptr;
  }

  DollarEnd expand_name(W& w, std::string_view name, bool plain, bool in_quotes) {
    name = referred(name);
    if (name == "IFS"sv) {
      if (!in_quotes) return DollarEnd::BreakWord;
      const auto it = vars_.find("IFS"sv);
      const std::string_view value = it == vars_.end() ? " "sv : std::string_view(it->second);
      w.text += value;
      // Separators a substitution gave are known only when the line runs.
      if (value.find(kIndeterminate) != std::string_view::npos) w.dynamic = w.computed = true;
      return DollarEnd::Continue;
    }
    if (plain) {
      if (const auto it = vars_.find(name); it != vars_.end()) {
        if (it->second == kNumber) {
          indeterminate(w);
          w.computed = true;
          return DollarEnd::Continue;
        }
        if (it->second.size() > budget_) {
          capped_ = true;
          indeterminate(w);
          return DollarEnd::Continue;
        }
        budget_ -= it->second.size();
        const std::string& value = it->second;
        const bool unknown = value.find(kIndeterminate) != std::string::npos;
        if (!in_quotes && splits(w)) {
          const std::string_view ifs = separators();
          // Separators only known when the line runs: so are the fields.
          if (ifs.find(kIndeterminate) != std::string_view::npos) {
            indeterminate(w);
            w.computed = true;
            return DollarEnd::Continue;
          }
          if (value.find_first_of(ifs) != std::string::npos) {
            std::vector<std::string>& split_fields = rare().fields;
            split_fields = fields(value, ifs);
            w.text += split_fields[0];
            if (split_fields[0].find(kIndeterminate) != std::string::npos) w.dynamic = w.computed = true;
            return DollarEnd::Split;
          }
        }
        w.text += value;
        // Unknown by what the line itself assigned, not by the environment.
        if (unknown) w.dynamic = w.computed = true;
        return DollarEnd::Continue;
      }
      if (name == "HOME"sv) {
        w.text += "$HOME";
        return DollarEnd::Continue;
      }
    }
    indeterminate(w);
    return DollarEnd::Continue;
  }

  // After "$'".
  void ansi_c(W& w) {
    w.quoted = true;
    i_ = ansi_c_text(s_, i_, w.text);
    if (i_ > s_.size()) {
      i_ = s_.size();
      unterminated_ = true;
    }
  }

  // The text of a $'...' whose body starts at `k`, appended to `out`, as the
  // shell decodes it; where it ends, past its closing quote (one past the
  // end of `s` when it is unclosed). A NUL ends the text: the shell keeps
  // nothing of the quote after it.
  static std::size_t ansi_c_text(std::string_view s, std::size_t k, std::string& out) {
    bool ended = false;
    const auto put = [&](char32_t c) {
      if (c == 0) ended = true;
      if (ended) return;
      // A value no character has (a surrogate, past U+10FFFF) is kept as
      // the replacement character, so the word stays valid UTF-8.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      orv_core::utf8::append(out, c);
    };
    const auto digits = [&](int most, unsigned base) {
      char32_t code = 0;
      int n = 0;
      for (; n < most && k < s.size(); ++n, ++k) {
        const char d = s[k];
        if (base == 8 ? (d < '0' || d > '7') : !is_hex(d)) break;
        code = code * base + (base == 8 ? static_cast<unsigned>(d - '0') : hex_value(d));
      }
      return std::pair{code, n};
    };
    while (k < s.size()) {
      const char c = s[k];
      if (c == '\'') return k + 1;
      if (c != '\\' || k + 1 >= s.size()) {
        if (!ended) out.push_back(c);
        ++k;
        continue;
      }
      const char e = s[k + 1];
      k += 2;
      switch (e) {
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          --k;
          put(digits(3, 8).first);
          break;
        }
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'a': case 'b': case 'e': case 'E': case 'f': case 'v':
          break;  // control characters no rule looks for
        case 'c':
          // A control character, which no rule looks for either.
          if (k < s.size() && s[k] != '\'') {
            ++k;
            while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
          } else {
            put('\\');
            put('c');
          }
          break;
        case 'x': case 'u': case 'U': {
          const auto [code, n] = digits(e == 'x' ? 2 : e == 'u' ? 4 : 8, 16);
          if (n > 0) {
            put(code);
          } else {
            put('\\');
            put(static_cast<unsigned char>(e));
          }
          break;
        }
        case '\\': case '\'': case '"': case '?':
          put(static_cast<unsigned char>(e));
          break;
        default:
          // The shell keeps the backslash of an escape it does not know.
          put('\\');
          if (!ended) out.push_back(e);
          break;
      }
    }
    return s.size() + 1;
  }

  // After the opening backtick; returns the body.
  std::string backtick() {
    std::string body;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '`') {
        ++i_;
        return body;
      }
      if (c == '\\' && i_ + 1 < s_.size() &&
          (s_[i_ + 1] == '$' || s_[i_ + 1] == '\\' || s_[i_ + 1] == '`')) {
        body.push_back(s_[i_ + 1]);
        i_ += 2;
        continue;
      }
      // The bytes up to the next backtick or backslash go in as one run.
      take_run<kInBackticks>(body);
    }
    unterminated_ = true;
    return body;
  }

  // After an opening parenthesis; returns the body up to its match, the text
  // as it stands: it is only read past here, a block at a time between the
  // bytes that nest, quote or escape, and taken once whole.
  std::string_view balanced() {
    const std::size_t start = i_;
    int depth = 1;
    while ((i_ = detail::first_stop<kInParens>(s_, i_)) < s_.size()) {
      const char c = s_[i_];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          ++i_;
          return s_.substr(start, i_ - 1 - start);
        }
      } else if (c == '"' || c == '\'') {
        ++i_;
        while (i_ < s_.size() && s_[i_] != c) {
          if (c == '"' && s_[i_] == '\\' && i_ + 1 < s_.size()) {
            i_ += 2;
          } else if (c == '"') {
            i_ = detail::first_stop<kInDoubleQuotes>(s_, i_ + 1);
          } else {
            i_ = detail::first_stop<kInSingleQuotes>(s_, i_ + 1);
          }
        }
        if (i_ < s_.size()) ++i_;
        continue;
      } else if (c == '\\' && i_ + 1 < s_.size()) {
        ++i_;
      }
      ++i_;
    }
    unterminated_ = true;
    return s_.substr(start);
  }

  // The byte at i_ and those after it up to the first of `Set`, appended to
  // `to` as one run, not a push each: a body is mostly plain text.
  template <const auto& Set>
  [[gnu::always_inline]] void take_run(std::string& to) {
    const std::size_t end = detail::first_stop<Set>(s_, i_ + 1);
    to.append(s_.substr(i_, end - i_));
    i_ = end;
  }

  // The bytes balanced() reads on its own: each nests, quotes or escapes;
  // and those that end or escape a run within its quotes.
  static constexpr detail::Stops<5> kInParens = {'(', ')', '"', '\'', '\\'};
  static constexpr detail::Stops<2> kInDoubleQuotes = {'"', '\\'};
  static constexpr detail::Stops<1> kInSingleQuotes = {'\''};
  // The bytes backtick() reads on its own.
  static constexpr detail::Stops<2> kInBackticks = {'`', '\\'};

  // At a "{": whether a brace expansion follows, reading ahead only. The
  // look-ahead stops at the first "}" or word-ending character, and every "{"
  // before that stop stops there too: one look-ahead answers for all of them,
  // so a run of "{" is read once, not once per brace.
  bool brace_test() {
    if (i_ >= brace_.from && i_ < brace_.stop) return brace_.closed && brace_.last_mark > i_;
    brace_ = Braces{i_, s_.size(), false, 0};
    for (std::size_t k = i_ + 1; k < s_.size(); ++k) {
      const char c = s_[k];
      switch (c) {
        case '"': case '\'': {
          // Quoted items are expanded as bash does: "{'rm','-rf'}" is two
          // words. A quote that holds what would change the expression once
          // its quotes are gone leaves the word as written.
          const std::size_t close = s_.find(c, k + 1);
          const std::string_view inside = close == std::string_view::npos ? s_.substr(k + 1) : s_.substr(k + 1, close - k - 1);
          if (close == std::string_view::npos || inside.find_first_of(c == '"' ? ",{}\\`$" : ",{}") != std::string_view::npos ||
              inside.find("..") != std::string_view::npos) {
            brace_.stop = k;
            return false;
          }
          k = close;
          break;
        }
        case '\t': case '\n': case ' ': case '&': case '(': case ')':
        case ';': case '|':
          brace_.stop = k;
          return false;
        case '}':
          brace_.stop = k;
          brace_.closed = true;
          return brace_.last_mark > i_;
        case ',':
          brace_.last_mark = k;
          break;
        case '.':
          if (k + 1 < s_.size() && s_[k + 1] == '.') brace_.last_mark = k;
          break;
        default:
          break;
      }
    }
    return false;
  }

  // The last look-ahead: from the "{" at `from` to `stop` (a "}" when
  // `closed`); `last_mark`, the last "," or ".." it passed (0 for none, as no
  // mark can stand at 0, where a "{" would be).
  struct Braces {
    std::size_t from = 0;
    std::size_t stop = 0;
    bool closed = false;
    std::size_t last_mark = 0;
  };

  // After a newline: the bodies of pending here-documents, which give no
  // tokens; each is kept by its operator, as a shell reading it runs it.
  void skip_heredocs() {
    if (!rare_) return;
    for (const PendingDoc& doc : rare_->docs) {
      Tok& redir = tokens_[doc.redir];
      W* word = doc.redir + 1 < tokens_.size() ? tokens_[doc.redir + 1].word() : nullptr;
      std::string unused_body;
      if (redir.kind == Tok::Kind::Redir && !redir.doc) redir.doc = std::make_unique<std::string>();
      std::string& body = redir.doc ? *redir.doc : unused_body;
      while (i_ < s_.size()) {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        std::size_t from = start;
        if (doc.strip_tabs) {
          while (from < i_ && s_[from] == '\t') ++from;
        }
        const std::string_view line = s_.substr(from, i_ - from);
        if (i_ < s_.size()) ++i_;
        if (line == doc.delimiter) break;
        body.append(line);
        body.push_back('\n');
      }
      // The delimiter word carries them, as a word carries its own.
      if (word && doc.expands && may_substitute(body) && deeper()) {
        std::vector<Tok> unused;
        Lexer inner(body, vars_, unused, budget_, depth_ + 1);
        inner.substitutions_in_text(word->subs);
      }
    }
    rare_->docs.clear();
  }

  // The command substitutions of a text the shell only expands, as an
  // unquoted here-document's body, appended to `out`.
  void substitutions_in_text(std::vector<std::string>& out) {
    // The text between the bytes that may begin one is passed a block at a
    // time.
    while ((i_ = detail::first_stop<kSubstitutes>(s_, i_)) < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ += 2;
      } else if (c == '$' && at(1) == '(' && at(2) == '(') {
        // Arithmetic: what it substitutes runs too, and is found by reading
        // on through it, not by reading its body again (at each of a nest of
        // them, which would cost the square of the length).
        i_ += 3;
      } else if (c == '$' && at(1) == '(') {
        i_ += 2;
        out.emplace_back(balanced());
      } else if (c == '`') {
        ++i_;
        out.push_back(backtick());
      } else {
        ++i_;
      }
    }
  }

  // Whether a text holds a "$" or a backtick, which a substitution begins
  // with.
  static bool may_substitute(std::string_view text) {
    return detail::first_stop<kBeginsSubstitution>(text, 0) < text.size();
  }
  static constexpr detail::Stops<2> kBeginsSubstitution = {'$', '`'};

  // The bytes substitutions_in_text() reads on its own.
  static constexpr detail::Stops<3> kSubstitutes = {'\\', '$', '`'};

  std::string_view s_;
  // The line's last kBlock bytes (all of a shorter one) and newlines after
  // them, enough for a block read from any of them: a word that begins
  // there is read a block at a time as one further in is.
  std::array<char, 2 * kBlock> tail_;
  std::size_t tail_from_ = 0;  // where in the line tail_ begins
  Vars& vars_;
  std::size_t i_ = 0;
  bool unterminated_ = false;
  bool capped_ = false;
  bool runs_unknown_ = false;
  // The command being read sets the variables its words name (read,
  // mapfile, printf -v) to what is known only when it runs, or those its
  // NAME=value words assign (export and the like).
  Sets sets_ = Sets::None;
  // Whether the setter's words make references (declare -n).
  enum class References : std::uint8_t { No, May, Made };
  References reference_ = References::No;
  bool v_next_ = false;
  int parens_ = 0;         // open parentheses of an arithmetic command
  bool compares_ = false;  // the word after a test's integer comparison is its operand
  std::string_view operand_;
  Braces brace_;
  std::vector<Tok>& tokens_;
  // Where the last word ended, or kNoWordEnd for one whose digits are no
  // descriptor number: a plain index, as it is set for every word.
  static constexpr std::size_t kNoWordEnd = std::string_view::npos;
  std::size_t last_word_end_ = kNoWordEnd;
  // Where the word after the last redirection stands when that is a
  // here-document's, which takes it as its delimiter; else kNoDelimiter.
  static constexpr std::size_t kNoDelimiter = std::string_view::npos;
  std::size_t delimiter_at_ = kNoDelimiter;
  bool command_position_ = true;
  bool plain_arguments_ = false;  // as settle() tells it
  bool split_word_ = false;          // the word being read began as a field
  std::size_t word_start_ = 0;       // where the word being read began
  bool function_name_ = false;       // the next word names a function being defined
  // The block the word just read was read from, when the word is that
  // block's first run alone; else null.
  const char* run_block_ = nullptr;
  std::size_t quoted_unknowns_ = 0;  // indeterminate parts the word being read holds in double quotes
  // A function whose body is being read.
  struct OpenFunction {
    std::string name;
    std::size_t body = 0;  // where its body begins
    int depth = 0;         // its "{" among those open
    int subshell = 0;      // its "(" among those open, for a subshell body
  };
  // What only some texts need: here-documents, the fields of a split
  // expansion, read's and mapfile's words, functions. Made when first
  // needed, so that a typical text neither builds nor tears it down, and
  // kept for the thread once emptied, so that the next text to need it
  // finds it made, its lists' room with it.
  struct Rare {
    std::vector<PendingDoc> docs;        // in order; a deque would allocate for every line
    std::vector<std::string> fields;     // of the expansion being split
    ReadState read;                      // of the read or mapfile being read
    std::optional<std::string> function_named;  // the function named last
    std::vector<OpenFunction> open_functions;
    std::vector<std::pair<std::string, std::string>> functions;  // read whole

    // As made, keeping the lists' room.
    void clear() {
      docs.clear();
      fields.clear();
      read = ReadState{};
      function_named.reset();
      open_functions.clear();
      functions.clear();
    }
  };
  std::unique_ptr<Rare> rare_;
  Rare& rare() {
    if (!rare_) rare_ = kept_rare();
    return *rare_;
  }

  // The states kept for the thread, one for each text read within another
  // that needed one at once, as nested texts may.
  static std::vector<std::unique_ptr<Rare>>& kept_rares() {
    thread_local std::vector<std::unique_ptr<Rare>> kept;
    return kept;
  }
  static std::unique_ptr<Rare> kept_rare() {
    std::vector<std::unique_ptr<Rare>>& kept = kept_rares();
    if (kept.empty()) return std::make_unique<Rare>();
    std::unique_ptr<Rare> state = std::move(kept.back());
    kept.pop_back();
    return state;
  }
  void give_back() {
    static constexpr std::size_t kMostKept = kMaxLexDepth + 1;
    std::vector<std::unique_ptr<Rare>>& kept = kept_rares();
    if (kept.size() >= kMostKept) return;
    rare_->clear();
    kept.push_back(std::move(rare_));
  }
  int braces_ = 0;
  int subshells_ = 0;  // "(" open where a command begins, while a function is read
  int positional_ = -1;              // parameters set so far by "set --", or -1 before its "--"
  std::size_t& budget_;
  int depth_ = 0;  // texts this one is read within
};

}  // namespace

namespace detail {

// The lexer reads UTF-8 bytes: everything it looks for is ASCII, and the bytes
// of any other character are copied through as they stand.
std::string valid_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (const char32_t c : orv_core::utf8::code_points(input)) orv_core::utf8::append(out, c);
  return out;
}

void lex_valid(std::string_view input, Vars& vars, Lexed& out, std::size_t& budget) {
  Lexer lexer(input, vars, out.tokens, budget);
  out.unterminated = lexer.run();
  out.capped = lexer.capped();
  out.runs_unknown = lexer.runs_unknown();
  lexer.move_functions(out.functions);
}

}  // namespace detail

Lexed lex(std::string_view input, Vars& vars) {
  Lexed out;
  std::size_t budget = kMaxExpansion;
  if (orv_core::utf8::is_valid(input)) {
    detail::lex_valid(input, vars, out, budget);
  } else {
    detail::lex_valid(detail::valid_utf8(input), vars, out, budget);
  }
  return out;
}

bool is_assign(std::string_view text) { return assigns(text); }

bool is_reserved(std::string_view text) { return detail::reserved(text); }

}  // namespace orv_guard::tokenize
