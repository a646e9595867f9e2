// memcached's flush_all, which empties the whole cache, sent to the server
// by hand: fed to a network client (nc, ncat, netcat, socat, telnet), or
// written to bash's /dev/tcp; and memcflush, the client that sends it.
#pragma once

#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// `show` of the command that sends it.
std::optional<std::string> memcached_flush(const In& input);

}  // namespace orv_guard::builtin::detail
