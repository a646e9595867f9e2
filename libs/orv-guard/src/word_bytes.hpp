// What each byte is to the lexer's word reading, a byte at a time and
// sixteen at a time: nearly every byte of a line is asked, most of them
// inside the plain run that is most of a word.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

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

// Whether a byte may end a word's plain run: every byte that is not plain,
// and the few plain ones below "+" ("!", "#", "%" and the control bytes),
// which a word seldom holds. A reader stops at such a byte and reads it
// again by its kind, so that a plain one only hands the rest of its word to
// the reading of every form.
inline bool may_stop(unsigned char c) { return c <= 0x2A || byte_kind(static_cast<char>(c)) != Byte::Plain; }

// The bytes of a block that may_stop(), lane k at bit k. One compare takes
// the blanks and most operators, all below "+", and the rest fall in pairs
// that differ only in a bit set to one before a compare: six compares of the
// whole block find them, where a table would be read once a byte.
inline unsigned stop_lanes(const char* block) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes v;
  std::memcpy(&v, block, sizeof v);
  const Bytes high = v | 0x20;
  // Each compare gives its lanes all ones or zero.
  const auto stops = (v <= 0x2A) |                                 // \t \n \r space " $ & ' ( ) *
                     ((v | 0x04) == 0x3F) | ((v | 0x02) == 0x3E) |  // ; ? < >
                     (high == 0x7B) | (high == 0x7C) |              // [ { \ |
                     (v == 0x60);                                   // `
  return lane_bits(stops);
}

// The sixteen bytes at `block` and the sixteen one place on, which must be
// readable: lane k of the two is the pair of bytes at k.
struct BlockPairs {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes first;
  Bytes second;
};
inline BlockPairs block_pairs(const char* block) {
  BlockPairs pairs;
  std::memcpy(&pairs.first, block, sizeof pairs.first);
  std::memcpy(&pairs.second, block + 1, sizeof pairs.second);
  return pairs;
}

// The lanes of a block that hold `c`, lane k at bit k.
inline unsigned lanes_of(const char* block, char c) {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes v;
  std::memcpy(&v, block, sizeof v);
  const auto same = v == c;
  return lane_bits(same);
}

// The lanes of a block where the pair of bytes a, b begins, lane k at bit k.
inline unsigned pair_lanes(const char* block, char a, char b) {
  const auto [first, second] = block_pairs(block);
  return lane_bits((first == a) & (second == b));
}

// Whether `take` accepts one of the places in t from `from` on where a pair
// of bytes that `lanes` finds in a block begins, each asked in order. Words
// and options begin with bytes met hundreds of times in a long paste, their
// pairs a few times: a block's pairs are found by a few compares of it,
// where a search for a byte stops at each place of it.
template <class Lanes, class Take>
bool any_pair_place(std::string_view t, std::size_t from, Lanes lanes, Take take) {
  constexpr std::size_t kBlock = 16;
  // Inline in the loop: a call for each block cost more than its compares.
  const auto any_in = [&] [[gnu::always_inline]] (const char* block, std::size_t p) {
    for (unsigned bits = lanes(block); bits != 0; bits &= bits - 1) {
      if (take(p + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    }
    return false;
  };
  std::size_t p = from;
  for (; p + kBlock + 1 <= t.size(); p += kBlock) {
    if (any_in(t.data() + p, p)) return true;
  }
  if (p >= t.size()) return false;
  // The last bytes are read from a copy with room for a whole block: a zero
  // byte after them begins no pair and ends none.
  std::array<char, kBlock + 1> rest{};
  std::memcpy(rest.data(), t.data() + p, t.size() - p);
  return any_in(rest.data(), p);
}

// A few bytes a reader treats on its own, each else read as part of a run.
template <std::size_t N>
using Stops = std::array<char, N>;

template <const auto& Set>
constexpr bool is_stop(char c) {
  return [c]<std::size_t... K>(std::index_sequence<K...>) {
    return ((c == Set[K]) || ...);
  }(std::make_index_sequence<Set.size()>{});
}

// The lanes of a block that hold one of the bytes of `Set`, lane k at bit k.
template <const auto& Set>
inline unsigned stop_lanes_of(const char* block) {
  using Block = char __attribute__((vector_size(16)));
  Block v;
  std::memcpy(&v, block, sizeof v);
  return [&v]<std::size_t... K>(std::index_sequence<K...>) {
    return lane_bits(((v == Set[K]) | ...));
  }(std::make_index_sequence<Set.size()>{});
}

// Where the first byte of `Set` at or after `from` stands in `text`: its
// size for none, or `from` when that is past it. A block of sixteen bytes
// takes a few compares while the text holds one, the rest a byte at a time.
// The bodies of quotes, substitutions and expansions are read so, mostly
// plain text between the few bytes each reads on its own.
template <const auto& Set>
inline std::size_t first_stop(std::string_view text, std::size_t from) {
  for (; from + 16 <= text.size(); from += 16) {
    if (const unsigned lanes = stop_lanes_of<Set>(text.data() + from)) {
      return from + static_cast<std::size_t>(std::countr_zero(lanes));
    }
  }
  while (from < text.size() && !is_stop<Set>(text[from])) ++from;
  return from;
}

}  // namespace orv_guard::tokenize::detail
