// The SSH wire form of a libssh key's public part.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orv_ssh {

std::optional<std::vector<std::uint8_t>> public_blob(ssh_key key);

}  // namespace orv_ssh
