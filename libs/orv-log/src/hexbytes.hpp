// Hex text back to bytes; the other way is orv_core::hex::encode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orv_log/secret.hpp"


namespace orv_log::hexbytes {

// Turns hex text of either case into a WipedBytes buffer, two characters per byte; an odd length
// or a character that isn't a hex digit gives nothing, and empty text gives an empty buffer.
inline std::optional<secret::WipedBytes> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  secret::WipedBytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "a7" has hi 10 and lo 7: 10 * 16 + 7 = 167.
    out.data()[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace orv_log::hexbytes
