// Base64 in its two strict forms, SHA-256, HMAC-SHA-256, secure random
// bytes, and buffers in secret memory (kept out of core dumps) wiped before
// their memory goes back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/secret_memory.hpp"

namespace vmcp {

void wipe(void* data, std::size_t size);

using MarkedBytes = std::vector<std::uint8_t, orv_core::secret_memory::Allocator<std::uint8_t>>;
using MarkedText = std::basic_string<char, std::char_traits<char>, orv_core::secret_memory::Allocator<char>>;

// A byte buffer zeroed when it goes.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(MarkedBytes b) : b_(std::move(b)) {}
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(b_.data(), b_.size()); }
  std::span<const std::uint8_t> bytes() const { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  MarkedBytes b_;
};

// A text zeroed when it goes; even a short one is kept out of the string's
// inline buffer, which lives wherever the object does.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view s);
  SecretText(const SecretText& o) : SecretText(o.view()) {}
  SecretText& operator=(const SecretText& o);
  ~SecretText() { wipe(s_.data(), s_.size()); }
  std::string_view view() const { return s_; }

 private:
  MarkedText s_;
};

using Digest = std::array<std::uint8_t, 32>;

std::string b64(std::span<const std::uint8_t> bytes);  // standard, padded
// Standard alphabet, canonical padding and zero trailing bits only.
std::optional<SecretBytes> unb64(std::string_view text);
// URL-safe alphabet without padding, zero trailing bits only.
std::optional<SecretBytes> unb64url(std::string_view text);

Digest sha256(std::span<const std::uint8_t> data);
Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// False when the generator fails.
bool random_bytes(std::span<std::uint8_t> out);
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace vmcp
