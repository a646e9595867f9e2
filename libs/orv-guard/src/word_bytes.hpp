// What each byte is to the lexer's word reading, a byte at a time and
// sixteen at a time: nearly every byte of a line is asked, most of them
// inside the plain run that is most of a word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv_guard::tokenize::detail {

// What a byte is to a word: it ends the word, begins a form read on its
// own, or is plain.
enum class Byte : std::uint8_t {
  Plain, Ends, Angle, DoubleQuote, SingleQuote, Dollar, Backslash, Backtick, Glob, Brace
};

inline Byte byte_kind(char c) {
  static constexpr auto kKinds = [] {
    std::array<Byte, 256> table{};
    const auto put = [&](std::string_view bytes, Byte kind) {
      for (const char b : bytes) table[static_cast<unsigned char>(b)] = kind;
    };
    put(" \t\r\n&();|", Byte::Ends);
    put("<>", Byte::Angle);
    put("\"", Byte::DoubleQuote);
    put("'", Byte::SingleQuote);
    put("$", Byte::Dollar);
    put("\\", Byte::Backslash);
    put("`", Byte::Backtick);
    put("*?[", Byte::Glob);
    put("{", Byte::Brace);
    return table;
  }();
  return kKinds[static_cast<unsigned char>(c)];
}

inline bool plain(char c) { return byte_kind(c) == Byte::Plain; }

// A block compare's lanes (each all ones or zero), lane k at bit k.
using LaneMask = signed char __attribute__((vector_size(16)));
inline unsigned lane_bits(LaneMask mask) {
#if defined(__SSE2__)
  __m128i lanes;
  std::memcpy(&lanes, &mask, sizeof lanes);
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
#else
  unsigned bits = 0;
  for (std::size_t k = 0; k < sizeof mask; ++k) bits |= (mask[k] != 0 ? 1u : 0u) << k;
  return bits;
#endif
}

// The bytes of a block that are not plain, lane k at bit k. The twenty such
// bytes fall in pairs (and one four) that differ only in bits set to one
// before a compare, so ten compares of the whole block find them, where a
// table would be read once a byte.
inline unsigned not_plain_lanes(const char* block) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes v;
  std::memcpy(&v, block, sizeof v);
  const Bytes one = v | 0x01, two = v | 0x02, four = v | 0x04, six = v | 0x06, high = v | 0x20, top = v | 0x40;
  // Each compare gives its lanes all ones or zero.
  const auto stops = (six == 0x26) |                    // space " $ &
                     (one == 0x27) | (one == 0x29) |    // & ' ( )
                     (high == 0x2A) |                   // \n *
                     (four == 0x3F) | (two == 0x3E) |   // ; ? < >
                     (high == 0x7B) | (high == 0x7C) |  // [ { \ |
                     (top == 0x60) | (four == 0x0D);    // space ` \t \r
  return lane_bits(stops);
}

// The lanes of a block that hold `c`, lane k at bit k.
inline unsigned lanes_of(const char* block, char c) {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes v;
  std::memcpy(&v, block, sizeof v);
  const auto same = v == c;
  return lane_bits(same);
}

}  // namespace orv_guard::tokenize::detail
