// The lexer's entry for text already known to be valid UTF-8, and the repair
// that makes it so: the analysis repairs a line once, and every command text
// it reads out of that line is valid already. Also the word tests both ask
// of nearly every word, inline.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// For each first byte, the lengths of the names it begins, a bit a length:
// a word whose first byte and length no name has is none of them, which
// rules out nearly every word with one test. `Bits` holds a bit for each
// length a name has; a longer name does not compile.
template <class Bits = std::uint16_t, class Names, class Name>
constexpr std::array<Bits, 256> first_byte_lengths(const Names& names, Name name) {
  std::array<Bits, 256> table{};
  for (const auto& entry : names) {
    const std::string_view n = name(entry);
    if (n.empty() || n.size() >= sizeof(Bits) * 8) throw "a name has no length bit";
    table[static_cast<unsigned char>(n[0])] |= static_cast<Bits>(Bits{1} << n.size());
  }
  return table;
}

// Whether `text` may be one of the names `table` was made of.
template <class Bits>
inline bool may_be_named(const std::array<Bits, 256>& table, std::string_view text) {
  return !text.empty() && text.size() < sizeof(Bits) * 8 &&
         (table[static_cast<unsigned char>(text[0])] >> text.size() & 1u) != 0;
}

inline constexpr std::array<std::string_view, 14> kReservedWords = {
    "!", "{", "}", "if", "fi", "do", "then", "else", "elif", "done", "esac", "while", "until", "function"};
inline constexpr auto kReservedLengths = first_byte_lengths(kReservedWords, [](std::string_view w) { return w; });

// A name of up to eight bytes as one number, the bytes after it zero: two
// names of one length are equal when their numbers are, one compare where
// a library compare would be a call.
using Packed = std::uint64_t;
inline constexpr std::size_t kMostPacked = sizeof(Packed);

constexpr Packed packed_name(std::string_view name) {
  std::array<char, kMostPacked> bytes{};
  for (std::size_t k = 0; k < name.size(); ++k) bytes[k] = name[k];
  return std::bit_cast<Packed>(bytes);
}

// packed_name() of a text of one to eight bytes, read straight into a number
// as two overlapping parts (whose shared bytes agree) or as its first,
// middle and last byte: bytes stored and then read back as one number would
// wait for the stores, which cannot hand a wider read its bytes.
static_assert(std::endian::native == std::endian::little, "a name's first byte is its number's lowest");
inline Packed packed_text(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + n - sizeof tail, sizeof tail);
    return Packed{head} | Packed{tail} << (8 * (n - sizeof tail));
  }
  const auto byte = [p](std::size_t k) { return Packed{static_cast<unsigned char>(p[k])} << (8 * k); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// The reserved words placed by their packed numbers, each at the top bits
// of its number times an odd multiplier that puts no two in one place,
// found when compiled: a text is one of them only if it is the word in its
// place, one compare where a loop over the words of a length branched at
// each. A place keeps its word's length too, as a text that ends in NULs
// packs as the shorter one; an empty place, length zero, holds none.
struct ReservedPlace {
  Packed word = 0;
  std::size_t size = 0;
};
inline constexpr unsigned kReservedPlaceBits = 5;
inline constexpr std::size_t reserved_place(Packed key, Packed multiplier) {
  return static_cast<std::size_t>(key * multiplier >> (64 - kReservedPlaceBits));
}
inline constexpr Packed kReservedMultiplier = [] {
  for (Packed multiplier = 0x9E3779B97F4A7C15u;; multiplier += 0x632BE59BD9B4E01Au) {
    std::array<bool, std::size_t{1} << kReservedPlaceBits> taken{};
    bool apart = true;
    for (const std::string_view word : kReservedWords) {
      bool& place = taken[reserved_place(packed_name(word), multiplier)];
      apart = apart && !place;
      place = true;
    }
    if (apart) return multiplier;
  }
}();
inline constexpr auto kReservedPlaces = [] {
  std::array<ReservedPlace, std::size_t{1} << kReservedPlaceBits> places{};
  for (const std::string_view word : kReservedWords) {
    places[reserved_place(packed_name(word), kReservedMultiplier)] = ReservedPlace{packed_name(word), word.size()};
  }
  return places;
}();

// is_reserved(), inlined for the same callers: nearly every word is ruled
// out by its length and first byte at once, and the rest by the one word
// in its place.
[[gnu::always_inline]] inline bool reserved(std::string_view text) {
  if (!may_be_named(kReservedLengths, text)) return false;
  // Every reserved word fits a number, so a text the table lets through does.
  const Packed key = packed_text(text);
  const ReservedPlace& place = kReservedPlaces[reserved_place(key, kReservedMultiplier)];
  return place.word == key && place.size == text.size();
}

// is_assign(), inlined where the lexer and the analysis ask it of every word
// in command position. The name is read up to the first byte that cannot be
// in it, which must be the "=". A word that does not begin a name is ruled
// out by its first byte; one that does, such as a program's name, by its
// lack of an "=": one search, where the name's loop would end at a place
// that differs from word to word.
// "NAME+=value" appends to the value.
[[gnu::always_inline]] inline bool assigns(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (!is_ascii_alpha(first) && first != '_') return false;
  if (text.find('=') == std::string_view::npos) return false;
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
