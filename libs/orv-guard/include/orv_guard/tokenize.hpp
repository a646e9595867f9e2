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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_guard::tokenize {

// Stands, inside a word's text, for a part whose value is not known statically.
inline constexpr char kIndeterminate = '\x01';

// Bytes variables may add to one analysis by expanding: a variable doubled in
// each of a few assignments would otherwise grow without bound. An expansion
// past this reads as indeterminate.
inline constexpr std::size_t kMaxExpansion = 65536;

// Positional parameters a line's words set (set --, a function's call, a
// command string's words) that are followed; "$@" past them is unknown.
inline constexpr int kMostPositional = 64;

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
  // A >(...) process substitution: what is written to the word is the input
  // of its body, the last of `subs`.
  bool feeds_sub = false;

  bool operator==(const W&) const = default;
};

enum class OpKind : std::uint8_t { Sequence, And, Or, Pipe, Background, Newline, Open, Close };

// A word, a control operator or a redirection operator, in one plain record
// for every kind: a line's list is then emptied by one uniform loop, with no
// turn on the kind, and a word is read where it stands.
//
// A redirection ("<", "<<", "<<<", "<<-", "<&", "<>", ">", ">>", ">&", ">|",
// "&>", "&>>"; a file-descriptor number written before it is dropped) keeps
// its operator in `text`. The next word is its target.
struct Tok : W {
  enum class Kind : std::uint8_t { Word, Op, Redir };
  Kind kind = Kind::Word;
  OpKind op = OpKind::Sequence;  // an operator's

  // A here-document's body, read from the lines after its redirection's
  // own. Kept apart: nearly no token has one, and a null pointer is all the
  // rest carry and free.
  std::unique_ptr<std::string> doc;

  W* word() { return kind == Kind::Word ? this : nullptr; }
  const W* word() const { return kind == Kind::Word ? this : nullptr; }

  bool operator==(const Tok& other) const {
    const bool same_doc = doc && other.doc ? *doc == *other.doc : doc == other.doc;
    return static_cast<const W&>(*this) == other && kind == other.kind && op == other.op && same_doc;
  }
};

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
