/*
 * Turns binary data into text and back, wraps OpenSSL's digest, HMAC and random calls, and holds
 * secrets in buffers that are zeroed before release. Both decoders share one bit-accumulating
 * routine and differ in alphabet and padding; what they decode comes back as SecretBytes, so
 * callers need no cleanup of their own.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

namespace vmcp {

void wipe(void* data, std::size_t size) {
  if (size) OPENSSL_cleanse(data, size);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    // Zeroed while still held; after the move the old buffer is out of reach.
    wipe(b_.data(), b_.size());
    b_ = std::move(o.b_);
  }
  return *this;
}

namespace {

// Past the inline buffer, so that the text lives in secret memory.
constexpr std::size_t kOutOfLine = 16;

}  // namespace

SecretText::SecretText(std::string_view s) {
  s_.reserve(std::max(s.size(), kOutOfLine));
  s_.assign(s);
}

SecretText& SecretText::operator=(const SecretText& o) {
  if (this != &o) {
    // A shorter new text would leave the old tail in place, and reserve may drop the old buffer,
    // so the wipe comes first. Self-assignment is skipped, or the wipe would destroy the text
    // being copied.
    wipe(s_.data(), s_.size());
    s_.reserve(std::max(o.s_.size(), kOutOfLine));
    s_.assign(o.s_);
  }
  return *this;
}

namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c, std::string_view alphabet) {
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Decodes `body` (no padding) of the alphabet; the bits left over at the
// end must be zero.
std::optional<SecretBytes> decode(std::string_view body, std::string_view alphabet) {
  // One character over a group of four carries 6 bits, too few for a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  MarkedBytes out;
  // The exact final size (6 characters give 4 bytes), so push_back does not reallocate and copy
  // the secret.
  out.reserve(body.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : body) {
    const int v = sextet(c, alphabet);
    if (v < 0) {
      wipe(out.data(), out.size());
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // "TWE" decodes to "Ma" with nothing left over; "TWF" leaves 1 in the last two bits and is
  // refused, so one byte string has one accepted text.
  if (acc != 0) {
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  wipe(&acc, sizeof acc);
  return SecretBytes(std::move(out));
}

}  // namespace

std::string b64(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kStd[(n >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += kStd[(n >> 18) & 63];
    out += kStd[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kStd[(n >> 18) & 63];
    out += kStd[(n >> 12) & 63];
    out += kStd[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<SecretBytes> unb64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two signs are stripped; a third stays in the body, where the alphabet lookup refuses
  // it. Empty text gives an empty buffer, not a refusal.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decode(text.substr(0, text.size() - pad), kStd);
}

std::optional<SecretBytes> unb64url(std::string_view text) { return decode(text, kUrl); }

Digest sha256(std::span<const std::uint8_t> data) {
  Digest d{};
  SHA256(data.data(), data.size(), d.data());
  return d;
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Digest d{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), d.data(), &len);
  return d;
}

bool random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes returns 1 on success alone; after false, the contents of `out` must not be used.
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vmcp
