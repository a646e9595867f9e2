// Standard base64 (RFC 4648 alphabet, "=" padding) and its URL-safe form
// ("-" and "_", no padding). The decoders accept only canonical text: the
// padding present and correct (none at all in the URL-safe form), no set bits
// after the last character's data. Decoded bytes are held as secret, since some encoded
// values (a bare data key) are.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orv_core/secret.hpp"

namespace orv_core::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// The bytes, or the decoder's message ("Invalid symbol 46, offset 3.").
std::expected<SecretBytes, std::string> decode(std::string_view text);
// The standard alphabet without the "=" padding, which is refused.
std::expected<SecretBytes, std::string> decode_unpadded(std::string_view text);

std::string encode_url(std::span<const std::uint8_t> bytes);
std::expected<SecretBytes, std::string> decode_url(std::string_view text);

}  // namespace orv_core::base64
