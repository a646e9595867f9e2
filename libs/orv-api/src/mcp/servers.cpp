// The servers an MCP client sees: the open terminal sessions its scope and
// the policy let through, under the connection's aliases.
#include <algorithm>
#include <charconv>

#include "orv_ai/redact.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_policy/manager.hpp"

namespace orv_api::mcp {
namespace {

std::string text_or(const Json& obj, const char* key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Anything but the four known words becomes "unset", which the scope check ranks as high as prod.
std::string grade_of(const Json& entry) {
  const std::string env = text_or(entry, "environment", "");
  return env == "dev" || env == "stage" || env == "prod" || env == "test" ? env : "unset";
}

// Sort key for a row: "s12" gives 12, and text that is not a plain number gives 0.
std::uint32_t alias_number(std::string_view alias) {
  while (alias.starts_with('s')) alias.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(alias.data(), alias.data() + alias.size(), n);
  return ec == std::errc() && end == alias.data() + alias.size() ? n : 0;
}

}  // namespace

// Builds one entry per open session without filtering; servers_for applies the verdicts. With no
// SSH service the list is empty.
std::vector<scope::ServerInfo> McpService::all_servers() {
  if (!ssh_) return {};
  const orv_policy::ai::AiPolicy rules = core_->policy ? core_->policy->ai_rules() : orv_policy::ai::AiPolicy{};
  std::set<std::string> paused;
  {
    // The paused set is copied so that the state lock is not held while the sessions are queried
    // below.
    auto held = lock();
    paused = state_.paused;
  }
  std::vector<scope::ServerInfo> out;
  for (const auto& [session_id, server_id] : ssh_->open_sessions()) {
    auto shared = ssh_->shared(session_id);
    // A session listed a moment ago may have no shared data by now; it is left out.
    if (!shared) continue;
    const Json& entry = shared->entry;
    scope::ServerInfo info;
    info.session_id = session_id;
    info.grade = grade_of(entry);
    // A Windows host, or one that refused exec, counts as not connected even while its link is up,
    // and server_allowed then answers ServerDisabled.
    info.connected = shared->conn && !shared->conn->is_closed() && !shared->conn->is_windows_host() &&
                     !shared->conn->exec_refused();
    info.blocked = ai::AiService::server_block(entry, rules).has_value();
    info.paused = paused.contains(session_id);
    info.name = text_or(entry, "name", "");
    if (auto it = entry.find("lastOs"); it != entry.end()) info.os = text_or(*it, "name", "unknown");
    if (auto it = entry.find("id"); it != entry.end() && it->is_string()) info.server_id = it->get<std::string>();
    out.push_back(std::move(info));
  }
  return out;
}

// The scope is parsed from the registry's client on every call, so nothing here has to be
// refreshed when it changes. An unknown client gets an empty list.
Json McpService::servers_for(const orv_mcp::backend::SessionCtx& session) {
  Json answer = Json::object();
  answer["servers"] = Json::array();
  const auto client = registry_->get(session.client_id);
  if (!client) return answer;
  return servers_for(session, scope::Scope::from_json(client->scope), policy_info());
}

Json McpService::servers_for(const orv_mcp::backend::SessionCtx& session, const scope::Scope& s, const Json& policy) {
  Json answer = Json::object();
  answer["servers"] = Json::array();
  const std::vector<std::string> blocked_grades = scope::strings_at(policy, "blockedEnvironments");
  const bool notes_allowed = !core_->policy || core_->policy->ai_rules().server_notes != false;

  std::vector<scope::ServerInfo> visible;
  for (auto& info : all_servers()) {
    const auto verdict = scope::server_allowed(s, blocked_grades, info);
    // Paused and disabled servers stay visible. Sessions with the two dropped verdicts never reach
    // assign, so they use up no alias number.
    if (verdict != scope::Verdict::OutOfScope && verdict != scope::Verdict::ServerBlocked) {
      visible.push_back(std::move(info));
    }
  }

  // Taken after all_servers, which locks the state itself. The connection may have ended in the
  // meantime, and then the answer stays empty.
  auto held = lock();
  auto conn = state_.conns.find(session.connection_id);
  if (conn == state_.conns.end()) return answer;
  conn->second.aliases.assign(visible);
  std::vector<std::pair<std::uint32_t, Json>> rows;
  for (const auto& info : visible) {
    const auto alias = conn->second.aliases.alias_of(info.session_id);
    if (!alias) continue;
    Json row = Json::object();
    row["alias"] = *alias;
    row["os"] = info.os;
    row["shell"] = "sh";
    row["grade"] = info.grade;
    row["connected"] = info.connected;
    // The real name is sent only for servers listed in show_name_for; for others the client sees
    // the alias alone.
    if (info.server_id && std::find(s.show_name_for.begin(), s.show_name_for.end(), *info.server_id) !=
                              s.show_name_for.end()) {
      row["name"] = info.name;
    }
    if (notes_allowed && info.server_id) {
      if (auto notes = masked_ai_notes(*info.server_id, conn->second.lang)) row["notes"] = std::move(*notes);
    }
    rows.emplace_back(alias_number(*alias), std::move(row));
  }
  // Sorted by number because the alias text would put "s10" before "s2".
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [n, row] : rows) answer["servers"].push_back(std::move(row));
  return answer;
}

// Returns the notes with secrets masked, or nothing when the server has none. The language code
// comes from the connection and is passed on to the redactor.
std::optional<std::string> McpService::masked_ai_notes(std::string_view server_id, std::string_view lang) const {
  std::optional<std::string> notes;
  {
    // The store lock ends with this block, so it is not held while vault secrets are collected and
    // the text is masked.
    auto store = core_->servers.lock();
    notes = store->effective_ai_notes(server_id);
  }
  if (!notes) return std::nullopt;
  orv_ai::redact::Options options;
  options.lang = orv_ai::Lang::from_code(lang);
  // A locked vault still masks the usual secret shapes; only its exact values are missing.
  (void)ai::AiService::collect_vault_secrets(*core_, {std::string(server_id)}, options.secrets);
  return orv_ai::redact::redact(*notes, options).text;
}

}  // namespace orv_api::mcp
