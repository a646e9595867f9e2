/*
 * Decides whether policy permits a tunnel and, if not, which rule refuses it. The port helpers
 * read entries such as "22" or "8000-8010" as inclusive ranges, and the policy methods test the
 * tunnel's kind, bind host, bind port and target port against them. Rules that are unset permit
 * everything, and the first rule broken is the one reported.
 */
#include "orv_api/policy/tunnels.hpp"

#include <algorithm>
#include <cctype>

#include "orv_i18n/message.hpp"

namespace orv_api::policy {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal u16 with an optional leading "+"; leading zeros allowed.
std::optional<std::uint16_t> port_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value stays below 655360 and cannot wrap however long the text
    // is: "70000" is refused at its last digit. Zero passes here and is turned away by
    // parse_port_range.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // Blanks go before brackets, so " [::1] " is compared as "::1". The test is on the text alone;
  // no name is resolved.
  host = trim(host);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "::1" || lower == "localhost" || (lower.size() >= 4 && lower.starts_with("127."));
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(std::string_view text) {
  text = trim(text);
  // " 8000 - 8010 " gives 8000 to 8010. "-22" fails on its empty left side, "1-2-3" on the second
  // dash and "90-80" on its order.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto low = port_number(trim(text.substr(0, dash)));
    auto high = port_number(trim(text.substr(dash + 1)));
    if (!low || !high || *low < 1 || *high < *low) return std::nullopt;
    return std::pair{*low, *high};
  }
  auto n = port_number(text);
  if (!n || *n < 1) return std::nullopt;
  return std::pair{*n, *n};
}

bool list_holds(const std::vector<std::string>& list, std::uint16_t port) {
  return std::any_of(list.begin(), list.end(), [port](const std::string& entry) {
    // An unreadable entry matches no port but does not spoil the others: "abc" and "80-90"
    // together still hold 85.
    auto range = parse_port_range(entry);
    return range && range->first <= port && port <= range->second;
  });
}

std::optional<Refusal> TunnelsPolicy::kind_refusal(std::string_view kind) const {
  const std::optional<bool>* field = nullptr;
  std::string_view key;
  std::string_view what;
  if (kind == "local") {
    field = &allow_local, key = "allowLocal", what = "be.policy.refusal.kindLocal";
  } else if (kind == "remote") {
    field = &allow_remote, key = "allowRemote", what = "be.policy.refusal.kindRemote";
  } else if (kind == "dynamic") {
    field = &allow_dynamic, key = "allowDynamic", what = "be.policy.refusal.kindDynamic";
  } else {
    return std::nullopt;
  }
  // An unset switch permits the kind; an explicit false is needed to refuse it.
  if (field->value_or(true)) return std::nullopt;
  orv_i18n::Msg msg("be.policy.refusal.kind");
  msg.set_text("what", orv_i18n::Msg(what).render());
  return Refusal{key, msg.render()};
}

std::optional<Refusal> TunnelsPolicy::refusal(std::string_view kind, std::string_view bind_host,
                                              std::uint16_t bind_port,
                                              std::optional<std::uint16_t> target_port) const {
  if (auto r = kind_refusal(kind)) return r;
  if (!allow_non_loopback_bind.value_or(true) && !is_loopback_host(bind_host)) {
    return Refusal{"allowNonLoopbackBind", orv_i18n::Msg("be.policy.refusal.allowNonLoopbackBind").render()};
  }
  // Port 0 asks the system to pick a free port, so there is no number to compare yet, and no list
  // entry could match it because ranges start at 1.
  if (allowed_bind_ports && !allowed_bind_ports->empty() && bind_port != 0 &&
      !list_holds(*allowed_bind_ports, bind_port)) {
    return Refusal{"allowedBindPorts",
                   orv_i18n::Msg("be.policy.refusal.allowedBindPorts").arg("bind_port", bind_port).render()};
  }
  // Without a target port there is nothing to test, and the target rule is skipped.
  if (target_port && !target_port_allowed(*target_port)) {
    return Refusal{"allowedTargetPorts",
                   orv_i18n::Msg("be.policy.refusal.allowedTargetPorts").arg("p", *target_port).render()};
  }
  return std::nullopt;
}

bool TunnelsPolicy::target_port_allowed(std::uint16_t port) const {
  // A missing or empty list permits every port, whereas a list holding nothing but unreadable
  // entries permits none.
  return !allowed_target_ports || allowed_target_ports->empty() || list_holds(*allowed_target_ports, port);
}

}  // namespace orv_api::policy
