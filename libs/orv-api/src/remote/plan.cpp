/*
 * Turns a stored server entry and the policy rules into the settings of a remote session, or into
 * a refusal that names the rule. The two session planners first apply the rules that forbid a
 * connection, then read the entry's wishes and narrow them. Their plans are translated into the
 * protocol libraries' option structs by VncSessionPlan::options and rdp_options. Values of the
 * wrong type in the entry's JSON are treated as absent, so a malformed entry falls back to
 * defaults. A stored VNC password is fetched separately by vnc_plan, the one function here that
 * touches the vault.
 */
#include "orv_api/remote/plan.hpp"

#include <algorithm>
#include <limits>

#include "orv_i18n/message.hpp"
#include "orv_vault/vault.hpp"

namespace orv_api::remote {
namespace {

using orv_core::Json;
using orv_rdp::connect::ScreenSpeed;
using orv_rdp::connect::SecurityMode;

Refusal refuse(std::string_view rule, std::string_view key) {
  return Refusal{std::string(rule), orv_i18n::Msg(key).render()};
}

// A rule that is not set is neither true nor false for this pair, so it refuses nothing and
// demands nothing.
bool is_true(const std::optional<bool>& rule) { return rule.value_or(false); }
bool is_false(const std::optional<bool>& rule) { return rule.has_value() && !*rule; }

// The member of the entry's object `section` when it is a string.
std::optional<std::string> section_str(const ServerEntry& entry, std::string_view section, std::string_view key) {
  const Json* obj = entry.get(section);
  if (!obj || !obj->is_object()) return std::nullopt;
  const auto it = obj->find(key);
  if (it == obj->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns null for a missing section, a missing key or a value of another type, so the string
// "true" does not count as true and the caller's default applies.
std::optional<bool> section_bool(const ServerEntry& entry, std::string_view section, std::string_view key) {
  const Json* obj = entry.get(section);
  if (!obj || !obj->is_object()) return std::nullopt;
  const auto it = obj->find(key);
  if (it == obj->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// An integer held as one, within [lo, hi]; floats never count.
std::optional<std::int64_t> whole_in(const Json& v, std::int64_t lo, std::int64_t hi) {
  // Unsigned values come first because is_number_integer is true for them as well, and one above
  // the signed maximum would not survive the signed read below.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // A negative `hi` must be caught before the cast, which would turn it into a huge bound. With
    // the range 0 to 65535, 70000 is refused here and 1920.0 falls through to the end as a float.
    if (hi < 0 || u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    const auto s = static_cast<std::int64_t>(u);
    return s >= lo ? std::optional<std::int64_t>(s) : std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    return s >= lo && s <= hi ? std::optional<std::int64_t>(s) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string_view perf_text(ScreenSpeed perf) {
  switch (perf) {
    case ScreenSpeed::Speed: return "speed";
    case ScreenSpeed::Quality: return "quality";
    case ScreenSpeed::Balanced: break;
  }
  // Reached for Balanced and for a value outside the enumerators.
  return "balanced";
}

std::string_view problem_text(orv_rdp::monitors::Problem problem) {
  using orv_rdp::monitors::Problem;
  switch (problem) {
    case Problem::Count: return "count";
    case Problem::Size: return "size";
    case Problem::Primary: return "primary";
    case Problem::Overlap: return "overlap";
    case Problem::Box: return "box";
    case Problem::Area: return "area";
  }
  return "count";
}

// Copies decisions that vnc_session_plan has already made and applies no policy of its own.
// Allowing no encryption and requiring it are opposites in such a plan, so `allow_none` and a
// `tls_mode` of 1 do not occur together.
orv_vnc::negotiate::VncOptions VncSessionPlan::options() const {
  orv_vnc::negotiate::VncOptions o;
  o.allow_none = allow_unencrypted;
  o.passthrough = allow_unfiltered;
  o.tls_mode = require_encryption ? 1 : 0;
  o.view_only = view_only;
  o.clipboard = static_cast<std::uint8_t>(clipboard);
  o.shared = shared;
  return o;
}

std::expected<VncSessionPlan, Refusal> vnc_session_plan(const policy::RemotePolicy& rules,
                                                        const ServerEntry& entry) {
  // Only an explicit false refuses; a policy that says nothing allows VNC.
  if (is_false(rules.allow_vnc)) return std::unexpected(refuse("allowVnc", "be.api.remote.policyVnc"));
  VncSessionPlan plan;
  plan.via_server = entry.via_id();
  if (!plan.via_server && is_true(rules.require_tunnel))
    return std::unexpected(refuse("requireTunnel", "be.api.remote.policyVncTunnel"));

  const auto clip = section_str(entry, "vnc", "clipboard");
  // A missing or unknown setting asks for the full clipboard, and the policy may then reduce it.
  const ClipboardRule asked = clip == "off"    ? ClipboardRule::Off
                              : clip == "text" ? ClipboardRule::Text
                                               : ClipboardRule::Both;
  // The smaller value wins, so the policy can narrow the wish but not widen it. This depends on
  // the enumerators rising from Off through Text to Both; another order would let the looser side
  // win.
  plan.clipboard = rules.clipboard ? std::min(asked, *rules.clipboard) : asked;
  plan.view_only = section_bool(entry, "vnc", "viewOnly").value_or(false);
  plan.shared = section_bool(entry, "vnc", "shared").value_or(true);

  // A session through an SSH server may go unencrypted even when the rule forbids it, since the
  // tunnel carries it. With the rule set to false, a direct entry gets `allow_unencrypted` false
  // and `require_encryption` true; with a via server the two are reversed.
  plan.allow_unencrypted = !is_false(rules.allow_unencrypted_vnc) || plan.via_server.has_value();
  plan.require_encryption = !plan.allow_unencrypted;
  // Passing traffic through unfiltered is possible only when there is nothing to enforce.
  // View-only mode, a clipboard below Both or forced encryption each switch it off.
  plan.allow_unfiltered = !plan.view_only && plan.clipboard == ClipboardRule::Both && plan.allow_unencrypted;
  return plan;
}

// Refuses only for a forbidden protocol, a missing tunnel or a security mode in conflict with NLA.
// Other policy limits reduce the plan silently or, for monitors, with a notice.
std::expected<RdpPlan, Refusal> rdp_plan(const policy::RemotePolicy& rules, const ServerEntry& entry) {
  const std::uint32_t limit = policy::monitor_limit(rules);
  if (is_false(rules.allow_rdp)) return std::unexpected(refuse("allowRdp", "be.api.remote.policyRdp"));
  RdpPlan plan;
  plan.via_server = entry.via_id();
  if (!plan.via_server && is_true(rules.require_tunnel))
    return std::unexpected(refuse("requireTunnel", "be.api.remote.policyRdpTunnel"));

  plan.require_nla = is_true(rules.require_nla);
  const auto security = rdp::rdp_str(entry, "security");
  // Text that is not three characters long becomes empty and ends in the last branch, like a
  // missing setting.
  const std::string_view sec = security && security->size() == 3 ? std::string_view(*security) : "";
  if (sec == "nla") {
    plan.security = "nla";
    plan.security_mode = SecurityMode::NlaOnly;
  } else if (sec == "tls") {
    // TLS alone would go without NLA, so this explicit wish is refused and not quietly changed.
    if (plan.require_nla) return std::unexpected(refuse("requireNla", "be.api.remote.policyNla"));
    plan.security = "tls";
    plan.security_mode = SecurityMode::TlsOnly;
  } else if (sec == "rdp") {
    // The entry's wish is recorded in `security` and `legacy_security`, but a policy that requires
    // NLA still decides the mode.
    plan.security = "rdp";
    plan.legacy_security = true;
    plan.security_mode = plan.require_nla ? SecurityMode::NlaOnly : SecurityMode::Negotiate;
  } else {
    plan.security_mode = plan.require_nla ? SecurityMode::NlaOnly : SecurityMode::Negotiate;
  }

  const auto request = rdp::rdp_monitor_specs(entry);
  plan.multi_monitor = request.multi;
  // An unset rule differs from Off and leaves the clipboard on. A policy of Text also leaves it
  // on, because this plan knows only on and off.
  plan.clipboard = rules.clipboard != ClipboardRule::Off && rdp::rdp_str(entry, "clipboard") != "off";
  if (auto layout = rdp::rdp_str(entry, "keyboardLayout")) plan.keyboard_layout = std::move(*layout);
  plan.layout_id = rdp::layout_of(plan.keyboard_layout);
  plan.codec = rdp::rdp_str(entry, "codec") == "basic" ? "basic" : "auto";
  const auto depth = rdp::rdp_u64(entry, "colorDepth");
  // Anything but 16 or 24, a missing value included, becomes 32.
  plan.color_depth = depth == 16u || depth == 24u ? static_cast<std::uint32_t>(*depth) : 32;
  plan.perf = orv_rdp::connect::parse_speed(rdp::rdp_str(entry, "perf"));
  plan.trust_pinned_only = rdp::rdp_str(entry, "certPolicy") == "trust-pinned";
  // An unset audio rule compares unequal to false, so only an explicit false or the entry's own
  // "off" silences the session.
  plan.sound = rules.audio != false && rdp::rdp_str(entry, "sound") != "off";

  // The resolver gets the monitor limit and whether several monitors are allowed at all; an unset
  // rule allows them.
  auto resolved = orv_rdp::monitors::resolve(request.multi, request.specs, limit, rules.multi_monitor != false);
  plan.monitors = std::move(resolved.layout);
  plan.monitor_error = resolved.problem;
  // A layout that cannot be used does not stop the connection. The plan carries the problem and a
  // notice, and the caller still gets a plan.
  switch (resolved.outcome) {
    case orv_rdp::monitors::Outcome::Invalid: plan.monitor_notice = MonitorNotice::Invalid; break;
    case orv_rdp::monitors::Outcome::Limited: plan.monitor_notice = MonitorNotice::Policy; break;
    case orv_rdp::monitors::Outcome::None: plan.monitor_notice = MonitorNotice::None; break;
  }
  return plan;
}

orv_rdp::connect::RdpOptions rdp_options(const ServerEntry& entry, const RdpPlan& plan,
                                         const DesktopRequest& desktop) {
  orv_rdp::connect::RdpOptions o;
  o.host = entry.host();
  o.username = entry.username().value_or("");
  o.client_name = "Varnhelm";
  o.domain = std::nullopt;
  // Clamped before the cast because a bare cast would wrap: a width of 70000 becomes 65535 here
  // and not 4464.
  o.desktop_width = static_cast<std::uint16_t>(std::min<std::uint32_t>(desktop.width, 0xFFFF));
  o.desktop_height = static_cast<std::uint16_t>(std::min<std::uint32_t>(desktop.height, 0xFFFF));
  o.scale = desktop.scale;
  // The first monitor's own scale replaces the desktop's, but only if that monitor is marked as
  // scaled.
  if (plan.monitors && !plan.monitors->monitors.empty() && plan.monitors->monitors.front().scaled)
    o.scale = plan.monitors->monitors.front().scale;
  o.monitors = plan.monitors;
  o.keyboard_layout = plan.layout_id;
  o.color_depth = plan.color_depth;
  // The plan's codec is either "auto" or "basic", so RemoteFX is off only for "basic".
  o.remotefx = plan.codec == "auto";
  o.clipboard = plan.clipboard;
  o.sound = plan.sound;
  o.display_control = true;
  o.console = rdp::rdp_bool(entry, "console").value_or(false);
  o.security = plan.security_mode;
  o.speed = plan.perf;
  return o;
}

// Looks for a stored password for the entry. An empty plan means that there is none to use, which
// is no error; only a secret that exists but cannot be read gives one.
std::expected<VncPlan, ApiError> vnc_plan(orv_vault::vault::Vault* vault, const ServerEntry& entry,
                                          bool skip_vault) {
  if (skip_vault || !vault) return VncPlan{};
  const std::string id = entry.id();
  const std::string user = entry.username().value_or("");
  auto account = vault->find_for(id, user);
  // An account saved without a user name serves as the fallback. When the entry has no user name,
  // the first search was already that one.
  if (!account && !user.empty()) account = vault->find_for(id, "");
  if (!account) return VncPlan{};
  // These accounts are passed over before the secret is requested, so they cannot cause a read
  // error.
  if (account->kind != orv_vault::types::VaultKind::Password || !account->has_secret ||
      account->source == "external")
    return VncPlan{};
  auto secret = vault->get_secret(account->id);
  if (!secret) return std::unexpected(failed(secret.error()));
  vault->touch_used(account->id);
  if (!secret->password) return VncPlan{};
  return VncPlan{std::move(secret->password)};
}

}  // namespace orv_api::remote

namespace orv_api::remote::rdp {
namespace {

// Returns a pointer into the entry's own JSON, without a copy, so it must not be used after the
// entry changes or goes away. A missing section, a section that is no object and a missing key all
// give null.
const Json* rdp_member(const ServerEntry& entry, std::string_view key) {
  const Json* obj = entry.get("rdp");
  if (!obj || !obj->is_object()) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> rdp_str(const ServerEntry& entry, std::string_view key) {
  const Json* v = rdp_member(entry, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> rdp_u64(const ServerEntry& entry, std::string_view key) {
  const Json* v = rdp_member(entry, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // JSON built in code may hold a positive number as signed, so it is accepted here too. Negative
  // numbers and floats give null.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> rdp_bool(const ServerEntry& entry, std::string_view key) {
  const Json* v = rdp_member(entry, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Reads "0x" and hex digits. "0x0409" goes through 0, 4 and 64 to 1033. Whatever cannot be read in
// full gives the default, so a typing error never yields half a number.
std::uint32_t layout_of(std::optional<std::string_view> text) {
  constexpr std::uint32_t kDefault = 1042;
  if (!text || *text == "auto" || text->size() <= 1) return kDefault;
  // The prefix must have a lower-case x, and "0x" with nothing behind it is refused.
  if (!text->starts_with("0x") || text->size() == 2) return kDefault;
  std::string_view digits = text->substr(2);
  // One plus sign after the prefix is accepted, so "0x+409" also gives 1033.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return kDefault;
    value = value * 16 + d;
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    // "0x100000000" is one above the limit and gives the default.
    if (value > std::numeric_limits<std::uint32_t>::max()) return kDefault;
  }
  return static_cast<std::uint32_t>(value);
}

// Checks type and range only, so a width of 0 passes; whether the layout makes sense is left to
// the resolver called in rdp_plan.
std::optional<orv_rdp::monitors::MonitorSpec> monitor_spec(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto field = [&](const char* key, std::int64_t lo, std::int64_t hi) -> std::optional<std::int64_t> {
    const auto it = element.find(key);
    if (it == element.end()) return std::nullopt;
    return whole_in(*it, lo, hi);
  };
  constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI32Lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kI32Hi = std::numeric_limits<std::int32_t>::max();
  const auto w = field("w", 0, kU32), h = field("h", 0, kU32);
  const auto x = field("x", kI32Lo, kI32Hi), y = field("y", kI32Lo, kI32Hi);
  // Size and position are all required, because a guessed position could make monitors overlap.
  if (!w || !h || !x || !y) return std::nullopt;
  orv_rdp::monitors::MonitorSpec spec;
  spec.w = static_cast<std::uint32_t>(*w);
  spec.h = static_cast<std::uint32_t>(*h);
  spec.x = static_cast<std::int32_t>(*x);
  spec.y = static_cast<std::int32_t>(*y);
  // A bad scale does not cost the monitor its place: the field keeps the default of MonitorSpec.
  if (const auto scale = field("scale", 0, 65535)) spec.scale = static_cast<std::uint16_t>(*scale);
  return spec;
}

MonitorRequest rdp_monitor_specs(const ServerEntry& entry) {
  MonitorRequest out;
  const Json* monitors = rdp_member(entry, "monitors");
  if (!monitors || !monitors->is_object()) return out;
  const auto mode = monitors->find("mode");
  // The mode does not decide whether the layout is read. `multi` may be true with no specs, and
  // specs may be present without it.
  out.multi = mode != monitors->end() && mode->is_string() && mode->get<std::string>() == "multi";
  const auto layout = monitors->find("layout");
  if (layout == monitors->end() || !layout->is_array()) return out;
  // Unreadable elements are dropped one by one, so a layout of three where one lacks "y" gives two
  // specs.
  for (const auto& element : *layout)
    if (auto spec = monitor_spec(element)) out.specs.push_back(*spec);
  return out;
}

std::string scrub(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string out(text);
  for (const std::string_view secret : secrets) {
    // One or two characters would match all over ordinary text. The test also keeps out the empty
    // secret, which find would report at the same place again and again without end.
    if (secret.size() <= 2) continue;
    std::string next;
    std::size_t at = 0;
    // The search goes on behind each hit in the unchanged text, so inserted stars are not searched
    // for this secret. With the secret "hunter2", "login hunter2 failed" becomes "login ***
    // failed".
    for (std::size_t hit; (hit = out.find(secret, at)) != std::string::npos; at = hit + secret.size()) {
      next.append(out, at, hit - at);
      next += "***";
    }
    next.append(out, at);
    out = std::move(next);
  }
  return out;
}

}  // namespace orv_api::remote::rdp

namespace orv_api::policy {

// Without a rule the limit is 4. A rule is forced into 1 to 16, so 0 becomes 1 and 40 becomes 16.
std::uint32_t monitor_limit(const RemotePolicy& rules) {
  if (!rules.max_monitors) return 4;
  return std::clamp<std::uint32_t>(*rules.max_monitors, 1, 16);
}

}  // namespace orv_api::policy
