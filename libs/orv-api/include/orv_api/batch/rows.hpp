// One target's result row, its statuses in their fixed order and the reasons
// a server is skipped, with the one JSON form used by events, answers,
// history files and exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_api::batch {

enum class Status : std::uint8_t { Waiting, Connecting, Running, Ok, Failed, Timeout, Cancelled, Skipped };

enum class SkipReason : std::uint8_t {
  NotFound,
  NotSsh,
  NoUser,
  NoPassword,
  NeedsPassphrase,
  NeedsSecondFactor,
  HostKeyUnknown,
  HostKeyChanged,
  ExternalLocked,
  Policy,
  RollingStopped,
  JumpHostKeyUnknown,
  JumpNeedsInput,
  JumpFailed,
};

inline bool is_final(Status s) { return s > Status::Running; }
inline bool is_failure(Status s) { return s == Status::Failed || s == Status::Timeout; }

std::string_view name_of(Status s);
std::string_view name_of(SkipReason r);
// The name as a string, or an object with the name as its only key and null.
std::optional<Status> read_status(const orv_core::Json& value);
std::optional<SkipReason> read_skip(const orv_core::Json& value);

struct Row {
  std::string server_id;
  std::string name;
  std::string host;
  Status status = Status::Waiting;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> signal;
  std::optional<std::uint64_t> duration_ms;
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  std::optional<std::string> error;
  std::optional<SkipReason> skip;
  std::optional<std::string> output_hash;

  // Thirteen keys always (absent values as null), "outputHash" only when set.
  orv_core::Json to_json() const;
  static std::optional<Row> from_json(const orv_core::Json& value);
  bool operator==(const Row&) const = default;
};

}  // namespace orv_api::batch
