// A connected TCP socket as a boxed Io.
#pragma once

#include <asio/ip/tcp.hpp>

#include "orv_vnc/io.hpp"

namespace orv_vnc::negotiate {

IoBox tcp_io(asio::ip::tcp::socket socket);

}  // namespace orv_vnc::negotiate
