// The first stage of the guard: one shell command line into words, control
// operators and redirection operators, following the shell's quoting and
// expansion closely enough that quoting, escapes, variables and substitutions
// cannot hide a program or an argument. What cannot be known without running
// the line is marked indeterminate, never guessed. Never fails: an unclosed
// quote or substitution still yields every token read, and a flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv_guard::tokenize {

// Stands, inside a word's text, for a part whose value is not known statically.
inline constexpr char kIndeterminate = '\x01';

// Bytes variables may add to one analysis by expanding: a variable doubled in
// each of a few assignments would otherwise grow without bound. An expansion
// past this reads as indeterminate.
inline constexpr std::size_t kMaxExpansion = 65536;

// One shell word after quote removal and expansion.
struct W {
  std::string text;               // UTF-8; indeterminate parts are kIndeterminate
  std::vector<std::string> subs;  // bodies of $(...), `...`, <(...), >(...), in order
  bool dynamic = false;           // text holds kIndeterminate
  bool glob = false;              // an unquoted * ? [
  bool brace = false;             // an unquoted {a,b} or {1..9}
  bool quoted = false;            // some part was quoted or backslash-escaped
  // An indeterminate part the line itself computes: a substitution, or a
  // variable the line assigned to something unknown (not one it never set,
  // which the environment holds).
  bool computed = false;
  // Every indeterminate part stands in double quotes: the shell does not
  // split it into more words.
  bool unsplit = false;

  bool operator==(const W&) const = default;
};

enum class OpKind : std::uint8_t { Sequence, And, Or, Pipe, Background, Newline, Open, Close };

struct Op {
  OpKind kind = OpKind::Sequence;
  bool operator==(const Op&) const = default;
};

// "<", "<<", "<<<", "<<-", "<&", "<>", ">", ">>", ">&", ">|", "&>", "&>>"; a
// file-descriptor number written before it is dropped. The next word is its
// target.
struct Redir {
  std::string op;
  std::string doc;  // a here-document's body, read from the lines after its own
  bool operator==(const Redir&) const = default;
};

using Tok = std::variant<W, Op, Redir>;

// Variables assigned earlier on the line: name -> value (kIndeterminate alone
// when the assigned word was dynamic).
using Vars = std::map<std::string, std::string, std::less<>>;

struct Lexed {
  std::vector<Tok> tokens;
  bool unterminated = false;
  bool capped = false;  // an expansion past kMaxExpansion was left indeterminate
  // An expansion runs text the line does not hold: a prompt expansion or an
  // arithmetic evaluation of a value the line computes.
  bool runs_unknown = false;
  // The functions the text defines, each name with its body as written.
  std::vector<std::pair<std::string, std::string>> functions;
};

// Tokenizes `input` (invalid UTF-8 reads as U+FFFD), recording assignments in
// command position into `vars` as it goes. An unquoted expansion of a known
// value is split into words at the separators, IFS as the line assigned it.
Lexed lex(std::string_view input, Vars& vars);

// NAME=value with NAME an ASCII letter or underscore, then letters, digits or
// underscores.
bool is_assign(std::string_view text);

// "!", "{", "}", "if", "then", ..., which keep the next word in command position.
bool is_reserved(std::string_view text);

}  // namespace orv_guard::tokenize
