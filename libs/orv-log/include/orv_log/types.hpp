// The values the audit-log operations return to the API, each written to JSON
// in its own form by `to_json`, and the query the front end sends.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"

namespace orv_log::types {

using orv_core::Json;

// The log key as the settings page shows it; never the key itself.
// JSON: {"exists", "id", "created", "pending", "retired", "available"}, the
// texts null when absent.
struct LogKeyInfo {
  std::optional<std::string> id;       // the current key
  std::optional<std::string> created;  // its creation time, RFC 3339
  std::optional<std::string> pending;  // id of a rotation not yet taken up
  std::size_t retired = 0;             // former keys kept for verification
  bool available = false;              // whether the secret store can seal
};
Json to_json(const LogKeyInfo& info);

// Filters of a query; every member is optional. Read from the front end's
// object by `LogQuery::from_json`, which ignores members of the wrong type.
// Keys: "text" (substring, ASCII case ignored), "events" (array of event
// names; "event" for one), "level" (the lowest level shown), "serverIds"
// (array; "serverId" for one), "connId", "from" and "to" (local days
// "YYYY-MM-DD", inclusive), "limit" (1 to 5000, default 500).
struct LogQuery {
  static constexpr std::size_t kDefaultLimit = 500;
  static constexpr std::size_t kMaxLimit = 5000;

  std::string text;
  std::vector<std::string> events;
  std::optional<orv_core::audit::Level> min_level;
  std::vector<std::string> server_ids;
  std::optional<std::string> conn_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::size_t limit = kDefaultLimit;

  static LogQuery from_json(const Json& value);
};

// Matching events, newest first. JSON: {"events", "count", "more"}; "more"
// tells that further events matched beyond the limit.
struct LogQueryResult {
  std::vector<Json> events;
  bool more = false;
};
Json to_json(const LogQueryResult& result);

// The first line that breaks a day's chain. `reason` is one of "malformed",
// "sequence", "prev", "hash", "unknownKey", "mode", or "unreadable" for a day
// file that could not be read (line 0); `message` its text in the
// interface language. JSON: {"file", "day", "line", "reason", "message"}.
struct BrokenLine {
  std::string file;
  std::string day;
  std::size_t line = 0;  // 1-based line number in the day file
  std::string reason;
  std::string message;
};

// Events the log could not write, as a sound "log.dropped" record at `line`
// tells them. JSON: {"line", "count", "from", "to"}, the times RFC 3339 or
// null when the record has none.
struct Gap {
  std::size_t line = 0;
  std::size_t count = 0;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// A cut line set aside by the "log.repair" record after it. JSON: {"line",
// "bytes"}.
struct Repair {
  std::size_t line = 0;
  std::size_t bytes = 0;
};

// One day file. JSON: {"day", "file", "lines", "broken", "unchained",
// "sealed", "modes", "firstBroken", "gaps", "repairs"}; "sealed" tells that
// the last line is a checkpoint record.
struct DayVerify {
  std::string day;
  std::string file;
  std::size_t lines = 0;
  std::size_t broken = 0;
  std::size_t unchained = 0;
  bool sealed = false;
  std::vector<std::string> modes;  // chain modes seen, in order of appearance
  std::optional<BrokenLine> first_broken;
  std::vector<Gap> gaps;
  std::vector<Repair> repairs;
};

// JSON: {"ok", "lines", "broken", "unchained", "lost", "repaired",
// "firstBroken" (or null), "days"}. `ok` is true when no line is broken;
// "lost" adds up the days' gaps, "repaired" counts their repairs.
struct ChainVerifyResult {
  bool ok = true;
  std::size_t lines = 0;
  std::size_t broken = 0;
  std::size_t unchained = 0;
  std::size_t lost = 0;
  std::size_t repaired = 0;
  std::optional<BrokenLine> first_broken;
  std::vector<DayVerify> days;
};
Json to_json(const BrokenLine& line);
Json to_json(const Gap& gap);
Json to_json(const Repair& repair);
Json to_json(const DayVerify& day);
Json to_json(const ChainVerifyResult& result);

struct NameCount {
  std::string name;
  std::size_t count = 0;
};

struct ServerCount {
  std::string id;
  std::string name;
  std::string host;
  std::size_t count = 0;
};

// Counts over the events that match a query's date range. JSON: {"total",
// "levels": {"debug", "info", "warn", "error"}, "events": [{"name",
// "count"}], "servers": [{"id", "name", "host", "count"}]}; events and
// servers by falling count, then by name.
struct LogFacets {
  std::size_t total = 0;
  std::array<std::size_t, 4> levels{};
  std::vector<NameCount> events;
  std::vector<ServerCount> servers;
};
Json to_json(const LogFacets& facets);

}  // namespace orv_log::types
