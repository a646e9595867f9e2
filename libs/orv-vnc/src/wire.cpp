/*
 * Collects an exact number of bytes from a stream that may deliver them in pieces, and builds the
 * fixed-size reads on that.
 */
#include "wire.hpp"

#include <array>

namespace orv_vnc::wire {

asio::awaitable<negotiate::IoDone> read_exact(negotiate::Io& io, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = co_await io.read_some(buf.subspan(got));
    if (!n) {
      // An interrupted read is tried again with `got` kept, so no byte is lost.
      if (n.error() == std::errc::interrupted) continue;
      co_return std::unexpected(n.error());
    }
    if (*n == 0) co_return std::unexpected(make_error_code(negotiate::IoErrc::EarlyEof));
    got += *n;
  }
  co_return negotiate::IoDone{};
}

asio::awaitable<std::expected<std::uint8_t, std::error_code>> read_u8(negotiate::Io& io) {
  std::array<std::uint8_t, 1> b{};
  if (auto r = co_await read_exact(io, b); !r) co_return std::unexpected(r.error());
  co_return b[0];
}

asio::awaitable<std::expected<std::uint32_t, std::error_code>> read_u32(negotiate::Io& io) {
  std::array<std::uint8_t, 4> b{};
  if (auto r = co_await read_exact(io, b); !r) co_return std::unexpected(r.error());
  // Never empty, since `b` holds exactly four bytes: 0,0,1,4 gives 260.
  co_return *Reader(b).u32();
}

}  // namespace orv_vnc::wire
