// The SSH wire encoding (big-endian integers, length-prefixed strings,
// mpints) for every parser of outside bytes in this library: key files,
// certificates, agent messages. Every getter checks what remains first, so a
// hostile length can never make a read run past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orv_ssh::wire {

enum class WireError {
  Truncated,  // fewer bytes remain than the field needs
  TooLarge,   // a length beyond the caller's cap
  Malformed,  // well-sized but invalid (a negative mpint)
};

// Default cap on a string's length; callers raise it for known large fields.
inline constexpr std::size_t kMaxString = 256 * 1024;

// Reads over borrowed bytes: returned views point into them. A failed read
// consumes nothing.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes);
  explicit Reader(std::string_view bytes);
  Reader(std::string&&) = delete;  // the reader views its bytes: they must outlive it

  std::expected<std::uint8_t, WireError> u8();
  // Any non-zero byte is true.
  std::expected<bool, WireError> boolean();
  std::expected<std::uint32_t, WireError> u32();
  std::expected<std::uint64_t, WireError> u64();
  // A u32 length and that many bytes; TooLarge above `max`.
  std::expected<std::string_view, WireError> string(std::size_t max = kMaxString);
  // An mpint's magnitude, big-endian without leading zero bytes (empty for
  // zero). `max_bytes` caps the encoded length, sign byte included; a
  // negative value is Malformed.
  std::expected<std::string_view, WireError> mpint(std::size_t max_bytes = 16384 / 8 + 1);
  // Exactly `n` raw bytes.
  std::expected<std::string_view, WireError> bytes(std::size_t n);

  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Appends wire fields to an owned buffer. When the buffer grows, the old
// storage is cleansed before it is freed, so secrets written here leave no
// copies behind; wipe() cleanses what is held.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void u8(std::uint8_t value);
  void boolean(bool value);
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  // A u32 length and the bytes.
  void string(std::string_view value);
  // A non-negative integer from its big-endian magnitude: leading zeros are
  // dropped and a zero byte is added where the top bit would read as a sign.
  void mpint(std::string_view magnitude_big_endian);
  // Raw bytes, no length.
  void bytes(std::string_view value);

  const std::string& data() const { return buffer_; }
  // Hands the buffer over and leaves the writer empty.
  std::string take();
  // Cleanses and empties the buffer.
  void wipe();

 private:
  void append(const char* bytes, std::size_t n);

  std::string buffer_;
};

}  // namespace orv_ssh::wire
