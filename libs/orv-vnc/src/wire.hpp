// Big-endian RFB fields: a bounds-checked reader over bytes already held, and
// exact reads from a stream. Every parser of outside bytes here goes through
// these; a short buffer is an empty optional, a short stream "early eof".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "orv_vnc/io.hpp"

namespace orv_vnc::wire {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : data_(bytes) {}

  std::optional<std::uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    const auto v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    const std::uint32_t v = std::uint32_t{data_[pos_]} << 24 | std::uint32_t{data_[pos_ + 1]} << 16 |
                            std::uint32_t{data_[pos_ + 2]} << 8 | std::uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  void skip(std::size_t n) { pos_ += n < remaining() ? n : remaining(); }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Fills `buf` completely; a stream that ends first fails with EarlyEof.
asio::awaitable<negotiate::IoDone> read_exact(negotiate::Io& io, std::span<std::uint8_t> buf);
asio::awaitable<std::expected<std::uint8_t, std::error_code>> read_u8(negotiate::Io& io);
asio::awaitable<std::expected<std::uint32_t, std::error_code>> read_u32(negotiate::Io& io);

}  // namespace orv_vnc::wire
