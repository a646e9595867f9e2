// The lexer's entry for text already known to be valid UTF-8, and the repair
// that makes it so: the analysis repairs a line once, and every command text
// it reads out of that line is valid already. Also the word tests both ask
// of nearly every word, inline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "literal.hpp"
#include "orv_guard/tokenize.hpp"

namespace orv_guard::tokenize::detail {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A letter, digit or underscore. Asked of every byte of a command's first
// word, so answered from a table.
inline bool is_name_char(char c) {
  static constexpr auto kName = [] {
    std::array<bool, 256> table{};
    for (int k = 0; k < 256; ++k) {
      const char ch = static_cast<char>(k);
      table[static_cast<std::size_t>(k)] = is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '_';
    }
    return table;
  }();
  return kName[static_cast<unsigned char>(c)];
}

// For each first byte, the lengths of the reserved words it begins, a bit
// a length.
inline constexpr auto kReservedLengths = [] {
  std::array<std::uint16_t, 256> table{};
  const auto put = [&](char first, std::size_t length) {
    table[static_cast<unsigned char>(first)] |= static_cast<std::uint16_t>(1u << length);
  };
  for (const char c : {'!', '{', '}'}) put(c, 1);
  for (const char c : {'i', 'f', 'd'}) put(c, 2);
  for (const char c : {'t', 'e', 'd'}) put(c, 4);
  for (const char c : {'w', 'u'}) put(c, 5);
  put('f', 8);
  return table;
}();

// is_reserved(), inlined for the same callers: nearly every word is ruled
// out by its length and first byte at once, and the rest by length, each
// compare made in place.
[[gnu::always_inline]] inline bool reserved(std::string_view text) {
  if (text.empty() || text.size() > 8 ||
      (kReservedLengths[static_cast<unsigned char>(text[0])] >> text.size() & 1u) == 0) {
    return false;
  }
  const auto same = [&]<std::size_t N>(const char (&word)[N]) { return orv_guard::detail::is_literal(text, word); };
  switch (text.size()) {
    case 1:
      return text[0] == '!' || text[0] == '{' || text[0] == '}';
    case 2:
      return same("if") || same("fi") || same("do");
    case 4:
      return same("then") || same("else") || same("elif") || same("done") || same("esac");
    case 5:
      return same("while") || same("until");
    case 8:
      return same("function");
    default:
      return false;
  }
}

// is_assign(), inlined where the lexer and the analysis ask it of every word
// in command position. The name is read up to the first byte that cannot be
// in it, which must be the "=": nearly every word ends its name at once,
// with no search of the word for an "=".
// "NAME+=value" appends to the value.
[[gnu::always_inline]] inline bool assigns(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (!is_ascii_alpha(first) && first != '_') return false;
  std::size_t k = 1;
  while (k < text.size() && is_name_char(static_cast<unsigned char>(text[k]))) ++k;
  return k < text.size() && (text[k] == '=' || (text[k] == '+' && k + 1 < text.size() && text[k + 1] == '='));
}

// Invalid input read as the characters it decodes to, U+FFFD for each byte
// that does not decode.
std::string valid_utf8(std::string_view input);

// lex() without the UTF-8 check (`input` must be valid), into `out`, whose
// room for tokens is reused. Expansions take from `budget`, the bytes they
// may still add, which the texts of one analysis share.
void lex_valid(std::string_view input, Vars& vars, Lexed& out, std::size_t& budget);

}  // namespace orv_guard::tokenize::detail
