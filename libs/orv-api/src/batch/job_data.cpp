/*
 * Converts a job record to JSON and back. to_json writes an object; from_json takes such an object
 * or an array of the values in the same order, and gives nothing at the first field that doesn't
 * fit, so a caller never sees a half-filled job.
 */
#include "orv_api/batch/job_data.hpp"

#include "record.hpp"

namespace orv_api::batch {

using orv_core::Json;

Json JobData::to_json() const {
  Json o = Json::object();
  o["jobId"] = job_id;
  o["startedAt"] = started_at;
  // This key is always written, as null until the job has finished, while the unset optional
  // fields below are left out.
  o["finishedAt"] = finished_at ? Json(*finished_at) : Json(nullptr);
  o["request"] = request.to_json();
  Json rows = Json::array();
  for (const auto& r : results) rows.push_back(r.to_json());
  o["results"] = std::move(rows);
  o["done"] = done;
  if (summary) o["summary"] = true;
  if (waves) o["waves"] = *waves;
  if (wave) o["wave"] = *wave;
  if (stopped_after_wave) o["stoppedAfterWave"] = *stopped_after_wave;
  return o;
}

std::optional<JobData> JobData::from_json(const Json& value) {
  // Ten is the number of positions read below, 0 to 9; a longer array is refused.
  if (!record::shaped(value, 10)) return std::nullopt;
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  JobData j;
  const Json* id = at(0, "jobId");
  const Json* started = at(1, "startedAt");
  if (id == nullptr || !id->is_string() || started == nullptr || !started->is_string()) return std::nullopt;
  j.job_id = id->get<std::string>();
  j.started_at = started->get<std::string>();
  if (const Json* v = at(2, "finishedAt"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return std::nullopt;
    j.finished_at = v->get<std::string>();
  }
  const Json* req = at(3, "request");
  if (req == nullptr) return std::nullopt;
  auto request = Request::from_json(*req);
  if (!request) return std::nullopt;
  j.request = std::move(*request);
  const Json* rows = at(4, "results");
  if (rows == nullptr || !rows->is_array()) return std::nullopt;
  // A single unreadable row discards the whole job.
  for (const auto& r : *rows) {
    auto row = Row::from_json(r);
    if (!row) return std::nullopt;
    j.results.push_back(std::move(*row));
  }
  const Json* done = at(5, "done");
  if (done == nullptr || !done->is_boolean()) return std::nullopt;
  j.done = done->get<bool>();
  if (const Json* v = at(6, "summary"); v != nullptr && !v->is_null()) {
    if (!v->is_boolean()) return std::nullopt;
    j.summary = v->get<bool>();
  }
  // Absent and null leave the field empty and count as success. Otherwise the value must be an
  // integer from 0 to UINT32_MAX: 3 is stored, while 3.5 and -1 make the record invalid.
  const auto count = [&](std::size_t pos, std::string_view key, std::optional<std::uint32_t>& out) {
    const Json* v = at(pos, key);
    if (v == nullptr || v->is_null()) return true;
    const auto n = record::whole(*v, UINT32_MAX);
    if (!n) return false;
    out = static_cast<std::uint32_t>(*n);
    return true;
  };
  if (!count(7, "waves", j.waves) || !count(8, "wave", j.wave) || !count(9, "stoppedAfterWave", j.stopped_after_wave)) {
    return std::nullopt;
  }
  return j;
}

}  // namespace orv_api::batch
