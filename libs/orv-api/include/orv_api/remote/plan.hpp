// What one remote-desktop connection attempt may and must do, settled before
// it starts from the administrator's remote rules and the server's catalogue
// entry: the route, the VNC negotiation and filter rules, the RDP options.
// Everything here is a pure computation except the vault look-up of
// vnc_plan; a malformed member of the entry never fails, it counts as absent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/error.hpp"
#include "orv_api/policy/remote.hpp"
#include "orv_api/remote/session.hpp"
#include "orv_core/json.hpp"
#include "orv_rdp/connect.hpp"
#include "orv_rdp/monitors.hpp"
#include "orv_store/servers/records.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vnc/negotiate.hpp"

namespace orv_vault::vault {
class Vault;
}

namespace orv_api::remote {

using orv_store::servers::ServerEntry;
using policy::ClipboardRule;

struct VncSessionPlan {
  std::optional<std::string> via_server;  // none: straight to the entry's host
  bool allow_unencrypted = true;          // the SSH route counts as encrypted
  bool allow_unfiltered = true;
  bool require_encryption = false;
  bool view_only = false;
  ClipboardRule clipboard = ClipboardRule::Both;
  bool shared = true;

  // The engine's negotiation and filter options.
  orv_vnc::negotiate::VncOptions options() const;
};

struct RdpPlan {
  std::string keyboard_layout = "auto";
  std::optional<std::string> via_server;
  std::optional<orv_rdp::monitors::MonitorLayout> monitors;  // none: one monitor
  MonitorNotice monitor_notice = MonitorNotice::None;  // never Refused
  std::optional<orv_rdp::monitors::Problem> monitor_error;
  std::string security = "auto";  // "auto", "nla", "tls" or "rdp"
  std::string codec = "auto";      // "auto" or "basic"
  std::uint32_t layout_id = 1042;
  std::uint32_t color_depth = 32;
  bool legacy_security = false;  // planned, refused by the driver
  bool require_nla = false;
  bool trust_pinned_only = false;
  bool clipboard = true;
  bool sound = true;
  bool multi_monitor = false;
  orv_rdp::connect::SecurityMode security_mode = orv_rdp::connect::SecurityMode::Negotiate;
  orv_rdp::connect::ScreenSpeed perf = orv_rdp::connect::ScreenSpeed::Balanced;
};

// "speed", "balanced" or "quality".
std::string_view perf_text(orv_rdp::connect::ScreenSpeed perf);
// "count", "size", "primary", "overlap", "box" or "area".
std::string_view problem_text(orv_rdp::monitors::Problem problem);

// A refusal names the rule ("allowVnc", "allowRdp", "requireTunnel",
// "requireNla") and carries its text in the current language; refusals come
// in the order of the rules' checks.
std::expected<VncSessionPlan, Refusal> vnc_session_plan(const policy::RemotePolicy& rules,
                                                        const ServerEntry& entry);
std::expected<RdpPlan, Refusal> rdp_plan(const policy::RemotePolicy& rules, const ServerEntry& entry);

// What a driver asks for when the session has no desktop request.
inline constexpr DesktopRequest kDefaultDesktop{1280, 800, 100};

// `desktop` as desktop_of leaves it (sides within 16 bits).
orv_rdp::connect::RdpOptions rdp_options(const ServerEntry& entry, const RdpPlan& plan,
                                         const DesktopRequest& desktop);

// The stored VNC password of the server, if the vault holds a usable one.
struct VncPlan {
  std::optional<orv_vault::SecretString> password;
};

// Nothing is looked up with `skip_vault` or without a vault; an account kept
// in an external password manager is never resolved here. The only error is
// the vault's own when reading the secret.
std::expected<VncPlan, ApiError> vnc_plan(orv_vault::vault::Vault* vault, const ServerEntry& entry,
                                          bool skip_vault);

}  // namespace orv_api::remote

// Readers of the entry's "rdp" object and the helpers of RDP failure texts.
namespace orv_api::remote::rdp {

// The member of "rdp" when of that type; nothing without an "rdp" object.
std::optional<std::string> rdp_str(const ServerEntry& entry, std::string_view key);
// A non-negative integer held as one (24.0 and -1 count as absent).
std::optional<std::uint64_t> rdp_u64(const ServerEntry& entry, std::string_view key);
std::optional<bool> rdp_bool(const ServerEntry& entry, std::string_view key);

// "0x0409" -> 1033; "auto", absent and anything malformed give 1042.
std::uint32_t layout_of(std::optional<std::string_view> text);

// One element of "monitors"."layout"; nothing when it does not qualify.
std::optional<orv_rdp::monitors::MonitorSpec> monitor_spec(const orv_core::Json& element);

struct MonitorRequest {
  bool multi = false;
  std::vector<orv_rdp::monitors::MonitorSpec> specs;
};
MonitorRequest rdp_monitor_specs(const ServerEntry& entry);

// Every occurrence of each secret longer than 2 bytes replaced by "***",
// secret by secret in the given order.
std::string scrub(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace orv_api::remote::rdp
