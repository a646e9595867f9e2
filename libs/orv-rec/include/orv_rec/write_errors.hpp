// Write-error notices: what failed to write (audit log, recordings, syslog),
// where, and why, at most one notice per source within a minimum interval.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_rec/io_error.hpp"

namespace orv_rec::write_errors {

enum class WriteSource { Audit, Recording, Syslog };

// "audit", "recording", "syslog".
std::string_view as_str(WriteSource source);

struct LogWriteError {
  WriteSource source = WriteSource::Recording;
  std::string dir;
  std::string message;
  std::int64_t at = 0;

  // {"source", "dir", "message", "at"}.
  orv_core::Json to_json() const;
};

// The reason of a notice: a known errno as the catalogue's text and the code
// ("Not enough disk space (ENOSPC)"), anything else as its own text, shortened.
std::string write_error_reason(const IoError& error);

// At most 300 UTF-16 units; longer texts are cut and end in "…".
std::string reason_of_message(std::string_view text);

// The system's wall clock in milliseconds since 1970, 0 before it.
std::int64_t epoch_ms_now();

class WriteErrorNotifier {
 public:
  using Emit = std::function<void(const LogWriteError&)>;
  using Clock = std::function<std::int64_t()>;

  WriteErrorNotifier(Emit emit, std::int64_t min_interval_ms);
  WriteErrorNotifier(Emit emit, Clock clock, std::int64_t min_interval_ms);

  // True when the notice went out; false when the source's interval since its
  // last notice has not passed (a dropped notice does not restart it).
  bool notify_reason(WriteSource source, std::string_view dir, std::string_view reason);
  bool notify(WriteSource source, std::string_view dir, const IoError& error);

 private:
  Emit emit_;
  Clock clock_;
  std::int64_t min_interval_ms_;
  std::mutex mu_;
  std::map<WriteSource, std::int64_t> last_sent_;
};

}  // namespace orv_rec::write_errors
