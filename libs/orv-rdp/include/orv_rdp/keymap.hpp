// Physical key code names of the UI Events standard to PC/AT scan code set 1
// make codes; keys behind the E0 prefix carry the extended flag.
#pragma once

#include <optional>
#include <string_view>

#include "orv_rdp/input.hpp"

namespace orv_rdp::keymap {

std::optional<input::Scancode> scancode(std::string_view code);
// Sent as press and release on key down (the Korean Hangul and Hanja keys).
bool is_toggle_key(std::string_view code);

}  // namespace orv_rdp::keymap
