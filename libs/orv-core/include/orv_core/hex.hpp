// Lower-case hexadecimal text of bytes: digests, random names, key texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv_core::hex {

// Two lower-case digits a byte, in order.
std::string encode(std::span<const std::uint8_t> bytes);
// The same for bytes held as characters.
std::string encode_chars(std::string_view bytes);

}  // namespace orv_core::hex
