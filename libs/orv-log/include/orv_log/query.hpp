// Reading the audit log back: queries with filters (newest first), facets,
// the list of event names, and the connection ids of session recordings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_log/types.hpp"

namespace orv_log::query {

// Whether one written event (and its line text) passes the query's filters
// other than the date range.
bool matches(const orv_core::Json& event, std::string_view line, const types::LogQuery& query);

// The events of `dir` that match, newest first, at most `query.limit`.
types::LogQueryResult query_logs(const std::filesystem::path& dir, const types::LogQuery& query);

// Counts over every event of the query's date range (other filters unused).
types::LogFacets facets(const std::filesystem::path& dir, const types::LogQuery& query);

// The distinct event names of the query's date range, sorted.
std::vector<std::string> event_names(const std::filesystem::path& dir, const types::LogQuery& query);

// Recording file name -> connection id, from the "session.record.start"
// events (detail "file", "connId") between the two local days inclusive; at
// most 5000 events are read.
std::map<std::string, std::string> recording_conn_ids(const std::filesystem::path& dir,
                                                      std::string_view first, std::string_view last);

}  // namespace orv_log::query
