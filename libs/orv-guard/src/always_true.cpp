/*
 * Evaluates SQL conditions on their literals alone and cuts from a text each WHERE clause found to
 * hold for every row. without_true_conditions() finds each "where", has condition_end() bound its
 * condition and passes that to always_true(), which splits it at "or", then at "and", and judges
 * each term. A term that cannot be settled counts as not true, so its clause stays in the text.
 * Keywords are matched in lower case only, so the input must be lowered first. Each cut's place
 * and size are kept, from which original_at() maps a place back.
 */
#include "always_true.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "orv_core/ascii.hpp"

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Whether `word` stands whole at `at` in `text`.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  // Both neighbours are checked, so "or" is not found in "order" or "for". `at` must not exceed
  // the text's size, or substr() throws.
  return text.substr(at).starts_with(word) && (at == 0 || !word_char(text[at - 1])) &&
         (at + word.size() >= text.size() || !word_char(text[at + word.size()]));
}

// `text` cut at each `word` standing outside parentheses and quotes.
std::vector<std::string_view> split_at(std::string_view text, std::string_view word) {
  std::vector<std::string_view> parts;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && word_at(text, k, word)) {
      parts.push_back(text.substr(start, k - start));
      start = k + word.size();
      // The loop's own ++k then lands on `start`, the first byte after the word.
      k = start - 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A literal: a number, or a quoted string with its quotes.
struct Literal {
  std::optional<double> number;
  std::string_view text;
};

std::optional<Literal> literal(std::string_view t) {
  t = orv_core::ascii::trim(t);
  // The size test keeps a lone quote from serving as both ends. A quote inside, as in 'a' = 'a',
  // means the text is no single literal.
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'' && t.substr(1, t.size() - 2).find('\'') == t.npos) {
    return Literal{std::nullopt, t};
  }
  double n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The number must use up the whole text: "1a" is no literal.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return Literal{n, t};
}

bool known_false(std::string_view t) {
  t = orv_core::ascii::trim(t);
  if (t == "false"sv) return true;
  const auto lit = literal(t);
  return lit && lit->number && *lit->number == 0;
}

// A comparison of two literals that holds.
bool true_comparison(std::string_view t) {
  // Two-byte operators come first: "1<=2" searched for "<" or "=" first would be cut in the wrong
  // place. The first operator found decides, and no other is tried.
  static constexpr std::string_view kOps[] = {"<>", "!=", "<=", ">=", "==", "=", "<", ">"};
  for (const std::string_view op : kOps) {
    const std::size_t at = t.find(op);
    if (at == std::string_view::npos) continue;
    const auto a = literal(t.substr(0, at));
    const auto b = literal(t.substr(at + op.size()));
    if (!a || !b || a->number.has_value() != b->number.has_value()) return false;
    if (!a->number) {
      if (op == "="sv || op == "=="sv) return a->text == b->text;
      if (op == "<>"sv || op == "!="sv) return a->text != b->text;
      // Strings are compared for equality only; an ordering of two strings is left unsettled.
      return false;
    }
    const double x = *a->number, y = *b->number;
    if (op == "="sv || op == "=="sv) return x == y;
    if (op == "<>"sv || op == "!="sv) return x != y;
    if (op == "<="sv) return x <= y;
    if (op == ">="sv) return x >= y;
    return op == "<"sv ? x < y : x > y;
  }
  return false;
}

bool true_term(std::string_view t, int depth);

bool true_condition(std::string_view t, int depth) {
  if (depth > 16) return false;
  // "or" is split first because "and" binds tighter: "id=5 or 1=1 and 2>1" gives "id=5" and "1=1
  // and 2>1", and the second holds.
  for (const std::string_view alternative : split_at(t, "or")) {
    bool all = true;
    for (const std::string_view term : split_at(alternative, "and")) {
      if (!true_term(term, depth)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

bool true_term(std::string_view t, int depth) {
  t = orv_core::ascii::trim(t);
  if (t.empty()) return false;
  if (t.front() == '(' && t.back() == ')') return true_condition(t.substr(1, t.size() - 2), depth + 1);
  // A term that is merely not known to be true, such as "not id=5", must not pass, so the operand
  // has to be false itself.
  if (word_at(t, 0, "not")) return known_false(t.substr(3));
  if (t == "true"sv) return true;
  if (const auto lit = literal(t)) return lit->number && *lit->number != 0;
  return true_comparison(t);
}

// Where the condition after a WHERE ends.
std::size_t condition_end(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t k = from; k < text.size(); ++k) {
    const char c = text[k];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == ';' || c == '\n') return k;
    if (c == '\'' || c == '"') {
      // A quote with no mate before the end closes the shell's word.
      const std::size_t mate = text.find(c, k + 1);
      if (mate == std::string_view::npos || text.substr(k + 1, mate - k - 1).find_first_of(";\n") != text.npos) {
        return k;
      }
      quote = c;
      continue;
    }
    for (const std::string_view w : {"order"sv, "group"sv, "limit"sv, "returning"sv}) {
      if (word_at(text, k, w)) return k;
    }
  }
  return text.size();
}

}  // namespace

bool always_true(std::string_view condition) { return true_condition(condition, 0); }

std::size_t Bare::original_at(std::size_t at) const {
  std::size_t original = at;
  // With "where 1=1" cut at 14 (9 bytes), place 15 maps to 24, while 14 itself maps to where the
  // cut began.
  for (const auto& [where, bytes] : removed) {
    if (where < at) original += bytes;
  }
  return original;
}

Bare without_true_conditions(std::string_view text) {
  Bare out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("where"); at != std::string_view::npos; at = text.find("where", at + 1)) {
    if (!word_at(text, at, "where") || at < copied) continue;
    const std::size_t end = condition_end(text, at + 5);
    if (!always_true(text.substr(at + 5, end - at - 5))) continue;
    out.text.append(text.substr(copied, at - copied));
    // Taken after the append, so the recorded place is in the shortened text, where the cut was
    // made.
    out.removed.emplace_back(out.text.size(), end - at);
    copied = end;
    // The search resumes at at + 1, which is `end`.
    at = end > 0 ? end - 1 : 0;
  }
  out.text.append(text.substr(copied));
  return out;
}

}  // namespace orv_guard::builtin::detail
