/*
 * Converts bytes to base64 text and back, in the standard alphabet with or without padding and in
 * the URL alphabet without it. The public functions only pick an alphabet or table and a padding
 * rule for the two shared routines. Decoding is strict, so that one byte sequence has just one
 * accepted text in each form, and its result goes into SecretBytes; a refusal comes back as a
 * message with the symbol's code and offset where these apply.
 */
#include "orv_core/base64.hpp"

#include <fmt/format.h>

#include <openssl/crypto.h>

#include <array>

namespace orv_core::base64 {
namespace {

using Table = std::array<std::int8_t, 256>;

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet into a table over byte values, at compile time. The entries are signed so
// that -1 can mark a byte outside the alphabet, which decode_with() tests before it uses a value.
constexpr Table make_table(std::string_view alphabet) {
  Table table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlTable = make_table(kUrl);

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", c, offset);
}

// Each three bytes form a 24-bit number that is cut into four 6-bit indexes. A rest of one or two
// bytes is filled up with zero bits: the byte 0x4D gives the indexes 19 and 16, so "TQ", and
// "TQ==" when padded.
std::string encode_with(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool padded) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (padded) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (padded) out += '=';
  }
  return out;
}

// Checks the symbols, then the length, then the padding, before it decodes anything. Without
// `padded` the pad count stays 0, so "=" is refused as a symbol outside the alphabet.
std::expected<SecretBytes, std::string> decode_with(std::string_view text, const Table& table,
                                                    bool padded) {
  // The data part ends where the padding begins.
  std::size_t pad = 0;
  while (padded && pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t data_len = text.size() - pad;
  for (std::size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (table[c] < 0) return std::unexpected(invalid_symbol(c, i));
  }
  // A single character left over carries 6 bits, too few for a byte.
  if (data_len % 4 == 1) return std::unexpected(std::string("Invalid input length."));
  // The padded form must fill whole groups of four, so "TQ" and "TQ=" are refused here.
  if (padded && (text.size() % 4 != 0 || (pad > 0 && data_len % 4 == 0))) {
    return std::unexpected(std::string("Invalid padding."));
  }

  SecretBytes out;
  std::uint8_t chunk[3];
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      v = (v << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i + k])]);
    }
    chunk[0] = static_cast<std::uint8_t>(v >> 16);
    chunk[1] = static_cast<std::uint8_t>(v >> 8);
    chunk[2] = static_cast<std::uint8_t>(v);
    out.append(std::span<const std::uint8_t>(chunk, 3));
  }
  const std::size_t rest = data_len - i;  // 0, 2 or 3 characters
  if (rest > 0) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) {
      v = (v << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i + k])]);
    }
    const std::size_t bits = rest * 6;
    const std::size_t bytes = rest - 1;
    const std::size_t spare = bits - bytes * 8;
    // The bits beyond the last whole byte must be zero. "TQ==" gives 12 bits, 0x4D0, whose 4 spare
    // bits are 0, leaving 0x4D; "TR==" gives 0x4D1 and is refused, since it would decode to the
    // same byte.
    if ((v & ((1u << spare) - 1)) != 0) {
      const auto last = static_cast<unsigned char>(text[data_len - 1]);
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, data_len - 1));
    }
    v >>= spare;
    for (std::size_t k = 0; k < bytes; ++k) {
      chunk[k] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - k)));
    }
    out.append(std::span<const std::uint8_t>(chunk, bytes));
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kStandard, true); }

std::expected<SecretBytes, std::string> decode(std::string_view text) {
  return decode_with(text, kStandardTable, true);
}

std::expected<SecretBytes, std::string> decode_unpadded(std::string_view text) {
  return decode_with(text, kStandardTable, false);
}

std::string encode_url(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kUrl, false); }

std::expected<SecretBytes, std::string> decode_url(std::string_view text) {
  return decode_with(text, kUrlTable, false);
}

}  // namespace orv_core::base64
