/*
 * Rebuilds the stored AI section from untrusted-shape JSON, one helper per known member. Profiles
 * are cleaned first, because the default profile id is checked against the cleaned list. Some
 * members always appear with defaults, while "agent", "agentProbe" and "mcp" appear only when
 * stored as objects. Top-level members that are not known are copied through unchanged at the end.
 * The MCP scope cleaner can also be called by itself.
 */
#include "orv_store/ai_settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "ai_text.hpp"
#include "orv_store/ai_profile.hpp"
#include "record.hpp"
#include "settings_read.hpp"

namespace orv_store::ai {
namespace {

using settings::read::bool_or;
using settings::read::field;
using settings::read::object_or_empty;
using settings::read::opt_bool;

// Must name each member that sanitize_ai handles itself. A handled key missing here would be
// copied raw over its cleaned value by the closing loop.
constexpr std::array<std::string_view, 10> kSectionKeys{
    "enabled",          "defaultProfileId", "profiles", "context",    "redact",
    "confirmEverySend", "notices",          "agent",    "agentProbe", "mcp"};

// These caps count entries kept, so rejected entries do not use them up.
constexpr std::size_t kMaxProfiles = 32;
constexpr std::size_t kMaxProbes = 32;
constexpr std::size_t kMaxNoticeProfiles = 64;
constexpr std::size_t kMaxScopeItems = 512;

// Absent stays absent, so "never set" remains distinct from a stored false.
void put_bool(Json& out, const Json& in, std::string_view key) {
  if (auto b = opt_bool(in, key)) out[std::string(key)] = *b;
}

// Keeps the stored order; of several profiles with one id, the first usable one wins.
Json profiles_of(const Json* stored) {
  Json out = Json::array();
  if (!stored || !stored->is_array()) return out;
  for (const auto& item : *stored) {
    if (out.size() >= kMaxProfiles) break;
    auto p = sanitize_profile(item);
    if (!p) continue;
    // Refers into *p, so it must not be used once *p has been moved into the list.
    const auto& id = (*p)["id"].get_ref<const std::string&>();
    const bool repeated = std::ranges::any_of(
        out, [&](const Json& kept) { return kept["id"].get_ref<const std::string&>() == id; });
    if (!repeated) out.push_back(std::move(*p));
  }
  return out;
}

// Gives JSON null when the id matches nothing. A policy id is accepted without a match, since
// sanitize_profile keeps such ids out of this list.
Json default_profile_id(const Json* stored, const Json& profiles) {
  if (!stored || !stored->is_string()) return nullptr;
  const auto& id = stored->get_ref<const std::string&>();
  if (is_policy_profile_id(id)) return id;
  for (const auto& p : profiles) {
    if (p["id"].get_ref<const std::string&>() == id) return id;
  }
  return nullptr;
}

Json context_of(const Json* stored) {
  const Json& in = object_or_empty(stored);
  Json out = Json::object();
  // Out of range means the default, not the nearest bound: 500 becomes 40, not 200.
  out["terminalLines"] =
      ai_text::whole_in(field(in, "terminalLines"), 10, 200).value_or(Json(std::uint64_t{40}));
  out["serverInfo"] = bool_or(in, "serverInfo", true);
  return out;
}

Json redact_of(const Json* stored) {
  const Json& in = object_or_empty(stored);
  Json out = Json::object();
  for (std::string_view key : {"ipAddresses", "hostnames", "emails"}) {
    out[std::string(key)] = bool_or(in, key, false);
  }
  return out;
}

// The profile entries are checked only for being texts of 1 to 40 bytes; they are not compared
// with the stored profiles, and repeats stay.
Json notices_of(const Json* stored) {
  const Json& in = object_or_empty(stored);
  Json seen = Json::array();
  if (const Json* list = field(in, "profiles"); list && list->is_array()) {
    for (const auto& item : *list) {
      if (seen.size() >= kMaxNoticeProfiles) break;
      if (!item.is_string()) continue;
      const auto n = item.get_ref<const std::string&>().size();
      if (n >= 1 && n <= 40) seen.push_back(item);
    }
  }
  Json out = Json::object();
  out["profiles"] = std::move(seen);
  out["fullText"] = bool_or(in, "fullText", false);
  for (std::string_view key : {"agent", "mcp"}) {
    if (auto v = ai_text::whole_in(field(in, key), 0, 1000)) out[std::string(key)] = *v;
  }
  return out;
}

// Whole numbers not below `lo`; the top end is clamped to `hi`.
void put_limit(Json& out, const Json& in, std::string_view key, double lo, double hi) {
  // For maxSteps with bounds 1 and 50, a stored 80 becomes 50, while 0 leaves the key out instead
  // of being raised to 1.
  const auto w = record::whole(field(in, key));
  if (!w || *w < lo) return;
  out[std::string(key)] = record::whole_number_json(std::min(*w, hi));
}

Json agent_of(const Json& in) {
  Json out = Json::object();
  for (std::string_view key : {"enabled", "allowWrite", "sessionApproval"}) put_bool(out, in, key);
  put_limit(out, in, "maxSteps", 1, 50);
  put_limit(out, in, "maxMinutes", 1, 120);
  put_limit(out, in, "maxServers", 1, 10);
  put_limit(out, in, "commandTimeoutSec", 5, 600);
  put_limit(out, in, "outputLimitKb", 1, 64);
  put_limit(out, in, "usageLimit", 20000, 2000000);
  // Three outcomes: a stored null stays null, a usable text is kept trimmed, and anything else
  // leaves the key out.
  if (const Json* key = field(in, "emergencyKey")) {
    if (key->is_null()) {
      out["emergencyKey"] = nullptr;
    } else if (auto s = clean_str(key, 64)) {
      out["emergencyKey"] = std::move(*s);
    }
  }
  return out;
}

// Maps profile ids to probe results. An entry needs a well-formed id of either kind and a known
// result; whether such a profile exists is not checked here.
Json agent_probe_of(const Json& in) {
  Json out = Json::object();
  for (auto it = in.begin(); it != in.end() && out.size() < kMaxProbes; ++it) {
    const std::string& id = it.key();
    if (!is_valid_profile_id(id) && !is_policy_profile_id(id)) continue;
    auto result = settings::read::word(it.value(), "result", {"off", "text", "native"});
    if (!result) continue;
    Json entry = Json::object();
    entry["result"] = std::move(*result);
    entry["model"] = clean_str(field(it.value(), "model"), 200).value_or("");
    entry["baseUrl"] = clean_base_url(field(it.value(), "baseUrl"));
    // A missing or negative time becomes 0, and a fraction is cut off.
    entry["at"] = ai_text::integer_part(field(it.value(), "at")).value_or(Json(std::uint64_t{0}));
    out[id] = std::move(entry);
  }
  return out;
}

// Unusable texts are skipped one by one instead of voiding the list; repeats are kept.
Json scope_list(const Json* stored) {
  Json out = Json::array();
  if (!stored || !stored->is_array()) return out;
  for (const auto& item : *stored) {
    if (out.size() >= kMaxScopeItems) break;
    if (auto s = clean_str(&item, 80)) out.push_back(std::move(*s));
  }
  return out;
}

Json mcp_of(const Json& in) {
  Json out = Json::object();
  for (std::string_view key : {"enabled", "notify", "tabBandCollapsed"}) put_bool(out, in, key);
  // Checked here because sanitize_mcp_scope would turn a missing scope into a full default one.
  if (const Json* scope = field(in, "tabScope"); scope && scope->is_object()) {
    out["tabScope"] = sanitize_mcp_scope(scope);
  }
  // An object with no usable path still yields an empty "cliPaths"; tools other than these three
  // are dropped.
  if (const Json* paths = field(in, "cliPaths"); paths && paths->is_object()) {
    Json clean = Json::object();
    for (std::string_view tool : {"claude-code", "codex", "gemini"}) {
      if (auto p = clean_str(field(*paths, tool), 4096)) clean[std::string(tool)] = std::move(*p);
    }
    out["cliPaths"] = std::move(clean);
  }
  return out;
}

}  // namespace

// Returns a complete scope for any input, null included. The defaults are narrow: picked servers
// with empty lists, grade "stage", and reading as the one enabled tool.
Json sanitize_mcp_scope(const Json* value) {
  const Json& in = object_or_empty(value);
  Json out = Json::object();
  out["servers"] = settings::read::word_or(in, "servers", {"openTabs", "picked"}, "picked");
  out["serverIds"] = scope_list(field(in, "serverIds"));
  out["showNameFor"] = scope_list(field(in, "showNameFor"));
  out["maxGrade"] = settings::read::word_or(in, "maxGrade", {"dev", "stage", "test"}, "stage");
  const Json& tools = object_or_empty(field(in, "tools"));
  Json t = Json::object();
  t["read"] = bool_or(tools, "read", true);
  t["run"] = bool_or(tools, "run", false);
  t["screen"] = bool_or(tools, "screen", false);
  out["tools"] = std::move(t);
  out["allowSkip"] = bool_or(in, "allowSkip", false);
  return out;
}

// A value that is not an object gives nothing, whereas an empty object gives a section filled with
// defaults.
std::optional<Json> sanitize_ai(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  put_bool(out, in, "enabled");
  Json profiles = profiles_of(field(in, "profiles"));
  // Must come before the list is moved into the result, or there would be no profiles left to
  // match.
  out["defaultProfileId"] = default_profile_id(field(in, "defaultProfileId"), profiles);
  out["profiles"] = std::move(profiles);
  out["context"] = context_of(field(in, "context"));
  out["redact"] = redact_of(field(in, "redact"));
  out["confirmEverySend"] = bool_or(in, "confirmEverySend", false);
  out["notices"] = notices_of(field(in, "notices"));
  if (const Json* agent = field(in, "agent"); agent && agent->is_object()) {
    out["agent"] = agent_of(*agent);
  }
  if (const Json* probe = field(in, "agentProbe"); probe && probe->is_object()) {
    out["agentProbe"] = agent_probe_of(*probe);
  }
  if (const Json* mcp = field(in, "mcp"); mcp && mcp->is_object()) out["mcp"] = mcp_of(*mcp);
  // Carries unknown members over as they are, so rewriting the section does not lose them.
  for (auto it = in.begin(); it != in.end(); ++it) {
    if (std::ranges::find(kSectionKeys, std::string_view(it.key())) == kSectionKeys.end()) {
      out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace orv_store::ai
