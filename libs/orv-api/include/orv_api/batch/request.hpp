// A batch run's request: the lenient reader of what the front end sends
// (bounded by the policy's concurrency cap) and the strict stored form that
// job records and history files carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_policy/model.hpp"

namespace orv_api::batch {

inline constexpr std::uint32_t kMaxConcurrency = 50;
inline constexpr std::uint32_t kDefaultConcurrency = 10;
inline constexpr std::uint32_t kDefaultTimeoutSec = 60;
inline constexpr std::uint32_t kMaxTimeoutSec = 3600;
inline constexpr std::uint32_t kMaxRollingFailures = 1000;

struct Rolling {
  std::uint32_t batch_size = 1;
  std::uint32_t max_failures = 0;
  bool operator==(const Rolling&) const = default;
};

struct Request {
  std::vector<std::string> server_ids;
  std::string command;
  bool script = false;
  std::map<std::string, std::string> vars;  // byte order of the names
  std::uint32_t concurrency = kDefaultConcurrency;
  std::uint32_t timeout_sec = kDefaultTimeoutSec;
  std::string cwd;
  bool pty = false;
  std::optional<std::int64_t> confirm_count;
  std::optional<Rolling> rolling;
  std::optional<std::string> parent_job_id;
  std::optional<std::string> guard_check_id;

  // The stored form: eight keys always, the four optional ones only when set.
  orv_core::Json to_json() const;
  // The strict reader of the stored form; nothing when it does not read.
  static std::optional<Request> from_json(const orv_core::Json& value);
  bool operator==(const Request&) const = default;
};

// The policy's maxConcurrency forced into 1 to 50; 50 without one.
std::uint32_t concurrency_cap(const orv_policy::model::BatchPolicy& rules);

// The front end's request object (or positional array), bounded by `cap`.
// Anything unreadable, and a command, variable or folder holding NUL (the
// server would cut the text there), is bad_args for `channel`.
std::expected<Request, ApiError> parse_request(std::string_view channel, const orv_core::Json& value,
                                               std::uint32_t cap);

}  // namespace orv_api::batch
