/*
 * Turns SSH wire fields into values and views, and back into bytes. On the reading side each
 * getter ends in Reader::bytes, which checks the remaining length and moves the position; string
 * and mpint put the position back when they reject a field. On the writing side each field ends in
 * Writer::append, which replaces the storage by hand when it must grow.
 */
#include "wire.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace orv_ssh::wire {

Reader::Reader(std::span<const std::uint8_t> bytes)
    : data_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

Reader::Reader(std::string_view bytes) : data_(bytes) {}

std::expected<std::string_view, WireError> Reader::bytes(std::size_t n) {
  // Comparing with what remains avoids computing pos_ + n, which could overflow for a huge n.
  if (n > remaining()) return std::unexpected(WireError::Truncated);
  std::string_view out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

std::expected<std::uint8_t, WireError> Reader::u8() {
  auto b = bytes(1);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint8_t>((*b)[0]);
}

std::expected<bool, WireError> Reader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  return *b != 0;
}

std::expected<std::uint32_t, WireError> Reader::u32() {
  auto b = bytes(4);
  if (!b) return std::unexpected(b.error());
  std::uint32_t v = 0;
  // The cast keeps a byte such as 0xFF from being sign-extended over the higher bits.
  for (char c : *b) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

std::expected<std::uint64_t, WireError> Reader::u64() {
  auto b = bytes(8);
  if (!b) return std::unexpected(b.error());
  std::uint64_t v = 0;
  for (char c : *b) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

std::expected<std::string_view, WireError> Reader::string(std::size_t max) {
  // With four bytes assured, the unchecked *u32() below cannot hold an error.
  if (remaining() < 4) return std::unexpected(WireError::Truncated);
  const std::size_t start = pos_;
  const std::uint32_t length = *u32();
  WireError error{};
  // The cap is tested first, so a length that is both over it and past the end is reported as
  // TooLarge.
  if (length > max) {
    error = WireError::TooLarge;
  } else if (length > remaining()) {
    error = WireError::Truncated;
  } else {
    return *bytes(length);
  }
  pos_ = start;
  return std::unexpected(error);
}

std::expected<std::string_view, WireError> Reader::mpint(std::size_t max_bytes) {
  const std::size_t start = pos_;
  auto raw = string(max_bytes);
  if (!raw) return raw;
  if (!raw->empty() && (static_cast<std::uint8_t>(raw->front()) & 0x80) != 0) {
    // string has already moved past the field, so the position goes back to its length prefix.
    pos_ = start;
    return std::unexpected(WireError::Malformed);
  }
  std::string_view magnitude = *raw;
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  return magnitude;
}

Writer::~Writer() { wipe(); }

// The source must not point into buffer_, because growing gives up that storage before the copy.
// With capacity 30, 28 bytes held and 40 to add, the new reserve is max(60, 68) = 68.
void Writer::append(const char* bytes, std::size_t n) {
  if (buffer_.size() + n > buffer_.capacity()) {
    // Grow by hand so the old storage can be cleansed rather than freed
    // with its contents.
    std::string grown;
    grown.reserve(std::max(buffer_.capacity() * 2, buffer_.size() + n));
    grown.append(buffer_);
    wipe();
    buffer_ = std::move(grown);
  }
  buffer_.append(bytes, n);
}

void Writer::u8(std::uint8_t value) {
  const char c = static_cast<char>(value);
  append(&c, 1);
}

void Writer::boolean(bool value) { u8(value ? 1 : 0); }

void Writer::u32(std::uint32_t value) {
  const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
  append(b, sizeof b);
}

void Writer::u64(std::uint64_t value) {
  u32(static_cast<std::uint32_t>(value >> 32));
  u32(static_cast<std::uint32_t>(value));
}

void Writer::string(std::string_view value) {
  u32(static_cast<std::uint32_t>(value.size()));
  bytes(value);
}

void Writer::mpint(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  // Magnitude 80 is written as length 2 and bytes 00 80, 7F as length 1 and 7F, and zero as length
  // 0 alone.
  const bool pad = !magnitude.empty() && (static_cast<std::uint8_t>(magnitude.front()) & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) u8(0);
  bytes(magnitude);
}

void Writer::bytes(std::string_view value) { append(value.data(), value.size()); }

std::string Writer::take() {
  std::string out = std::move(buffer_);
  // A short string moves by copy, leaving its bytes in our inline storage.
  buffer_.assign(buffer_.capacity(), '\0');
  buffer_.clear();
  return out;
}

void Writer::wipe() {
  if (!buffer_.empty()) OPENSSL_cleanse(buffer_.data(), buffer_.size());
  buffer_.clear();
}

}  // namespace orv_ssh::wire
