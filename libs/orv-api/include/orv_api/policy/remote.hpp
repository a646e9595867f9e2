// The administrator's rules for remote desktops as the remote-desktop service
// asks for them. The policy file and its reader come later; until then the
// program runs with a stand-in that sets no rule.
#pragma once

#include <cstdint>
#include <optional>

namespace orv_api::policy {

// Ordered: a lower rule allows less.
enum class ClipboardRule : std::uint8_t { Off = 0, Text = 1, Both = 2 };

// Every member is unset when the policy does not set it.
struct RemotePolicy {
  std::optional<bool> allow_vnc;
  std::optional<bool> allow_rdp;
  std::optional<bool> external_viewer;
  std::optional<bool> require_tunnel;
  std::optional<bool> allow_unencrypted_vnc;
  std::optional<bool> require_nla;
  std::optional<bool> multi_monitor;
  std::optional<ClipboardRule> clipboard;
  std::optional<bool> audio;  // "on" true, "off" false
  std::optional<std::uint32_t> max_monitors;
  std::optional<bool> drives;

  // "maxMonitors" held to 1..16, else 4.
  std::uint32_t monitor_limit() const;
};

// The source of the effective remote rules; read afresh on every call.
class RemoteRules {
 public:
  virtual ~RemoteRules() = default;
  virtual RemotePolicy remote_rules() const = 0;
};

class NoRemotePolicy final : public RemoteRules {
 public:
  RemotePolicy remote_rules() const override { return {}; }
};

}  // namespace orv_api::policy
