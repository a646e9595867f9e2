// Big-endian wire fields over bytes already held: a reader whose every getter
// checks what remains first (a hostile length can never make it read past the
// end), and a writer that appends to an owned buffer. Parsers of outside bytes
// go through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

namespace orv_core::wire {

enum class WireError : std::uint8_t {
  Truncated,  // fewer bytes remain than the field needs
};

// Reads over borrowed bytes; returned spans point into them. A failed read
// consumes nothing.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : data_(bytes) {}

  std::expected<std::uint8_t, WireError> u8() { return take<std::uint8_t>(); }
  std::expected<std::uint16_t, WireError> u16() { return take<std::uint16_t>(); }
  std::expected<std::uint32_t, WireError> u32() { return take<std::uint32_t>(); }
  std::expected<std::uint64_t, WireError> u64() { return take<std::uint64_t>(); }
  std::expected<std::int16_t, WireError> i16() {
    auto v = u16();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int16_t>(*v);
  }
  // Exactly `n` raw bytes.
  std::expected<std::span<const std::uint8_t>, WireError> bytes(std::size_t n) {
    if (remaining() < n) return std::unexpected(WireError::Truncated);
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  std::size_t position() const { return pos_; }

 private:
  template <class T>
  std::expected<T, WireError> take() {
    if (remaining() < sizeof(T)) return std::unexpected(WireError::Truncated);
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v = static_cast<T>((static_cast<std::uint64_t>(v) << 8) | data_[pos_ + i]);
    }
    pos_ += sizeof(T);
    return v;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }

  void u8(std::uint8_t v) { buf_.push_back(v); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(std::span<const std::uint8_t> v) { buf_.insert(buf_.end(), v.begin(), v.end()); }
  // Overwrites two bytes already written at `at`.
  void patch_u16(std::size_t at, std::uint16_t v) {
    buf_[at] = static_cast<std::uint8_t>(v >> 8);
    buf_[at + 1] = static_cast<std::uint8_t>(v);
  }

  std::size_t size() const { return buf_.size(); }
  const std::vector<std::uint8_t>& data() const { return buf_; }
  // Hands the buffer over and leaves the writer empty.
  std::vector<std::uint8_t> take() { return std::exchange(buf_, {}); }

 private:
  void put(std::uint64_t v, int n) {
    for (int shift = (n - 1) * 8; shift >= 0; shift -= 8) {
      buf_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }

  std::vector<std::uint8_t> buf_;
};

}  // namespace orv_core::wire
