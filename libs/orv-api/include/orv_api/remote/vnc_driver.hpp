// The VNC driver: one generation of a VNC session from "connecting" through
// the route, the handshake under its budget (with one retry when a
// remembered password is rejected) to the filtered pump between the server
// and the viewer, whose end is handed to the service's end-of-pump rule.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "orv_api/policy/remote.hpp"
#include "orv_api/remote/session.hpp"

namespace orv_api::remote {

asio::awaitable<void> run_vnc(Generation generation, std::shared_ptr<policy::RemoteRules> rules);

// The service's drivers, gate and stored-password look-up over these rules.
Drivers drivers(std::shared_ptr<policy::RemoteRules> rules);

}  // namespace orv_api::remote
