/*
 * Decides which open sessions a client may reach and gives them short names. A client's stored
 * JSON becomes a Scope, server_allowed weighs one ServerInfo against it and the blocked
 * environments, and word turns the verdict into a reason string. Aliases keeps a growing list of
 * session ids whose positions are the alias numbers, so assign must have taken a session in before
 * alias_of or session_of can resolve it.
 */
#include "orv_api/mcp/scope.hpp"

#include <algorithm>
#include <charconv>

namespace orv_api::mcp::scope {
namespace {

bool flag(const Json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Wrongly typed fields do not fail the parse; a value that is not an object gives a default Scope.
// When a tools object omits a flag, read falls back to true, while run and screen must be granted
// explicitly.
Scope Scope::from_json(const Json& value) {
  Scope s;
  if (!value.is_object()) return s;
  if (auto it = value.find("servers"); it != value.end()) s.open_tabs = *it == "openTabs";
  s.server_ids = strings_at(value, "serverIds");
  s.show_name_for = strings_at(value, "showNameFor");
  if (auto it = value.find("maxGrade"); it != value.end() && it->is_string()) s.max_grade = it->get<std::string>();
  if (auto it = value.find("tools"); it != value.end() && it->is_object()) {
    s.read = flag(*it, "read", true);
    s.run = flag(*it, "run", false);
    s.screen = flag(*it, "screen", false);
  }
  s.allow_skip = flag(value, "allowSkip", false);
  return s;
}

std::string_view word(Verdict v) {
  switch (v) {
    case Verdict::Allowed: return "";
    case Verdict::OutOfScope: return "outOfScope";
    case Verdict::ServerBlocked: return "serverBlocked";
    case Verdict::ServerDisabled: return "serverDisabled";
    case Verdict::ServerPaused: return "serverPaused";
  }
  return "outOfScope";
}

std::vector<std::string> strings_at(const Json& obj, const char* key) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Any other word, "unset" included, ranks with prod at 3, so an unlabelled server fails a "stage"
// limit (3 > 2).
int grade_rank(std::string_view grade) {
  if (grade == "test") return 0;
  if (grade == "dev") return 1;
  if (grade == "stage") return 2;
  return 3;
}

// The first failing check decides, so their order shapes the answer: a session both closed and
// paused yields ServerDisabled.
Verdict server_allowed(const Scope& scope, std::span<const std::string> blocked_environments,
                       const ServerInfo& server) {
  // A session without a server id cannot be listed, so it passes only under open_tabs.
  if (!scope.open_tabs && (!server.server_id || !contains(scope.server_ids, *server.server_id))) {
    return Verdict::OutOfScope;
  }
  if (!server.connected) return Verdict::ServerDisabled;
  if (server.blocked) return Verdict::ServerBlocked;
  if (grade_rank(server.grade) > grade_rank(scope.max_grade)) return Verdict::OutOfScope;
  auto blocked = [&](std::string_view g) {
    return std::find(blocked_environments.begin(), blocked_environments.end(), g) != blocked_environments.end();
  };
  // Blocking "prod" also shuts out servers with no known grade.
  if (blocked(server.grade) || (server.grade == "unset" && blocked("prod"))) return Verdict::OutOfScope;
  if (server.paused) return Verdict::ServerPaused;
  return Verdict::Allowed;
}

// Existing entries never move, so an alias handed out earlier keeps its session. Newcomers are
// sorted by server id, then session id, which makes their numbering independent of input order;
// after s1 and s2 the next is s3.
void Aliases::assign(std::span<const ServerInfo> servers) {
  std::vector<const ServerInfo*> fresh;
  for (const ServerInfo& s : servers) {
    const bool listed = std::find(sessions_.begin(), sessions_.end(), s.session_id) != sessions_.end();
    const bool seen = std::any_of(fresh.begin(), fresh.end(), [&](const ServerInfo* f) { return f->session_id == s.session_id; });
    if (!listed && !seen) fresh.push_back(&s);
  }
  std::sort(fresh.begin(), fresh.end(), [](const ServerInfo* a, const ServerInfo* b) {
    const std::string_view ida = a->server_id ? std::string_view(*a->server_id) : std::string_view();
    const std::string_view idb = b->server_id ? std::string_view(*b->server_id) : std::string_view();
    if (ida != idb) return ida < idb;
    return a->session_id < b->session_id;
  });
  for (const ServerInfo* s : fresh) sessions_.push_back(s->session_id);
}

std::optional<std::string> Aliases::alias_of(std::string_view session_id) const {
  auto it = std::find(sessions_.begin(), sessions_.end(), session_id);
  if (it == sessions_.end()) return std::nullopt;
  return "s" + std::to_string(it - sessions_.begin() + 1);
}

std::optional<std::string> Aliases::session_of(std::string_view alias) const {
  if (alias.size() < 2 || alias[0] != 's') return std::nullopt;
  // The number may carry one "+" sign and leading zeros.
  const std::size_t start = alias[1] == '+' ? 2 : 1;
  if (start >= alias.size()) return std::nullopt;
  std::uint64_t n = 0;
  const char* first = alias.data() + start;
  const char* last = alias.data() + alias.size();
  // from_chars accepts no "+", hence the skip above. The rest must be all digits and within
  // 1..size: "s+03" means entry 3, while "s0" and "s2x" give nothing.
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last || n == 0 || n > sessions_.size()) return std::nullopt;
  return sessions_[n - 1];
}

}  // namespace orv_api::mcp::scope
