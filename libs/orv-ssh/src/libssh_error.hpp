// Reading libssh's error state into the connection core's library error.
#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/failure.hpp"

namespace orv_ssh {

// The session's last error as a library error: socket errors by their system
// error, "kex error : no match for method ..." as a no-common-algorithm
// failure with both lists, anything else by its text.
failure::LibError lib_error(ssh_session session);

// The same reading of a bare error text.
failure::LibError lib_error_text(std::string_view text);

// The reason libssh gives for a failed request; a request whose answer went
// astray fails with no error set, and then the text says no reason was given.
std::string request_error(ssh_session session);

// The refusal code of a failed channel open ("... error (N) ..."), if any.
std::optional<std::uint32_t> open_refusal_code(std::string_view text);

}  // namespace orv_ssh
