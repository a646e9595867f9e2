/*
 * Holds the pattern matcher and the small JSON and warning helpers that the policy readers build
 * on. A pattern passes through chars and tokens before wildcard compares it with the text;
 * glob_match turns on the full syntax, while a false flag leaves only the star special. The JSON
 * helpers return nullopt for a refused value, and the caller picks the warning.
 */
#include "orv_policy/common.hpp"

#include "glob.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"

namespace orv_policy {
namespace {

// Lower-casing both pattern and text makes matching ignore case, and code points let a question
// mark take one character instead of one byte.
std::u32string chars(std::string_view text) {
  const std::string lower = orv_store::text::to_lower(text);
  std::u32string out;
  for (std::size_t pos = 0; pos < lower.size();) out.push_back(orv_store::text::decode_next(lower, pos));
  return out;
}

struct Token {
  enum Kind : std::uint8_t { Literal, Star, One, Class };
  Kind kind;
  char32_t c = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges{};  // for Class; singles as (c, c)
};

std::vector<Token> tokens(const std::u32string& p, bool full) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'*') {
      out.push_back(Token{Token::Star, 0, {}});
    } else if (full && c == U'?') {
      out.push_back(Token{Token::One, 0, {}});
    } else if (full && c == U'[' && i + 1 < p.size() && p[i + 1] != U']' &&
               p.find(U']', i + 2) != std::u32string::npos) {
      // [a-c_] gives the ranges a-c and _-_, and in [a-] the dash is a plain member. An empty or
      // unclosed bracket stays literal.
      const std::size_t close = p.find(U']', i + 2);
      Token t{Token::Class, 0, {}};
      for (std::size_t k = i + 1; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == U'-') {
          t.ranges.emplace_back(p[k], p[k + 2]);
          k += 2;
        } else {
          t.ranges.emplace_back(p[k], p[k]);
        }
      }
      out.push_back(std::move(t));
      i = close;
    } else {
      out.push_back(Token{Token::Literal, c, {}});
    }
  }
  return out;
}

bool one(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::Literal:
      return t.c == c;
    case Token::One:
      return true;
    case Token::Class:
      for (const auto& [lo, hi] : t.ranges) {
        if (lo <= c && c <= hi) return true;
      }
      return false;
    // wildcard handles stars itself before it calls this.
    case Token::Star:
      return false;
  }
  return false;
}

}  // namespace

// By table rather than by backtracking: a pattern of many stars stays linear
// in the text for each of its tokens.
bool wildcard(std::string_view pattern, std::string_view text, bool full) {
  const std::vector<Token> pat = tokens(chars(pattern), full);
  const std::u32string txt = chars(text);
  // row[j]: the tokens from i on match the text from j on.
  std::vector<char> next(txt.size() + 1, 0);
  // With no tokens left, only the end of the text matches.
  next[txt.size()] = 1;
  for (std::size_t i = pat.size(); i-- > 0;) {
    std::vector<char> row(txt.size() + 1, 0);
    for (std::size_t j = txt.size() + 1; j-- > 0;) {
      if (pat[i].kind == Token::Star) {
        // A star takes nothing (next[j]) or one more character (row[j + 1]), hence j runs
        // downwards. For a* on ab the star's row is 1,1,1, so the a at 0 matches.
        row[j] = next[j] || (j < txt.size() && row[j + 1]);
      } else {
        row[j] = j < txt.size() && one(pat[i], txt[j]) && next[j + 1];
      }
    }
    next = std::move(row);
  }
  return next[0] != 0;
}

bool glob_match(std::string_view pattern, std::string_view text) { return wildcard(pattern, text, true); }

// A single bad entry refuses the whole list; an empty array gives an empty list.
std::optional<std::vector<std::string>> text_list(const Json& value, std::size_t max_bytes) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    const std::string_view t = orv_core::utf8::trim_white_space(item.get_ref<const std::string&>());
    if (t.empty() || t.size() > max_bytes) return std::nullopt;
    out.emplace_back(t);
  }
  return out;
}

std::optional<std::uint64_t> integer_literal(const Json& value, std::uint64_t min, std::uint64_t max) {
  // The reader keeps a number written without fraction or exponent as an
  // integer; a negative one as a signed one.
  if (!value.is_number_integer()) return std::nullopt;
  // Stops a negative number before the unsigned conversion would make it huge; a signed value of
  // zero or more passes.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::nullopt;
  const auto n = value.get<std::uint64_t>();
  if (n < min || n > max) return std::nullopt;
  return n;
}

void warn(Warnings& out, std::string_view key, std::string_view path) {
  out.push_back(orv_i18n::Msg(key).arg("path", path).render());
}

void warn_range(Warnings& out, std::string_view key, std::string_view path, std::int64_t min,
                std::int64_t max) {
  out.push_back(orv_i18n::Msg(key).arg("path", path).arg("min", min).arg("max", max).render());
}

}  // namespace orv_policy
