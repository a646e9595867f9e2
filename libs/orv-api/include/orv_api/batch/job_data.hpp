// A batch job as the history stores it and `batch:get` answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orv_api/batch/request.hpp"
#include "orv_api/batch/rows.hpp"
#include "orv_core/json.hpp"

namespace orv_api::batch {

// Holds one batch job's request and result rows as a plain value that the history store saves and
// the exports read, with to_json and from_json converting it.
struct JobData {
  std::string job_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  Request request;
  std::vector<Row> results;
  bool done = false;
  bool summary = false;
  std::optional<std::uint32_t> waves;
  std::optional<std::uint32_t> wave;
  std::optional<std::uint32_t> stopped_after_wave;

  orv_core::Json to_json() const;
  static std::optional<JobData> from_json(const orv_core::Json& value);
  // Compares every member, including each row's output, so an unset wave differs from wave 0.
  bool operator==(const JobData&) const = default;
};

}  // namespace orv_api::batch
