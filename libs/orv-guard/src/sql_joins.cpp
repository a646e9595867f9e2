/*
 * Rewrites SQL text so that a string assembled from literal pieces stands as one literal. A quick
 * look for "||", "@" or the word concat turns away most text before anything is copied. If the
 * text holds "@", user variables are then replaced by the literals set to them, and only after
 * that does one pass from left to right fold the joins, so a variable's value can itself be a
 * piece of a join. The helpers share a position into the text, which moves forward only when
 * something was read whole.
 */
#include "sql_joins.hpp"

#include <cstddef>
#include <map>

namespace orv_guard::detail {
namespace {

// Longer texts are left as written: a statement built by hand is short.
constexpr std::size_t kLongest = 16384;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t skip_blanks(std::string_view t, std::size_t k) {
  while (k < t.size() && blank(t[k])) ++k;
  return k;
}

// The literal opening at k ("it''s" read as it's): its value, and where
// it ends; nothing when it is not closed.
std::optional<std::string> literal_at(std::string_view t, std::size_t& k) {
  // On failure k is left untouched, and the callers rely on this to go on from where they stood.
  if (k >= t.size() || t[k] != '\'') return std::nullopt;
  std::string value;
  for (std::size_t j = k + 1; j < t.size(); ++j) {
    if (t[j] != '\'') {
      value.push_back(t[j]);
    } else if (j + 1 < t.size() && t[j + 1] == '\'') {
      value.push_back('\'');
      ++j;
    } else {
      k = j + 1;
      return value;
    }
  }
  return std::nullopt;
}

// `word` must be given in lower case, as only the text is folded. Only the left edge is tested:
// group_concat is refused for the "_" before concat, while concat_ws passes here and fails later
// for want of a "(".
bool word_at(std::string_view t, std::size_t k, std::string_view word) {
  if (k + word.size() > t.size() || (k > 0 && name_char(t[k - 1]))) return false;
  for (std::size_t j = 0; j < word.size(); ++j) {
    if (lower(t[k + j]) != word[j]) return false;
  }
  return true;
}

// "SET @name = 'value'" (or :=): the user variables given a literal.
std::map<std::string, std::string, std::less<>> user_literals(std::string_view t) {
  std::map<std::string, std::string, std::less<>> out;
  for (std::size_t at = t.find('@'); at != std::string_view::npos; at = t.find('@', at + 1)) {
    std::size_t k = at + 1;
    while (k < t.size() && name_char(t[k])) ++k;
    // An "@" with no name after it is passed over; in "@@x" the second "@" then starts the name.
    if (k == at + 1) continue;
    const std::string name(t.substr(at + 1, k - at - 1));
    k = skip_blanks(t, k);
    // Steps over the colon of ":=", so that one test for "=" serves both forms.
    if (k + 1 < t.size() && t[k] == ':' && t[k + 1] == '=') ++k;
    if (k >= t.size() || t[k] != '=') continue;
    k = skip_blanks(t, k + 1);
    // A name set more than once keeps its last literal, which then stands for it throughout the
    // text.
    if (std::optional<std::string> value = literal_at(t, k)) out.insert_or_assign(name, std::move(*value));
  }
  return out;
}

// The text with each known @name (not where it is set) as its literal.
std::string with_user_literals(std::string_view t, const std::map<std::string, std::string, std::less<>>& known) {
  std::string out;
  for (std::size_t k = 0; k < t.size();) {
    if (t[k] == '@') {
      std::size_t end = k + 1;
      while (end < t.size() && name_char(t[end])) ++end;
      const auto it = known.find(t.substr(k + 1, end - k - 1));
      const std::size_t next = skip_blanks(t, end);
      // A name before "=" or ":" is copied as it stands, so SET @q = 'x' does not turn into SET
      // 'x' = 'x'.
      const bool set_here = next < t.size() && (t[next] == '=' || t[next] == ':');
      if (it != known.end() && !set_here) {
        // Quotes inside the value are doubled again, so that literal_at later reads back the same
        // value.
        out += '\'';
        for (const char c : it->second) {
          out.push_back(c);
          if (c == '\'') out.push_back('\'');
        }
        out += '\'';
        k = end;
        continue;
      }
    }
    out.push_back(t[k++]);
  }
  return out;
}

void put_literal(std::string& out, std::string_view value) {
  out.push_back('\'');
  for (const char c : value) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
}

}  // namespace

std::optional<std::string> joined_literals(std::string_view text) {
  if (text.size() > kLongest) return std::nullopt;
  const bool pipes = text.find("||") != std::string_view::npos;
  const bool variables = text.find('@') != std::string_view::npos;
  bool concat = false;
  for (std::size_t k = text.find_first_of("cC"); k != std::string_view::npos && !concat;
       k = text.find_first_of("cC", k + 1)) {
    concat = word_at(text, k, "concat");
  }
  if (!pipes && !variables && !concat) return std::nullopt;
  const std::string source = variables ? with_user_literals(text, user_literals(text)) : std::string(text);
  const std::string_view t = source;
  std::string out;
  bool joined = false;
  for (std::size_t k = 0; k < t.size();) {
    std::size_t at = k;
    // A literal is taken whole even when nothing joins it, so "||" or concat inside quotes is
    // never read as a join. For 'DR' || 'OP TABLE t', `at` moves from 0 to 4, then to 20, and
    // 'DROP TABLE t' is written.
    if (std::optional<std::string> value = literal_at(t, at)) {
      // 'a' || 'b' || ...
      for (;;) {
        std::size_t next = skip_blanks(t, at);
        if (next + 1 >= t.size() || t[next] != '|' || t[next + 1] != '|') break;
        next = skip_blanks(t, next + 2);
        std::optional<std::string> more = literal_at(t, next);
        // `at` still stands after the last literal joined, so in 'a' || col the operator and the
        // column are copied unchanged.
        if (!more) break;
        *value += *more;
        at = next;
        joined = true;
      }
      put_literal(out, *value);
      k = at;
      continue;
    }
    if (word_at(t, k, "concat")) {
      // CONCAT('a', 'b', ...) of literals only.
      std::size_t j = skip_blanks(t, k + 6);
      if (j < t.size() && t[j] == '(') {
        std::string value;
        bool whole = false;
        for (j = skip_blanks(t, j + 1);;) {
          std::optional<std::string> piece = literal_at(t, j);
          if (!piece) break;
          value += *piece;
          j = skip_blanks(t, j);
          if (j < t.size() && t[j] == ')') {
            whole = true;
            ++j;
            break;
          }
          if (j >= t.size() || t[j] != ',') break;
          j = skip_blanks(t, j + 1);
        }
        // When an argument is no plain literal, k has not moved: the call is copied byte by byte
        // and its literals are scanned again, so CONCAT('a' || 'b', c) still becomes CONCAT('ab',
        // c).
        if (whole) {
          put_literal(out, value);
          k = j;
          joined = true;
          continue;
        }
      }
    }
    out.push_back(t[k++]);
  }
  // A replaced variable counts as a change even where no join was folded.
  if (!joined && source == text) return std::nullopt;
  return out;
}

}  // namespace orv_guard::detail
