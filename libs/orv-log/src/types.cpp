/*
 * Turns the log's result types into JSON and reads a query out of JSON. The query reader passes
 * over members that are missing or of the wrong type, so a malformed query keeps its defaults
 * there and raises no error. The result writers build on each other: a chain result nests its
 * days, and a day nests its gaps, its repairs and its first broken line. Absent optional values
 * are written as null, so a reader finds the same keys each time.
 */
#include "orv_log/types.hpp"

#include <algorithm>

#include "orv_log/dayfile.hpp"
#include "levels.hpp"

namespace orv_log::types {
namespace {

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Takes a single string or an array; elements that are not strings are dropped without failing the
// rest.
void add_texts(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const auto& v : value) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  }
}

}  // namespace

Json to_json(const LogKeyInfo& info) {
  Json j = Json::object();
  j["exists"] = info.id.has_value();
  j["id"] = text_or_null(info.id);
  j["created"] = text_or_null(info.created);
  j["pending"] = text_or_null(info.pending);
  j["retired"] = info.retired;
  j["available"] = info.available;
  return j;
}

LogQuery LogQuery::from_json(const Json& value) {
  LogQuery q;
  if (!value.is_object()) return q;
  if (auto it = value.find("text"); it != value.end() && it->is_string()) q.text = it->get<std::string>();
  if (auto it = value.find("events"); it != value.end()) add_texts(*it, q.events);
  // The singular form adds to the list instead of replacing it: events ["a"] with event "b" asks
  // for both.
  if (auto it = value.find("event"); it != value.end() && it->is_string()) add_texts(*it, q.events);
  if (auto it = value.find("level"); it != value.end() && it->is_string()) {
    q.min_level = levels::parse(it->get<std::string>());
  }
  if (auto it = value.find("serverIds"); it != value.end()) add_texts(*it, q.server_ids);
  if (auto it = value.find("serverId"); it != value.end() && it->is_string()) add_texts(*it, q.server_ids);
  // An empty id counts as no filter; kept, it would ask for events whose id is empty.
  if (auto it = value.find("connId"); it != value.end() && it->is_string() && !it->get<std::string>().empty()) {
    q.conn_id = it->get<std::string>();
  }
  // The slots are pointers, so the loop writes into the query itself. A text that is not a real
  // day is dropped, which leaves that end of the range open.
  for (auto [key, slot] : {std::pair{"from", &q.from}, std::pair{"to", &q.to}}) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string() && dayfile::is_day(it->get<std::string>())) {
      *slot = it->get<std::string>();
    }
  }
  if (auto it = value.find("limit"); it != value.end() && it->is_number()) {
    double n = it->get<double>();
    // The bound is checked on the double, since casting one too large for size_t is undefined. 2.9
    // becomes 2, while 0.5 and negative numbers leave the default limit.
    if (n >= 1) q.limit = n >= static_cast<double>(kMaxLimit) ? kMaxLimit : static_cast<std::size_t>(n);
  }
  return q;
}

Json to_json(const LogQueryResult& result) {
  Json j = Json::object();
  Json events = Json::array();
  for (const auto& e : result.events) events.push_back(e);
  j["events"] = std::move(events);
  // Counts the events in this answer, not all that the log holds for the query.
  j["count"] = result.events.size();
  j["more"] = result.more;
  return j;
}

Json to_json(const BrokenLine& line) {
  Json j = Json::object();
  j["file"] = line.file;
  j["day"] = line.day;
  j["line"] = line.line;
  j["reason"] = line.reason;
  j["message"] = line.message;
  return j;
}

Json to_json(const Gap& gap) {
  Json j = Json::object();
  j["line"] = gap.line;
  j["count"] = gap.count;
  j["from"] = gap.from ? Json(*gap.from) : Json(nullptr);
  j["to"] = gap.to ? Json(*gap.to) : Json(nullptr);
  return j;
}

Json to_json(const Repair& repair) { return Json{{"line", repair.line}, {"bytes", repair.bytes}}; }

Json to_json(const DayVerify& day) {
  Json j = Json::object();
  j["day"] = day.day;
  j["file"] = day.file;
  j["lines"] = day.lines;
  j["broken"] = day.broken;
  j["unchained"] = day.unchained;
  j["sealed"] = day.sealed;
  j["modes"] = day.modes;
  j["firstBroken"] = day.first_broken ? to_json(*day.first_broken) : Json(nullptr);
  Json gaps = Json::array();
  for (const auto& g : day.gaps) gaps.push_back(to_json(g));
  j["gaps"] = std::move(gaps);
  Json repairs = Json::array();
  for (const auto& r : day.repairs) repairs.push_back(to_json(r));
  j["repairs"] = std::move(repairs);
  return j;
}

Json to_json(const ChainVerifyResult& result) {
  Json j = Json::object();
  j["ok"] = result.ok;
  j["lines"] = result.lines;
  j["broken"] = result.broken;
  j["unchained"] = result.unchained;
  j["lost"] = result.lost;
  j["repaired"] = result.repaired;
  j["firstBroken"] = result.first_broken ? to_json(*result.first_broken) : Json(nullptr);
  Json days = Json::array();
  for (const auto& d : result.days) days.push_back(to_json(d));
  j["days"] = std::move(days);
  return j;
}

Json to_json(const LogFacets& facets) {
  Json j = Json::object();
  j["total"] = facets.total;
  Json lv = Json::object();
  for (std::size_t i = 0; i < facets.levels.size(); ++i) {
    // The index is the level's numeric value, so the counts must stand in the order of the enum.
    lv[std::string(orv_core::audit::as_str(static_cast<orv_core::audit::Level>(i)))] = facets.levels[i];
  }
  j["levels"] = std::move(lv);
  Json events = Json::array();
  for (const auto& e : facets.events) events.push_back(Json{{"name", e.name}, {"count", e.count}});
  j["events"] = std::move(events);
  Json servers = Json::array();
  for (const auto& s : facets.servers) {
    servers.push_back(Json{{"id", s.id}, {"name", s.name}, {"host", s.host}, {"count", s.count}});
  }
  j["servers"] = std::move(servers);
  return j;
}

}  // namespace orv_log::types
