/*
 * Makes recovery codes from random secrets and reads typed codes back. plain_form writes the
 * secret as 26 characters of five bits and adds two checksum characters; format_code puts kPrefix
 * in front and splits the rest into groups. parse goes the other way, forgiving case, separators
 * and look-alike letters, and yields a secret only when both the padding and the checksum match.
 */
#include "orv_vault/recovery.hpp"

#include <array>

#include "orv_vault/crypto.hpp"
#include "text.hpp"

namespace orv_vault::recovery {
namespace {

// I, L, O and U are left out. fold() maps the first three to digits, while a typed U makes parse()
// fail.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kDataChars = 26;
constexpr std::size_t kPlainChars = 28;

// The plain form of a secret.
SecretBytes plain_form(std::span<const std::uint8_t, kSecretLen> secret) {
  SecretBytes out;
  const auto put = [&out](std::uint32_t v) {
    const char c = kAlphabet[v & 31];
    out.append(std::string_view(&c, 1));
  };
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t b : secret) {
    // Starting with 0xFF, five bits give 31, written "Z", and three stay in acc. A next byte of
    // 0x00 makes that eleven bits, which give "W" and "0" and leave one.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      put(acc >> bits);
    }
    // Drops the bits already written, so that acc stays small.
    acc &= (1u << bits) - 1;
  }
  put(acc << (5 - bits));  // the last 3 bits, then two zero bits
  const std::uint16_t check = crc10(secret);
  // The ten checksum bits go out as the upper five, then the lower five; put() masks off the rest.
  put(check >> 5);
  put(check);
  return out;
}

// Upper case, with I and L read as 1 and O as 0.
char fold(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'I' || c == 'L') return '1';
  if (c == 'O') return '0';
  return c;
}

bool is_dropped(char32_t c) {
  return text::is_white_space(c) || c == U'-' || c == U'_' || (c >= 0x2010 && c <= 0x2015);
}

}  // namespace

std::uint16_t crc10(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) {
    // Shifting by 2 lines the byte's top bit up with bit 9, the top of the ten-bit register.
    crc = static_cast<std::uint16_t>(crc ^ (std::uint16_t{b} << 2));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 0x200) ? ((crc << 1) ^ 0x233) : (crc << 1));
    }
    // Bits pushed above bit 9 only move further up and never affect the test, so clearing them
    // once per byte is enough.
    crc &= 0x3FF;
  }
  return crc;
}

Generated generate() {
  SecretBytes secret(kSecretLen);
  crypto::random_bytes(std::span(secret.data(), secret.size()));
  auto code = format_code(std::span<const std::uint8_t, kSecretLen>(secret.data(), kSecretLen));
  return {std::move(code), std::move(secret)};
}

SecretString format_code(std::span<const std::uint8_t, kSecretLen> secret) {
  const SecretBytes plain = plain_form(secret);
  SecretBytes out;
  out.append(kPrefix);
  // The 28 characters make five groups of five and a last one of three.
  for (std::size_t i = 0; i < plain.size(); i += 5) {
    out.append(std::string_view("-"));
    out.append(plain.view().substr(i, 5));
  }
  return SecretString(std::move(out));
}

std::string id_of(std::span<const std::uint8_t, kSecretLen> secret) {
  // These are the first 25 bits of the secret, the same characters as the first group after the
  // prefix.
  return std::string(plain_form(secret).view().substr(0, 5));
}

std::optional<SecretBytes> parse(std::string_view input) {
  // Only ASCII characters can be part of a code; the separators are dropped.
  SecretBytes kept;
  for (std::size_t pos = 0; pos < input.size();) {
    const auto d = text::decode_at(input, pos);
    if (!d.code_point) return std::nullopt;
    const char32_t c = *d.code_point;
    if (!is_dropped(c)) {
      if (c >= 0x80) return std::nullopt;
      const char folded = fold(static_cast<char>(c));
      kept.append(std::string_view(&folded, 1));
    }
    pos += d.length;
  }
  std::string_view chars = kept.view();
  // The prefix is optional, and only the exact total length tells that it was typed.
  if (chars.size() == kPrefix.size() + kPlainChars) {
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
      // The input is already folded, so the prefix must be folded as well to compare equal.
      if (chars[i] != fold(kPrefix[i])) return std::nullopt;
    }
    chars.remove_prefix(kPrefix.size());
  }
  if (chars.size() != kPlainChars) return std::nullopt;

  std::array<std::uint32_t, kPlainChars> values{};
  for (std::size_t i = 0; i < kPlainChars; ++i) {
    const auto at = kAlphabet.find(chars[i]);
    if (at == std::string_view::npos) return std::nullopt;
    values[i] = static_cast<std::uint32_t>(at);
  }
  SecretBytes secret;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < kDataChars; ++i) {
    acc = (acc << 5) | values[i];
    bits += 5;
    // At most seven bits wait here, so one more character completes no more than one byte. In
    // total 130 bits give 16 bytes and leave two.
    if (bits >= 8) {
      bits -= 8;
      const auto b = static_cast<std::uint8_t>(acc >> bits);
      secret.append(std::span<const std::uint8_t>(&b, 1));
      acc &= (1u << bits) - 1;
    }
  }
  const auto check = static_cast<std::uint16_t>((values[kDataChars] << 5) | values[kDataChars + 1]);
  values.fill(0);
  if (acc != 0) return std::nullopt;  // the two padding bits must be 0
  if (crc10(secret.span()) != check) return std::nullopt;
  return secret;
}

}  // namespace orv_vault::recovery
