// The "tunnels" and "ssh" sections: which port forwards may run, where they
// may listen and reach, and which jump-host chains and proxy commands may be
// used. An absent member is the permissive default; a list limits only when
// present and not empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_policy/common.hpp"

namespace orv_policy::jumpfwd {

struct TunnelPolicyInfo {
  bool allow_local = true;
  bool allow_remote = true;
  bool allow_dynamic = true;
  bool allow_non_loopback_bind = true;
  std::vector<std::string> allowed_target_ports;
  std::vector<std::string> allowed_bind_ports;
  std::uint32_t max_tunnels = 0;
  bool audit_connections = false;

  Json to_json() const;
};

struct TunnelsPolicy {
  std::optional<std::vector<std::string>> allowed_target_ports;  // trimmed port texts
  std::optional<std::vector<std::string>> allowed_bind_ports;
  std::optional<std::uint32_t> max_tunnels;  // 0: no limit
  std::optional<bool> allow_local;
  std::optional<bool> allow_remote;
  std::optional<bool> allow_dynamic;
  std::optional<bool> allow_non_loopback_bind;
  std::optional<bool> audit_connections;

  // `kind` is "local", "remote" or "dynamic"; any other text is never refused.
  std::optional<Refusal> kind_refusal(std::string_view kind) const;
  bool kind_allowed(std::string_view kind) const { return !kind_refusal(kind); }
  bool bind_allowed(std::string_view bind_host) const;
  bool target_port_allowed(std::uint16_t port) const;
  // Kind, then bind host, bind port (0 is never checked) and target port.
  std::optional<Refusal> refusal(std::string_view kind, std::string_view bind_host, std::uint16_t bind_port,
                                 std::optional<std::uint16_t> target_port) const;

  TunnelPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const TunnelsPolicy&) const = default;
};

struct JumpPolicyInfo {
  bool allow_jump = true;
  std::vector<std::string> allowed_jump_servers;
  std::uint32_t max_jump_depth = 4;
  bool allow_proxy_command = true;

  Json to_json() const;
};

// Chains never go deeper than this, whatever the policy allows.
inline constexpr std::uint32_t kJumpDepthCap = 4;

struct SshPolicy {
  std::optional<std::vector<std::string>> allowed_jump_servers;
  std::optional<std::uint32_t> max_jump_depth;  // 1..8; acts as at most 4
  std::optional<bool> allow_jump;
  std::optional<bool> allow_proxy_command;

  std::uint32_t jump_limit() const;
  // The jump hosts of a resolved chain, in order; an empty chain passes.
  std::optional<Refusal> chain_refusal(const std::vector<std::string>& hosts) const;
  std::optional<Refusal> proxy_command_refusal() const;

  JumpPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const SshPolicy&) const = default;
};

TunnelsPolicy parse_tunnels(const Json& section, Warnings& warnings);
SshPolicy parse_ssh(const Json& section, Warnings& warnings);

// "22", "+443", " 8000 - 8999 " -> (low, high); nothing for 0, reversed or
// malformed texts.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(std::string_view text);

// "::1", "localhost" and 127.x, brackets and case aside.
bool is_loopback_host(std::string_view host);

}  // namespace orv_policy::jumpfwd
