// The DES forms of VNC passwords: the challenge response of VNC
// authentication and the obfuscated content of a VNC password file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orv_vnc::auth {

// DES-ECB of both 8-byte halves of `challenge` under the password's first 8
// bytes (zero-padded), each key byte bit-reversed as VNC keys are.
std::array<std::uint8_t, 16> response(std::span<const std::uint8_t, 16> challenge,
                                      std::span<const std::uint8_t> password);

// The 8 bytes of a conventional VNC password file: the zero-padded first 8
// password bytes enciphered under the fixed key every VNC viewer knows. This
// hides the password from a glance only.
std::array<std::uint8_t, 8> obfuscate_password(std::span<const std::uint8_t> password);

}  // namespace orv_vnc::auth
