// The administrator's rules for remote desktops as the remote-desktop service
// asks for them: the policy's own record, read afresh from its source.
#pragma once

#include <cstdint>

#include "orv_policy/model.hpp"

namespace orv_api::policy {

using RemotePolicy = orv_policy::model::RemotePolicy;
// Ordered: a lower rule allows less.
using ClipboardRule = orv_policy::model::RemoteClipboardRule;

// "maxMonitors" held to 1..16, else 4.
std::uint32_t monitor_limit(const RemotePolicy& rules);

// The source of the effective remote rules; read afresh on every call.
class RemoteRules {
 public:
  virtual ~RemoteRules() = default;
  virtual RemotePolicy remote_rules() const = 0;
};

}  // namespace orv_api::policy
