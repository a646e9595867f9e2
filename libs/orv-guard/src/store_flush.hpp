// A store's command that empties it, sent to the server by hand: memcached's
// flush_all, and Redis's FLUSHALL or FLUSHDB (inline or in its protocol's
// framing, in any case), fed to a network client (nc, ncat, netcat, socat,
// telnet) or written to bash's /dev/tcp; and memcflush, the client that
// sends flush_all.
#pragma once

#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// `show` of the command that sends it.
std::optional<std::string> store_flush(const In& input);

}  // namespace orv_guard::builtin::detail
