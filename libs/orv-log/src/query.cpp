/*
 * Answers questions about stored log events by passing a callback to scan::newest_first for a
 * directory and a from/to range. query_logs keeps the events that pass matches, up to a limit,
 * while facets counts by level, event name and server, and event_names gathers distinct names.
 * recording_conn_ids builds on query_logs to map recording files to connection ids. No results are
 * kept between calls, so each call scans again.
 */
#include "orv_log/query.hpp"

#include <algorithm>
#include <unordered_map>

#include "orv_log/dayfile.hpp"
#include "levels.hpp"
#include "lines.hpp"
#include "scan.hpp"

namespace orv_log::query {
namespace {

using orv_core::Json;

// A missing key, a value that isn't a string and an `obj` that isn't an object all read as empty
// text, so callers can't tell them from an empty member.
std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// An event must pass every filter that is set; an empty list or unset option filters nothing. The
// text is sought in the raw line, so it can hit keys as well as values.
bool matches(const Json& event, std::string_view line, const types::LogQuery& q) {
  if (!scan::contains_ci(line, q.text)) return false;
  if (!q.events.empty()) {
    std::string name = text_member(event, "event");
    if (std::find(q.events.begin(), q.events.end(), name) == q.events.end()) return false;
  }
  if (q.min_level) {
    // With a minimum set, an event whose level is missing or not known to levels::parse is
    // dropped.
    auto level = levels::parse(text_member(event, "level"));
    if (!level || *level < *q.min_level) return false;
  }
  if (!q.server_ids.empty()) {
    auto it = event.find("server");
    if (it == event.end()) return false;
    std::string id = text_member(*it, "id");
    if (std::find(q.server_ids.begin(), q.server_ids.end(), id) == q.server_ids.end()) return false;
  }
  if (q.conn_id && text_member(event, "connId") != *q.conn_id) return false;
  return true;
}

types::LogQueryResult query_logs(const std::filesystem::path& dir, const types::LogQuery& q) {
  types::LogQueryResult out;
  scan::newest_first(dir, q.from, q.to, [&](const Json& event, std::string_view line) {
    if (!matches(event, line, q)) return true;
    // Tested only after a match, so `more` means a further match exists: with a limit of 2, the
    // third match sets it and isn't stored.
    if (out.events.size() >= q.limit) {
      out.more = true;
      return false;
    }
    out.events.push_back(event);
    return true;
  }, q.text);
  return out;
}

// Only `from` and `to` of `q` are used here; its other filters don't narrow the counts.
types::LogFacets facets(const std::filesystem::path& dir, const types::LogQuery& q) {
  types::LogFacets out;
  std::unordered_map<std::string, std::size_t> events;
  std::map<std::string, types::ServerCount> servers;
  scan::newest_first(dir, q.from, q.to, [&](const Json& event, std::string_view) {
    out.total += 1;
    if (auto level = levels::parse(text_member(event, "level"))) out.levels[static_cast<std::size_t>(*level)] += 1;
    events[text_member(event, "event")] += 1;
    if (auto it = event.find("server"); it != event.end() && it->is_object()) {
      std::string id = text_member(*it, "id");
      auto& s = servers[id];
      // A zero count marks an entry just created, so name and host come from the first event
      // scanned for that id.
      if (s.count == 0) {
        s.id = id;
        s.name = text_member(*it, "name");
        s.host = text_member(*it, "host");
      }
      s.count += 1;
    }
    return true;
  });
  for (auto& [name, count] : events) out.events.push_back({name, count});
  std::sort(out.events.begin(), out.events.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  for (auto& [id, s] : servers) out.servers.push_back(std::move(s));
  std::sort(out.servers.begin(), out.servers.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  return out;
}

std::vector<std::string> event_names(const std::filesystem::path& dir, const types::LogQuery& q) {
  std::vector<std::string> names;
  std::unordered_map<std::string, bool> seen;
  scan::newest_first(dir, q.from, q.to, [&](const Json& event, std::string_view) {
    std::string name = text_member(event, "event");
    // emplace copies the name into `seen` before push_back moves it away.
    if (!name.empty() && seen.emplace(name, true).second) names.push_back(std::move(name));
    return true;
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> recording_conn_ids(const std::filesystem::path& dir, std::string_view first,
                                                      std::string_view last) {
  types::LogQuery q;
  q.events = {"session.record.start"};
  q.from = std::string(first);
  q.to = std::string(last);
  q.limit = types::LogQuery::kMaxLimit;
  std::map<std::string, std::string> out;
  for (const auto& e : query_logs(dir, q).events) {
    auto d = e.find("detail");
    if (d == e.end()) continue;
    std::string file = text_member(*d, "file");
    std::string conn = text_member(e, "connId");
    // emplace leaves an existing entry alone, so for a repeated file the event query_logs lists
    // first wins.
    if (!file.empty() && !conn.empty()) out.emplace(std::move(file), std::move(conn));
  }
  return out;
}

}  // namespace orv_log::query
