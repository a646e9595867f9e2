/*
 * Turns the JSON section for AI settings into a policy of optional fields, answers queries on it
 * and writes it out again. parse_ai checks each member by itself: a good value fills its field, a
 * refused one costs a warning. Being unset carries meaning afterwards: the queries read an unset
 * allow list as no limit, info() puts defaults in place of unset fields, and to_value() leaves
 * them out. A member therefore appears in the reader, in info() and in to_value(), and these have
 * to stay in step. strict_ai takes such a policy and overwrites a fixed set of its switches.
 */
#include "orv_policy/ai.hpp"

#include <algorithm>
#include <array>

#include "glob.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"

namespace orv_policy::ai {
namespace {

using orv_i18n::Msg;

// List entries and preset providers are compared with these exactly, so "OpenAI" is refused while
// "openai" passes.
constexpr std::array<std::string_view, 6> kProviders{"anthropic",   "openai",  "gemini",
                                                     "azureOpenai", "bedrock", "openaiCompatible"};
constexpr std::array<std::string_view, 4> kEnvironments{"prod", "stage", "dev", "test"};
// Checked for allowedClients; "other" is valid here but not in allowedCliKinds, which goes by
// kCliKinds.
constexpr std::array<std::string_view, 4> kClientKinds{"claude-code", "codex", "gemini", "other"};
constexpr std::array<std::string_view, 3> kCliKinds{"claude-code", "codex", "gemini"};

bool among(std::span<const std::string_view> names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// nullopt means refused, while an empty array gives a list without entries. The length is tested
// first, so an overlong array is turned down before its entries are looked at; exactly max_len
// entries still pass.
std::optional<List> limited_list(const Json& value, std::size_t max_len) {
  if (!value.is_array() || value.size() > max_len) return std::nullopt;
  return string_list(value);
}

// All or nothing: ["dev", "qa"] against kEnvironments gives nullopt, not a list with just "dev".
// The comparison comes after string_list has trimmed the entries, so " dev " is accepted and kept
// as "dev". Repeated names are kept and count towards max_len.
std::optional<List> vocabulary_list(const Json& value, std::size_t max_len,
                                    std::span<const std::string_view> names) {
  auto list = limited_list(value, max_len);
  if (!list ||
      !std::all_of(list->begin(), list->end(), [&](const std::string& s) { return among(names, s); })) {
    return std::nullopt;
  }
  return list;
}

// Renders in two steps: the expected form comes from its own message key and is then set into the
// sentence as finished text beside the path.
void must_be(Warnings& w, const std::string& path, const Msg& what) {
  Msg msg("be.policy.warn.mustBeWhat");
  msg.arg("path", path);
  msg.set_text("what", what.render());
  w.push_back(msg.render());
}

void must_be(Warnings& w, const std::string& path, const char* what_key) { must_be(w, path, Msg(what_key)); }

// The bounds belong to the inner phrase, not to the outer sentence, so they have to be set before
// must_be renders it.
void must_be_range(Warnings& w, const std::string& path, std::int64_t min, std::int64_t max) {
  must_be(w, path, Msg("be.policy.what.intRange").arg("min", min).arg("max", max));
}

// Takes a JSON true or false and nothing else; 1 or "true" costs a warning and leaves the field
// unset, so info() later supplies the default.
void read_bool(std::optional<bool>& field, const Json& v, const std::string& path, Warnings& w) {
  if (v.is_boolean()) {
    field = v.get<bool>();
  } else {
    must_be(w, path, "be.policy.what.bool");
  }
}

// Both ends of the range are accepted and nothing is clamped: for maxSteps 50 is stored, while 51,
// 10.0 and -1 each give the range warning and leave the field unset. N must be able to hold max,
// because the cast relies on the range check alone.
template <class N>
void read_int(std::optional<N>& field, const Json& v, const std::string& path, Warnings& w, std::uint64_t min,
              std::uint64_t max) {
  if (const auto n = integer_literal(v, min, max)) {
    field = static_cast<N>(*n);
  } else {
    must_be_range(w, path, static_cast<std::int64_t>(min), static_cast<std::int64_t>(max));
  }
}

void read_env_list(std::optional<List>& field, const Json& v, const std::string& path, Warnings& w) {
  if (auto list = vocabulary_list(v, 8, kEnvironments)) {
    field = std::move(*list);
  } else {
    warn(w, "be.policy.warn.mustBeEnvList", path);
  }
}

// Takes free text instead of a vocabulary: up to 256 entries of 1 to 512 bytes each after
// trimming. One entry outside that drops the whole list.
void read_text_list(std::optional<List>& field, const Json& v, const std::string& path, Warnings& w) {
  if (auto list = limited_list(v, 256)) {
    field = std::move(*list);
  } else {
    must_be(w, path, "be.policy.what.textList");
  }
}

// Needs an object, which parse_ai has tested before the call. The result is returned even if every
// member was refused, so the section then counts as present with nothing set.
AgentPolicy parse_agent(const Json& obj, Warnings& w) {
  AgentPolicy a;
  for (const auto& [key, v] : obj.items()) {
    const std::string path = "ai.agent." + key;
    // The yes/no members differ only in their target, so the key picks a pointer to the field and
    // one read_bool call does the rest; nullptr sends the key on to the typed branches. A new flag
    // also needs its lines in info() and to_value().
    std::optional<bool>* flag = key == "enabled"                ? &a.enabled
                                : key == "allowWrite"           ? &a.allow_write
                                : key == "allowSessionApproval" ? &a.allow_session_approval
                                : key == "allowTextFallback"    ? &a.allow_text_fallback
                                : key == "denySensitivePaths"   ? &a.deny_sensitive_paths
                                                                : nullptr;
    if (flag) {
      read_bool(*flag, v, path, w);
    } else if (key == "maxSteps") {
      read_int(a.max_steps, v, path, w, 1, 50);
    } else if (key == "maxMinutes") {
      read_int(a.max_minutes, v, path, w, 1, 120);
    } else if (key == "maxServers") {
      read_int(a.max_servers, v, path, w, 1, 10);
    } else if (key == "commandTimeoutSec") {
      read_int(a.command_timeout_sec, v, path, w, 5, 600);
    } else if (key == "outputLimitKb") {
      read_int(a.output_limit_kb, v, path, w, 1, 64);
    } else if (key == "usageLimit") {
      // The lower bound lies far above zero, so 0 is refused with a warning and cannot stand for
      // "no limit".
      read_int(a.usage_limit, v, path, w, 20000, 2000000);
    } else if (key == "blockedEnvironments") {
      read_env_list(a.blocked_environments, v, path, w);
    } else if (key == "extraSensitivePaths") {
      read_text_list(a.extra_sensitive_paths, v, path, w);
    } else {
      // A misspelt key ends here: it is reported by its full path and the other members are still
      // read.
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return a;
}

// Follows the scheme of parse_agent with its own keys and bounds. A key that both sections know,
// such as commandTimeoutSec, is stored separately for each, and neither falls back on the other.
McpPolicy parse_mcp(const Json& obj, Warnings& w) {
  McpPolicy m;
  for (const auto& [key, v] : obj.items()) {
    const std::string path = "ai.mcp." + key;
    std::optional<bool>* flag = key == "enabled"                ? &m.enabled
                                : key == "allowWrite"           ? &m.allow_write
                                : key == "allowTerminalContext" ? &m.allow_terminal_context
                                : key == "allowSessionApproval" ? &m.allow_session_approval
                                : key == "allowCliTab"          ? &m.allow_cli_tab
                                : key == "denySensitivePaths"   ? &m.deny_sensitive_paths
                                : key == "notify"               ? &m.notify
                                                                : nullptr;
    if (flag) {
      read_bool(*flag, v, path, w);
    } else if (key == "maxClients") {
      read_int(m.max_clients, v, path, w, 1, 32);
    } else if (key == "maxPendingApprovals") {
      read_int(m.max_pending_approvals, v, path, w, 1, 10);
    } else if (key == "approvalWaitSec") {
      read_int(m.approval_wait_sec, v, path, w, 10, 300);
    } else if (key == "ratePerMinute") {
      read_int(m.rate_per_minute, v, path, w, 1, 30);
    } else if (key == "commandTimeoutSec") {
      read_int(m.command_timeout_sec, v, path, w, 5, 600);
    } else if (key == "outputLimitKb") {
      read_int(m.output_limit_kb, v, path, w, 1, 64);
    } else if (key == "maxReadKbPerConnection") {
      read_int(m.max_read_kb_per_connection, v, path, w, 16, 4096);
    } else if (key == "tokenMaxAgeDays") {
      read_int(m.token_max_age_days, v, path, w, 1, 365);
    } else if (key == "allowedClients" || key == "allowedCliKinds") {
      // Both lists share this branch but not a vocabulary: ["other"] is stored for allowedClients
      // and refused for allowedCliKinds. The flag picks the names, the target field and the
      // warning text, which have to belong together.
      const bool clients = key == "allowedClients";
      if (auto list = kind_list(v, clients ? std::span<const std::string_view>(kClientKinds)
                                           : std::span<const std::string_view>(kCliKinds))) {
        (clients ? m.allowed_clients : m.allowed_cli_kinds) = std::move(*list);
      } else {
        must_be(w, path, clients ? "be.policy.what.cliKindsOther" : "be.policy.what.cliKinds");
      }
    } else if (key == "blockedEnvironments") {
      read_env_list(m.blocked_environments, v, path, w);
    } else if (key == "extraSensitivePaths") {
      read_text_list(m.extra_sensitive_paths, v, path, w);
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return m;
}

// An unset list and an empty one both mean no limit, so allowedModels [] lets every model through.
// Otherwise one matching pattern is enough.
bool any_match(const std::optional<List>& patterns, std::string_view text) {
  if (!patterns || patterns->empty()) return true;
  return std::any_of(patterns->begin(), patterns->end(),
                     [&](const std::string& p) { return pattern_match(p, text); });
}

// An unset field leaves no key behind, which keeps "not set" apart from an explicit false when the
// document is read again.
void put(Json& out, const char* key, const std::optional<bool>& v) {
  if (v) out[key] = *v;
}
// Takes the numeric limits whatever their width. The test is on the optional, not on its value, so
// a maxContextLines of 0 is written.
template <class N>
requires std::is_integral_v<N>
void put(Json& out, const char* key, const std::optional<N>& v) {
  if (v) out[key] = *v;
}
// A list that is set but empty is written as [], distinct from an absent one.
void put(Json& out, const char* key, const std::optional<List>& v) {
  if (v) out[key] = Json(*v);
}

}  // namespace

// ---- list helpers -------------------------------------------------------------

std::optional<List> string_list(const Json& array) { return text_list(array, 512); }

// Opens the vocabulary check to callers with their own names, capped at 8 entries; parse_mcp uses
// it for both of its kind lists.
std::optional<List> kind_list(const Json& value, std::span<const std::string_view> names) {
  return vocabulary_list(value, 8, names);
}

// Checks a single element of presetProfiles. All four members must be present as strings; they are
// trimmed first, and the limits count the bytes of the trimmed text. Extra members are passed over
// without a warning, since the caller learns only whether the element is good.
std::optional<AiPresetProfile> parse_presets(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  // nullopt stands for a missing or non-string member, so the checks below can tell that apart
  // from an empty string.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = element.find(key);
    if (it == element.end() || !it->is_string()) return std::nullopt;
    return std::string(orv_core::utf8::trim_white_space(it->get_ref<const std::string&>()));
  };
  auto name = text("name");
  auto provider = text("provider");
  auto base_url = text("baseUrl");
  auto model = text("model");
  if (!name || name->empty() || name->size() > 80) return std::nullopt;
  if (!provider || !among(kProviders, *provider)) return std::nullopt;
  // An empty baseUrl passes, as does an empty model below; of the free texts only the name has to
  // hold something. The outer blanks are already trimmed, so the whitespace test concerns those
  // inside the value.
  if (!base_url || base_url->size() > 2048 || orv_store::text::has_unicode_ws(*base_url)) return std::nullopt;
  if (!model || model->size() > 200) return std::nullopt;
  return AiPresetProfile{std::move(*name), std::move(*provider), std::move(*base_url), std::move(*model)};
}

// ---- reader -----------------------------------------------------------------------

AiPolicy parse_ai(const Json& section, Warnings& w) {
  // Starts with all fields unset. No member's check depends on another member, so their order
  // affects only the order of the warnings.
  AiPolicy p;
  for (const auto& [key, v] : section.items()) {
    const std::string path = "ai." + key;
    std::optional<bool>* flag = key == "enabled"             ? &p.enabled
                                : key == "requireRedaction"  ? &p.require_redaction
                                : key == "requirePreview"    ? &p.require_preview
                                : key == "allowInsecureHttp" ? &p.allow_insecure_http
                                : key == "auditFullText"     ? &p.audit_full_text
                                                             : nullptr;
    if (flag) {
      read_bool(*flag, v, path, w);
    } else if (key == "allowedProviders") {
      if (auto list = vocabulary_list(v, 32, kProviders)) {
        p.allowed_providers = std::move(*list);
      } else {
        warn(w, "be.policy.warn.mustBeProviders", path);
      }
    } else if (key == "allowedEndpoints" || key == "allowedModels") {
      // The entries are stored as they stand, without a check of the pattern; a star gets its
      // meaning later, in any_match.
      read_text_list(key == "allowedEndpoints" ? p.allowed_endpoints : p.allowed_models, v, path, w);
    } else if (key == "allowContext") {
      const std::string* level = v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
      // Unlike the list entries, this value is not trimmed, so " none" is refused.
      if (level && (*level == "none" || *level == "selection" || *level == "terminal" || *level == "files")) {
        p.allow_context = *level;
      } else {
        warn(w, "be.policy.warn.mustBeContext", path);
      }
    } else if (key == "maxContextLines") {
      // Accepts up to 1000 although info() reports at most 200; to_value() still writes the larger
      // number back.
      if (const auto n = integer_literal(v, 0, 1000)) {
        p.max_context_lines = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(w, "be.policy.warn.mustBeIntRange", path, 0, 1000);
      }
    } else if (key == "blockedEnvironments") {
      read_env_list(p.blocked_environments, v, path, w);
    } else if (key == "presetProfiles") {
      // The optional tells a refused list from a good empty one: [] is stored as a set list, while
      // a non-array, 33 elements or one bad element ends in nullopt and a single warning.
      std::optional<std::vector<AiPresetProfile>> presets;
      if (v.is_array() && v.size() <= 32) {
        presets.emplace();
        for (const Json& e : v) {
          auto one = parse_presets(e);
          if (!one) {
            // Profiles already collected go too: with three presets and a bad second one, none is
            // kept and the third is not looked at.
            presets.reset();
            break;
          }
          presets->push_back(std::move(*one));
        }
      }
      if (presets) {
        p.preset_profiles = std::move(*presets);
      } else {
        warn(w, "be.policy.warn.mustBePresets", path);
      }
    } else if (key == "redact" || key == "serverNotes" || key == "agent" || key == "mcp") {
      // The branches below walk the members by key, so they need an object; with another type the
      // section stays unset.
      if (!v.is_object()) {
        must_be(w, path, "be.policy.what.object");
      } else if (key == "redact") {
        // A bad member costs a warning but does not void the section: {"emails": true,
        // "hostnames": 1} still sets emails and leaves hostnames at its initial value.
        AiRedactForce force;
        for (const auto& [k, x] : v.items()) {
          bool* kind = k == "ipAddresses" ? &force.ip_addresses
                       : k == "hostnames" ? &force.hostnames
                       : k == "emails"    ? &force.emails
                                          : nullptr;
          if (kind && x.is_boolean()) {
            *kind = x.get<bool>();
          } else {
            warn(w, "be.policy.warn.unknownOrNotBool", "ai.redact." + k);
          }
        }
        // Stored even if no member was good, so {} counts as a present redact section.
        p.redact = force;
      } else if (key == "serverNotes") {
        for (const auto& [k, x] : v.items()) {
          // In contrast to redact, an empty object or one with only bad members leaves the field
          // unset.
          if (k == "enabled" && x.is_boolean()) {
            p.server_notes = x.get<bool>();
          } else {
            warn(w, "be.policy.warn.unknownOrNotBool", "ai.serverNotes." + k);
          }
        }
      } else if (key == "agent") {
        p.agent = parse_agent(v, w);
      } else {
        p.mcp = parse_mcp(v, w);
      }
    } else if (key != "orgProfiles") {
      // orgProfiles is passed over in silence: it fills no field here and draws no warning, while
      // other names not handled above are reported.
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

// ---- queries --------------------------------------------------------------------

bool pattern_match(std::string_view pattern, std::string_view text) { return wildcard(pattern, text, false); }

// Puts the context levels in order from narrowest to widest, so two of them can be compared as
// numbers. Text other than the first three, "files" included, ranks 3.
std::uint8_t context_rank(std::string_view level) {
  if (level == "none") return 0;
  if (level == "selection") return 1;
  if (level == "terminal") return 2;
  return 3;
}

// Names are compared exactly, without stars or folding of case, unlike endpoints and models. Unset
// and empty both admit every provider.
bool AiPolicy::provider_allowed(std::string_view kind) const {
  return !allowed_providers || allowed_providers->empty() ||
         std::find(allowed_providers->begin(), allowed_providers->end(), kind) != allowed_providers->end();
}

// A pattern has to cover the whole endpoint, and case is ignored on both sides: a* admits "ABC"
// but not "cab".
bool AiPolicy::endpoint_allowed(std::string_view endpoint) const {
  return any_match(allowed_endpoints, endpoint);
}

bool AiPolicy::model_allowed(std::string_view model) const { return any_match(allowed_models, model); }

// An unset or empty list blocks nothing. The comparison is exact, so the caller has to pass the
// name as kEnvironments spells it.
bool AiPolicy::environment_blocked(std::string_view environment) const {
  return blocked_environments && std::find(blocked_environments->begin(), blocked_environments->end(),
                                           environment) != blocked_environments->end();
}

// ---- views ------------------------------------------------------------------------

AgentPolicyInfo AgentPolicy::info() const {
  // Starts from the view's own initial values, so the defaults for switches and limits live in
  // AgentPolicyInfo and not here. The two lists fall back to empty ones instead.
  AgentPolicyInfo v;
  v.enabled = enabled.value_or(v.enabled);
  v.allow_write = allow_write.value_or(v.allow_write);
  v.allow_session_approval = allow_session_approval.value_or(v.allow_session_approval);
  v.allow_text_fallback = allow_text_fallback.value_or(v.allow_text_fallback);
  v.deny_sensitive_paths = deny_sensitive_paths.value_or(v.deny_sensitive_paths);
  v.blocked_environments = blocked_environments.value_or(List{});
  v.max_steps = max_steps.value_or(v.max_steps);
  v.max_minutes = max_minutes.value_or(v.max_minutes);
  v.max_servers = max_servers.value_or(v.max_servers);
  v.command_timeout_sec = command_timeout_sec.value_or(v.command_timeout_sec);
  v.output_limit_kb = output_limit_kb.value_or(v.output_limit_kb);
  v.usage_limit = usage_limit.value_or(v.usage_limit);
  v.extra_sensitive_paths = extra_sensitive_paths.value_or(List{});
  return v;
}

McpPolicyInfo McpPolicy::info() const {
  McpPolicyInfo v;
  v.enabled = enabled.value_or(v.enabled);
  // Assigned only when set, so the view's initial list survives an absent member; an explicit []
  // does replace it.
  if (allowed_clients) v.allowed_clients = *allowed_clients;
  v.allow_write = allow_write.value_or(v.allow_write);
  v.allow_terminal_context = allow_terminal_context.value_or(v.allow_terminal_context);
  v.allow_session_approval = allow_session_approval.value_or(v.allow_session_approval);
  v.allow_cli_tab = allow_cli_tab.value_or(v.allow_cli_tab);
  if (allowed_cli_kinds) v.allowed_cli_kinds = *allowed_cli_kinds;
  v.deny_sensitive_paths = deny_sensitive_paths.value_or(v.deny_sensitive_paths);
  v.blocked_environments = blocked_environments.value_or(List{});
  v.max_clients = max_clients.value_or(v.max_clients);
  v.max_pending_approvals = max_pending_approvals.value_or(v.max_pending_approvals);
  v.approval_wait_sec = approval_wait_sec.value_or(v.approval_wait_sec);
  v.rate_per_minute = rate_per_minute.value_or(v.rate_per_minute);
  v.command_timeout_sec = command_timeout_sec.value_or(v.command_timeout_sec);
  v.output_limit_kb = output_limit_kb.value_or(v.output_limit_kb);
  v.max_read_kb_per_connection = max_read_kb_per_connection.value_or(v.max_read_kb_per_connection);
  v.token_max_age_days = token_max_age_days.value_or(v.token_max_age_days);
  v.notify = notify.value_or(v.notify);
  v.extra_sensitive_paths = extra_sensitive_paths.value_or(List{});
  return v;
}

// In contrast to the agent and mcp views, the defaults stand here, and they are the permissive
// ones: enabled, "files" as context, insecure HTTP allowed, no forced redaction or preview.
AiPolicyInfo AiPolicy::info() const {
  AiPolicyInfo v;
  v.enabled = enabled.value_or(true);
  v.allowed_providers = allowed_providers.value_or(List{});
  v.allowed_endpoints = allowed_endpoints.value_or(List{});
  v.allowed_models = allowed_models.value_or(List{});
  v.allow_context = allow_context.value_or("files");
  // Caps the view: 1000 gives 200, 50 gives 50, 0 stays 0 and unset gives 200.
  v.max_context_lines = std::min<std::uint32_t>(max_context_lines.value_or(200), 200);
  v.require_redaction = require_redaction.value_or(false);
  v.redact = redact.value_or(AiRedactForce{});
  v.blocked_environments = blocked_environments.value_or(List{});
  v.require_preview = require_preview.value_or(false);
  v.allow_insecure_http = allow_insecure_http.value_or(true);
  v.audit_full_text = audit_full_text.value_or(false);
  v.preset_profiles = preset_profiles.value_or(std::vector<AiPresetProfile>{});
  // An absent section is treated like an empty one, so the view carries a complete agent and mcp
  // part in either case.
  v.agent = agent.value_or(AgentPolicy{}).info();
  v.mcp = mcp.value_or(McpPolicy{}).info();
  v.server_notes_enabled = server_notes.value_or(true);
  return v;
}

// Serves both the view and the document form and writes all three kinds each time. A document that
// sets just emails comes back from to_value() with three keys but the same meaning.
Json AiRedactForce::to_json() const {
  return Json{{"ipAddresses", ip_addresses}, {"hostnames", hostnames}, {"emails", emails}};
}

// The keys are those parse_presets looks up, so a written preset can be read again.
Json AiPresetProfile::to_json() const {
  return Json{{"name", name}, {"provider", provider}, {"baseUrl", base_url}, {"model", model}};
}

// Writes every key each time, with the defaults that info() filled in; AgentPolicy::to_value() is
// the form that shows what the document itself set.
Json AgentPolicyInfo::to_json() const {
  Json o = Json::object();
  o["enabled"] = enabled;
  o["allowWrite"] = allow_write;
  o["allowSessionApproval"] = allow_session_approval;
  o["allowTextFallback"] = allow_text_fallback;
  o["denySensitivePaths"] = deny_sensitive_paths;
  o["blockedEnvironments"] = Json(blocked_environments);
  o["maxSteps"] = max_steps;
  o["maxMinutes"] = max_minutes;
  o["maxServers"] = max_servers;
  o["commandTimeoutSec"] = command_timeout_sec;
  o["outputLimitKb"] = output_limit_kb;
  o["usageLimit"] = usage_limit;
  o["extraSensitivePaths"] = Json(extra_sensitive_paths);
  return o;
}

// Uses the same keys as parse_mcp and McpPolicy::to_value(), so renaming one means changing all
// three.
Json McpPolicyInfo::to_json() const {
  Json o = Json::object();
  o["enabled"] = enabled;
  o["allowedClients"] = Json(allowed_clients);
  o["allowWrite"] = allow_write;
  o["allowTerminalContext"] = allow_terminal_context;
  o["allowSessionApproval"] = allow_session_approval;
  o["allowCliTab"] = allow_cli_tab;
  o["allowedCliKinds"] = Json(allowed_cli_kinds);
  o["denySensitivePaths"] = deny_sensitive_paths;
  o["blockedEnvironments"] = Json(blocked_environments);
  o["maxClients"] = max_clients;
  o["maxPendingApprovals"] = max_pending_approvals;
  o["approvalWaitSec"] = approval_wait_sec;
  o["ratePerMinute"] = rate_per_minute;
  o["commandTimeoutSec"] = command_timeout_sec;
  o["outputLimitKb"] = output_limit_kb;
  o["maxReadKbPerConnection"] = max_read_kb_per_connection;
  o["tokenMaxAgeDays"] = token_max_age_days;
  o["notify"] = notify;
  o["extraSensitivePaths"] = Json(extra_sensitive_paths);
  return o;
}

Json AiPolicyInfo::to_json() const {
  Json o = Json::object();
  o["enabled"] = enabled;
  o["allowedProviders"] = Json(allowed_providers);
  o["allowedEndpoints"] = Json(allowed_endpoints);
  o["allowedModels"] = Json(allowed_models);
  o["allowContext"] = allow_context;
  o["maxContextLines"] = max_context_lines;
  o["requireRedaction"] = require_redaction;
  o["redact"] = redact.to_json();
  o["blockedEnvironments"] = Json(blocked_environments);
  o["requirePreview"] = require_preview;
  o["allowInsecureHttp"] = allow_insecure_http;
  o["auditFullText"] = audit_full_text;
  // Starting from an array makes the key hold [] and not null when there are no presets.
  Json presets = Json::array();
  for (const auto& p : preset_profiles) presets.push_back(p.to_json());
  o["presetProfiles"] = std::move(presets);
  o["agent"] = agent.to_json();
  o["mcp"] = mcp.to_json();
  // Flat here, whereas the document nests it as serverNotes.enabled; parse_ai would report this
  // key as unknown.
  o["serverNotesEnabled"] = server_notes_enabled;
  return o;
}

// ---- document form ----------------------------------------------------------------

Json AgentPolicy::to_value() const {
  // Builds the sparse form, in which only set members appear. It starts from an empty object
  // because a default Json is null, and a policy with nothing set has to give {}.
  Json o = Json::object();
  put(o, "enabled", enabled);
  put(o, "allowWrite", allow_write);
  put(o, "allowSessionApproval", allow_session_approval);
  put(o, "allowTextFallback", allow_text_fallback);
  put(o, "denySensitivePaths", deny_sensitive_paths);
  put(o, "maxSteps", max_steps);
  put(o, "maxMinutes", max_minutes);
  put(o, "maxServers", max_servers);
  put(o, "commandTimeoutSec", command_timeout_sec);
  put(o, "outputLimitKb", output_limit_kb);
  put(o, "usageLimit", usage_limit);
  put(o, "blockedEnvironments", blocked_environments);
  put(o, "extraSensitivePaths", extra_sensitive_paths);
  return o;
}

// A member left out of this list would still be read and shown by info(), but lost when the policy
// is written out.
Json McpPolicy::to_value() const {
  Json o = Json::object();
  put(o, "enabled", enabled);
  put(o, "allowWrite", allow_write);
  put(o, "allowTerminalContext", allow_terminal_context);
  put(o, "allowSessionApproval", allow_session_approval);
  put(o, "allowCliTab", allow_cli_tab);
  put(o, "denySensitivePaths", deny_sensitive_paths);
  put(o, "notify", notify);
  put(o, "maxClients", max_clients);
  put(o, "maxPendingApprovals", max_pending_approvals);
  put(o, "approvalWaitSec", approval_wait_sec);
  put(o, "ratePerMinute", rate_per_minute);
  put(o, "commandTimeoutSec", command_timeout_sec);
  put(o, "outputLimitKb", output_limit_kb);
  put(o, "maxReadKbPerConnection", max_read_kb_per_connection);
  put(o, "tokenMaxAgeDays", token_max_age_days);
  put(o, "allowedClients", allowed_clients);
  put(o, "allowedCliKinds", allowed_cli_kinds);
  put(o, "blockedEnvironments", blocked_environments);
  put(o, "extraSensitivePaths", extra_sensitive_paths);
  return o;
}

Json AiPolicy::to_value() const {
  Json o = Json::object();
  // The reader flattens serverNotes to one optional; this puts the object back around it in the
  // shape parse_ai expects.
  if (server_notes) o["serverNotes"] = Json{{"enabled", *server_notes}};
  put(o, "enabled", enabled);
  put(o, "requireRedaction", require_redaction);
  put(o, "requirePreview", require_preview);
  put(o, "allowInsecureHttp", allow_insecure_http);
  put(o, "auditFullText", audit_full_text);
  put(o, "allowedProviders", allowed_providers);
  put(o, "allowedEndpoints", allowed_endpoints);
  put(o, "allowedModels", allowed_models);
  put(o, "blockedEnvironments", blocked_environments);
  if (allow_context) o["allowContext"] = *allow_context;
  put(o, "maxContextLines", max_context_lines);
  if (redact) o["redact"] = redact->to_json();
  if (preset_profiles) {
    Json presets = Json::array();
    for (const auto& p : *preset_profiles) presets.push_back(p.to_json());
    o["presetProfiles"] = std::move(presets);
  }
  // A section that is present with nothing set is written as {}, so it is still present after
  // another read.
  if (agent) o["agent"] = agent->to_value();
  if (mcp) o["mcp"] = mcp->to_value();
  return o;
}

// ---- strict form ---------------------------------------------------------------------

AiPolicy strict_ai(std::optional<AiPolicy> base) {
  // Works on top of the given policy: allow lists, block lists, limits and presets are carried
  // over, and without a base they stay unset.
  AiPolicy out = base ? std::move(*base) : AiPolicy{};
  out.enabled = false;
  out.require_redaction = true;
  out.allow_insecure_http = false;
  // Comparing the optional with true gives false for unset as well, so a base true is kept and the
  // other cases become an explicit false.
  out.require_preview = out.require_preview == true;
  // "none" stays, as the narrower level; "selection", "terminal", "files" and unset, which info()
  // would show as "files", all end as "selection".
  out.allow_context = out.allow_context == "none" ? "none" : "selection";

  // Copying the base section keeps its step, time and size limits and its path list; only the four
  // switches below are overwritten.
  AgentPolicy agent = out.agent.value_or(AgentPolicy{});
  agent.enabled = false;
  agent.allow_write = false;
  agent.allow_session_approval = false;
  agent.deny_sensitive_paths = true;
  out.agent = std::move(agent);

  // The same approach for mcp: notify, the client lists and the limits come through as the base
  // had them.
  McpPolicy mcp = out.mcp.value_or(McpPolicy{});
  mcp.enabled = false;
  mcp.allow_write = false;
  mcp.allow_terminal_context = false;
  mcp.allow_session_approval = false;
  mcp.allow_cli_tab = false;
  mcp.deny_sensitive_paths = true;
  out.mcp = std::move(mcp);
  return out;
}

}  // namespace orv_policy::ai
