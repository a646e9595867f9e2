// Standard base64 through OpenSSL's block codec, accepting only canonical
// text: a decode that does not encode back to the same text is refused, which
// rejects bad padding and set bits after the last character's data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv_update::base64 {

// Padded text; none unless canonical.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
// The same without the "=" padding.
std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text);

}  // namespace orv_update::base64
