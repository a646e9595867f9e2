/*
 * Turns bytes into lowercase hex text, two digits per byte with the high half first.
 */
#include "orv_core/hex.hpp"

namespace orv_core::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // For 0xAF, the shift gives 10 ('a') and the mask below gives 15 ('f').
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string encode_chars(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orv_core::hex
