// The administrator's rules for tunnels as the tunnel service asks for them:
// which kinds may run, where they may listen, which ports they may use and
// how many may be open at once. The policy file and its reader come later;
// until then the program runs with a stand-in that allows everything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_api::policy {

// A refusal: the key of the rule that refused and its text, rendered in the
// current language.
struct Refusal {
  std::string_view key;
  std::string text;
};

// A switch refuses only when present and false; a list limits only when
// present and not empty.
struct TunnelsPolicy {
  std::optional<bool> allow_local;
  std::optional<bool> allow_remote;
  std::optional<bool> allow_dynamic;
  std::optional<bool> allow_non_loopback_bind;
  std::optional<bool> audit_connections;
  std::optional<std::vector<std::string>> allowed_target_ports;
  std::optional<std::vector<std::string>> allowed_bind_ports;
  std::optional<std::uint32_t> max_tunnels;  // absent or 0: no limit

  // `kind` is "local", "remote" or "dynamic"; any other text is never refused.
  std::optional<Refusal> kind_refusal(std::string_view kind) const;
  // The kind, the bind host, the bind port (0 is never checked) and the
  // target port, in this order; the first refusal wins.
  std::optional<Refusal> refusal(std::string_view kind, std::string_view bind_host, std::uint16_t bind_port,
                                 std::optional<std::uint16_t> target_port) const;
  // Whether a forwarded connection may reach that target port.
  bool target_port_allowed(std::uint16_t port) const;
  bool audits_connections() const { return audit_connections.value_or(false); }
};

// "::1", "localhost" and 127.x, brackets and case aside.
bool is_loopback_host(std::string_view host);

// "22", "+443", " 8000 - 8999 " -> (low, high); nothing for 0, reversed or
// malformed texts.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(std::string_view text);

// Whether some entry of the list holds the port; entries that do not parse
// hold nothing.
bool list_holds(const std::vector<std::string>& list, std::uint16_t port);

// The source of the effective policy; read afresh on every call.
class PolicyManager {
 public:
  virtual ~PolicyManager() = default;
  virtual TunnelsPolicy tunnels_rules() const = 0;
};

// No administrator policy: every rule is absent.
class NoPolicy final : public PolicyManager {
 public:
  TunnelsPolicy tunnels_rules() const override { return {}; }
};

}  // namespace orv_api::policy
