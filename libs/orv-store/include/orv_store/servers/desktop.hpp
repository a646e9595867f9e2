// The "rdp" and "vnc" sections of a remote-desktop server: each cleaner builds
// a fresh object of the options it knows, in a fixed order, and gives nothing
// when no option survives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::servers {

using orv_core::Json;

std::optional<Json> sanitize_rdp(const Json* value);
std::optional<Json> sanitize_rdp_monitors(const Json* value);
std::optional<Json> sanitize_vnc(const Json* value);

// "auto", or "0x" followed by one to eight hexadecimal digits.
bool is_keyboard_layout(std::string_view text);

// The member's text when it equals one of `accepted` exactly.
std::optional<std::string_view> enum_of(const Json& obj, std::string_view key,
                                        std::initializer_list<std::string_view> accepted);

// The member as 0..9 when it is a whole number in that range (5.0 counts).
std::optional<std::uint64_t> level_of(const Json& obj, std::string_view key);

}  // namespace orv_store::servers
