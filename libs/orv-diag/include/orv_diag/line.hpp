// The text of one diagnostic log line:
//   2025-03-07 14:05:09.042+09:00 INFO  [ssh.connect] connected host=db1 port=22
// with secret-named fields omitted, the whole line redacted and cut at 16 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_diag/log.hpp"

namespace orv_diag::core {

inline constexpr std::size_t kMaxLineBytes = 16384;

// A moment with the UTC offset of the local time zone at that moment.
struct LocalTime {
  std::int64_t unix_ms = 0;
  std::int32_t utc_offset_s = 0;
};

// The current time in the process's time zone (TZ).
LocalTime local_now();
// The given moment in the process's time zone.
LocalTime local_time_at(std::int64_t unix_ms);

// "%Y-%m-%d %H:%M:%S%.3f%:z", e.g. "2025-03-07 14:05:09.042+09:00".
std::string timestamp(const LocalTime& now);

// The text between double quotes with \" \\ \t \r \n \0 escapes and \u{hex}
// for other control or unprintable characters.
std::string quoted_debug(std::string_view text);

// Empty, or holding Unicode white space, a double quote or "=".
bool needs_quotes(std::string_view text);

// Tab to space, line feed to "\n", carriage return removed, other control
// characters to "?"; invalid UTF-8 becomes U+FFFD.
std::string one_line(std::string_view text);

// The fields of one event while it is recorded.
class Fields {
 public:
  void record_str(std::string_view name, std::string_view value);
  void record_debug(std::string_view name, std::string_view debug_text);
  void record_i64(std::string_view name, std::int64_t value);
  void record_u64(std::string_view name, std::uint64_t value);
  void record_f64(std::string_view name, double value);
  void record_bool(std::string_view name, bool value);
  // Dispatches on the value's kind.
  void record(const Field& field);

  // "message" sets the message, "log.*" is dropped, anything else is kept.
  void push(std::string_view name, std::string value);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  const std::string* message() const { return has_message_ ? &message_ : nullptr; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string message_;
  bool has_message_ = false;
};

// Shortest decimal that reads back to the value, never with an exponent.
std::string format_f64(double value);

std::string format_line(const LocalTime& now, EventLevel level, std::string_view target,
                        std::string_view message,
                        std::span<const std::pair<std::string, std::string>> fields);

}  // namespace orv_diag::core
