// The administrator's rules for tunnels as the tunnel service asks for them:
// the policy's own record and checks, read afresh from their source.
#pragma once

#include "orv_policy/jumpfwd.hpp"

namespace orv_api::policy {

using orv_policy::Refusal;
using orv_policy::jumpfwd::is_loopback_host;
using orv_policy::jumpfwd::parse_port_range;
using orv_policy::jumpfwd::TunnelsPolicy;

// The source of the effective tunnel rules; read afresh on every call.
class TunnelRules {
 public:
  virtual ~TunnelRules() = default;
  virtual TunnelsPolicy tunnels_rules() const = 0;
};

}  // namespace orv_api::policy
