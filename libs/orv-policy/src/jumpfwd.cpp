/*
 * Decides whether tunnels, jump chains and proxy commands are allowed, and reads and writes the
 * policy sections behind those answers. The parsers validate each key on its own, warning about a
 * bad value and leaving its field unset; the checks then treat an unset field as no restriction. A
 * check returns nothing when the action is allowed, or a Refusal with the policy key and a
 * rendered message. The info structs hold the same settings with defaults filled in, while
 * to_value keeps unset fields out.
 */
#include "orv_policy/jumpfwd.hpp"

#include <algorithm>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"

namespace orv_policy::jumpfwd {
namespace {

using orv_i18n::Msg;

// Decimal, one optional leading "+", leading zeros allowed, at most 65535.
std::optional<std::uint16_t> port_number(std::string_view s) {
  // Just one sign is removed, so "+22" gives 22, while "++22" fails on the second sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value far below the 32-bit limit however long the text is.
    // "0080" gives 80, and "65536" fails on its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool list_holds(const std::vector<std::string>& list, std::uint16_t port) {
  return std::any_of(list.begin(), list.end(), [port](const std::string& entry) {
    // The entries are kept as text and parsed at each check. One that does not parse matches no
    // port. Both ends of a range count: "8000-8010" holds 8000 and 8010.
    const auto range = parse_port_range(entry);
    return range && range->first <= port && port <= range->second;
  });
}

// An empty list restricts nothing, the same as an unset one. Callers rely on a true result before
// they dereference the optional.
bool limits(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

Json strings(const std::vector<std::string>& list) { return Json(list); }

void put_bool(Json& out, const char* key, const std::optional<bool>& v) {
  if (v) out[key] = *v;
}

}  // namespace

// Accepts one port or an inclusive range, with white space allowed around the numbers. "22" gives
// the pair 22 and 22, and "8000 - 8010" gives 8000 and 8010. Port 0, an open end such as "8000-"
// and a reversed range such as "10-5" give nothing.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(std::string_view text) {
  text = orv_core::utf8::trim_white_space(text);
  // The split is at the first dash. A further dash lands in the high part, where port_number
  // refuses it, so "1-2-3" is no range.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto low = port_number(orv_core::utf8::trim_white_space(text.substr(0, dash)));
    const auto high = port_number(orv_core::utf8::trim_white_space(text.substr(dash + 1)));
    if (!low || !high || *low < 1 || *high < *low) return std::nullopt;
    return std::pair{*low, *high};
  }
  const auto n = port_number(text);
  if (!n || *n < 1) return std::nullopt;
  return std::pair{*n, *n};
}

// Judges the text alone and resolves no names. Brackets and case are removed first, so "[::1]" and
// "LocalHost" both match. An empty host is not loopback.
bool is_loopback_host(std::string_view host) {
  host = orv_core::utf8::trim_white_space(host);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const std::string lower = orv_store::text::to_lower(host);
  return lower == "::1" || lower == "localhost" || (lower.size() >= 4 && lower.starts_with("127."));
}

// ---- tunnels ------------------------------------------------------------------

std::optional<Refusal> TunnelsPolicy::kind_refusal(std::string_view kind) const {
  const std::optional<bool>* field = nullptr;
  const char* key = nullptr;
  const char* what = nullptr;
  if (kind == "local") {
    field = &allow_local, key = "allowLocal", what = "be.policy.refusal.kindLocal";
  } else if (kind == "remote") {
    field = &allow_remote, key = "allowRemote", what = "be.policy.refusal.kindRemote";
  } else if (kind == "dynamic") {
    field = &allow_dynamic, key = "allowDynamic", what = "be.policy.refusal.kindDynamic";
  } else {
    // A kind other than these three is not judged here, so refusal() goes on to its address and
    // port checks.
    return std::nullopt;
  }
  // The field was chosen above, so it is not null here. Unset counts as allowed; an explicit false
  // is what leads to the refusal.
  if (field->value_or(true)) return std::nullopt;
  Msg msg("be.policy.refusal.kind");
  msg.set_text("what", Msg(what).render());
  return Refusal{key, msg.render()};
}

bool TunnelsPolicy::bind_allowed(std::string_view bind_host) const {
  return allow_non_loopback_bind.value_or(true) || is_loopback_host(bind_host);
}

bool TunnelsPolicy::target_port_allowed(std::uint16_t port) const {
  return !limits(allowed_target_ports) || list_holds(*allowed_target_ports, port);
}

// Runs the checks in a fixed order: kind, bind address, bind port, target port. The first one that
// fails supplies the answer, so a tunnel that breaks several rules is reported for the earliest of
// them.
std::optional<Refusal> TunnelsPolicy::refusal(std::string_view kind, std::string_view bind_host,
                                              std::uint16_t bind_port,
                                              std::optional<std::uint16_t> target_port) const {
  if (auto r = kind_refusal(kind)) return r;
  if (!bind_allowed(bind_host)) {
    return Refusal{"allowNonLoopbackBind", Msg("be.policy.refusal.allowNonLoopbackBind").render()};
  }
  // Bind port 0 asks the system to pick a free port, so there is no number to compare yet. No list
  // entry could match it either, as parse_port_range refuses 0.
  if (limits(allowed_bind_ports) && bind_port != 0 && !list_holds(*allowed_bind_ports, bind_port)) {
    return Refusal{"allowedBindPorts",
                   Msg("be.policy.refusal.allowedBindPorts").arg("bind_port", bind_port).render()};
  }
  // A call without a target port skips this check, even when a target list is set.
  if (target_port && !target_port_allowed(*target_port)) {
    return Refusal{"allowedTargetPorts",
                   Msg("be.policy.refusal.allowedTargetPorts").arg("p", *target_port).render()};
  }
  return std::nullopt;
}

TunnelPolicyInfo TunnelsPolicy::info() const {
  // The values fill TunnelPolicyInfo by position, so they have to stay in the order of its fields.
  return {allow_local.value_or(true),
          allow_remote.value_or(true),
          allow_dynamic.value_or(true),
          allow_non_loopback_bind.value_or(true),
          allowed_target_ports.value_or(std::vector<std::string>{}),
          allowed_bind_ports.value_or(std::vector<std::string>{}),
          max_tunnels.value_or(0),
          audit_connections.value_or(false)};
}

Json TunnelPolicyInfo::to_json() const {
  Json out = Json::object();
  out["allowLocal"] = allow_local;
  out["allowRemote"] = allow_remote;
  out["allowDynamic"] = allow_dynamic;
  out["allowNonLoopbackBind"] = allow_non_loopback_bind;
  out["allowedTargetPorts"] = strings(allowed_target_ports);
  out["allowedBindPorts"] = strings(allowed_bind_ports);
  out["maxTunnels"] = max_tunnels;
  out["auditConnections"] = audit_connections;
  return out;
}

// Writes set fields alone, so reading the result back keeps unset apart from an explicit false, 0
// or empty list. The info form cannot tell these apart, since it shows defaults.
Json TunnelsPolicy::to_value() const {
  Json out = Json::object();
  put_bool(out, "allowLocal", allow_local);
  put_bool(out, "allowRemote", allow_remote);
  put_bool(out, "allowDynamic", allow_dynamic);
  put_bool(out, "allowNonLoopbackBind", allow_non_loopback_bind);
  put_bool(out, "auditConnections", audit_connections);
  if (allowed_target_ports) out["allowedTargetPorts"] = strings(*allowed_target_ports);
  if (allowed_bind_ports) out["allowedBindPorts"] = strings(*allowed_bind_ports);
  if (max_tunnels) out["maxTunnels"] = *max_tunnels;
  return out;
}

TunnelsPolicy parse_tunnels(const Json& section, Warnings& warnings) {
  TunnelsPolicy out;
  for (const auto& [key, value] : section.items()) {
    const std::string path = "tunnels." + key;
    std::optional<bool>* flag = key == "allowLocal"             ? &out.allow_local
                                : key == "allowRemote"          ? &out.allow_remote
                                : key == "allowDynamic"         ? &out.allow_dynamic
                                : key == "allowNonLoopbackBind" ? &out.allow_non_loopback_bind
                                : key == "auditConnections"     ? &out.audit_connections
                                                                : nullptr;
    if (flag) {
      if (value.is_boolean()) {
        *flag = value.get<bool>();
      } else {
        warn(warnings, "be.policy.warn.mustBeBool", path);
      }
    } else if (key == "maxTunnels") {
      // The same bounds appear in the call and in the warning; change them together, or the
      // message will name a range that is not the one applied.
      if (const auto n = integer_literal(value, 0, 10000)) {
        out.max_tunnels = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(warnings, "be.policy.warn.mustBeIntRange", path, 0, 10000);
      }
    } else if (key == "allowedTargetPorts" || key == "allowedBindPorts") {
      auto list = text_list(value);
      // One bad entry rejects the whole list: ["22", "abc"] adds a warning and leaves the field
      // unset, without keeping 22. An empty list passes and, through limits(), restricts nothing.
      if (list && std::all_of(list->begin(), list->end(),
                              [](const std::string& t) { return parse_port_range(t).has_value(); })) {
        (key == "allowedTargetPorts" ? out.allowed_target_ports : out.allowed_bind_ports) = std::move(*list);
      } else {
        warn(warnings, "be.policy.warn.mustBePortList", path);
      }
    } else {
      warn(warnings, "be.policy.warn.unknown", path);
    }
  }
  return out;
}

// ---- ssh ------------------------------------------------------------------------

std::uint32_t SshPolicy::jump_limit() const {
  // The cap serves both as the default and as the upper bound, so a policy can lower the depth but
  // cannot raise it past kJumpDepthCap.
  return std::min(max_jump_depth.value_or(kJumpDepthCap), kJumpDepthCap);
}

std::optional<Refusal> SshPolicy::chain_refusal(const std::vector<std::string>& hosts) const {
  // An empty chain means no jump is used, so it passes even when jumping is turned off.
  if (hosts.empty()) return std::nullopt;
  if (!allow_jump.value_or(true)) return Refusal{"allowJump", Msg("be.policy.refusal.allowJump").render()};
  if (hosts.size() > jump_limit()) {
    return Refusal{"maxJumpDepth", Msg("be.policy.refusal.maxJumpDepth").arg("max", jump_limit()).render()};
  }
  if (allowed_jump_servers && !allowed_jump_servers->empty()) {
    // Every host in the chain has to match at least one pattern, not just the first. The refusal
    // names the first host that matches none.
    for (const std::string& host : hosts) {
      const bool ok = std::any_of(allowed_jump_servers->begin(), allowed_jump_servers->end(),
                                  [&](const std::string& p) { return glob_match(p, host); });
      if (!ok) {
        return Refusal{"allowedJumpServers",
                       Msg("be.policy.refusal.allowedJumpServers").arg("h", host).render()};
      }
    }
  }
  return std::nullopt;
}

std::optional<Refusal> SshPolicy::proxy_command_refusal() const {
  if (allow_proxy_command.value_or(true)) return std::nullopt;
  return Refusal{"allowProxyCommand", Msg("be.policy.refusal.allowProxyCommand").render()};
}

JumpPolicyInfo SshPolicy::info() const {
  // The depth shown is the effective one from jump_limit(), whereas to_value writes the number as
  // the policy gave it.
  return {allow_jump.value_or(true), allowed_jump_servers.value_or(std::vector<std::string>{}), jump_limit(),
          allow_proxy_command.value_or(true)};
}

Json JumpPolicyInfo::to_json() const {
  Json out = Json::object();
  out["allowJump"] = allow_jump;
  out["allowedJumpServers"] = strings(allowed_jump_servers);
  out["maxJumpDepth"] = max_jump_depth;
  out["allowProxyCommand"] = allow_proxy_command;
  return out;
}

Json SshPolicy::to_value() const {
  Json out = Json::object();
  put_bool(out, "allowJump", allow_jump);
  if (allowed_jump_servers) out["allowedJumpServers"] = strings(*allowed_jump_servers);
  if (max_jump_depth) out["maxJumpDepth"] = *max_jump_depth;
  put_bool(out, "allowProxyCommand", allow_proxy_command);
  return out;
}

SshPolicy parse_ssh(const Json& section, Warnings& warnings) {
  SshPolicy out;
  for (const auto& [key, value] : section.items()) {
    const std::string path = "ssh." + key;
    if (key == "allowJump" || key == "allowProxyCommand") {
      if (value.is_boolean()) {
        (key == "allowJump" ? out.allow_jump : out.allow_proxy_command) = value.get<bool>();
      } else {
        warn(warnings, "be.policy.warn.mustBeBool", path);
      }
    } else if (key == "maxJumpDepth") {
      // Depth starts at 1, so a policy cannot forbid jumping with a depth of 0; allowJump does
      // that.
      if (const auto n = integer_literal(value, 1, 8)) {
        out.max_jump_depth = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(warnings, "be.policy.warn.mustBeIntRange", path, 1, 8);
      }
    } else if (key == "allowedJumpServers") {
      if (auto list = text_list(value)) {
        out.allowed_jump_servers = std::move(*list);
      } else {
        warn(warnings, "be.policy.warn.mustBeTextList", path);
      }
    } else {
      warn(warnings, "be.policy.warn.unknown", path);
    }
  }
  return out;
}

}  // namespace orv_policy::jumpfwd
