// The "diag:" channels: the diagnostic log's status and level, error reports
// the front end sends about itself (rate-limited and de-duplicated), the list
// of what a diagnostics bundle would hold, and the acknowledgement of a
// previous crash. Also everything a bundle is made from: the folders, the
// system text with the start-up notes, the sanitised settings and the host
// and user names that masking must hide.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_diag/export.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::diag {

using orv_core::Json;

// The first `limit` characters followed by "…" when the text is longer.
std::string cut(std::string_view text, std::size_t limit);

// The bookkeeping of "diag:report": at most 100 reports a minute, an
// identical report (kind and first 300 characters) once a minute, and the
// console echo of a boundary report demoted to debug.
class ReportState {
 public:
  using Clock = std::chrono::steady_clock;

  struct Verdict {
    bool accepted = false;
    bool demoted = false;
    // Reports refused by the previous window, to be logged once.
    std::optional<std::uint64_t> dropped;
  };

  // `message` is already cut to its limit.
  Verdict admit(std::string_view kind, std::string_view message, Clock::time_point now);

 private:
  std::optional<std::pair<std::string, Clock::time_point>> last_boundary_;
  std::optional<Clock::time_point> window_start_;
  std::uint64_t count_ = 0;
  std::unordered_map<std::string, Clock::time_point> recent_;
  std::uint64_t suppressed_ = 0;
};

class DiagService {
 public:
  // Does not own `core`, which must outlive the service.
  explicit DiagService(Core& core);
  DiagService(const DiagService&) = delete;
  DiagService& operator=(const DiagService&) = delete;

  // "diag:status", "diag:setLevel", "diag:report", "diag:preview",
  // "diag:ackCrash"; nothing for any other channel.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // A start-up note ("os", "webview", "scale"); a later value replaces it.
  void note(std::string_view key, std::string_view value);

  // The log's status, then "policyLocked" and "previousCrash".
  Json status() const;

  // The bundle options of an optional argument; defaults when it is missing
  // or does not read as options.
  static orv_diag::export_::Options options(const Json* value);

  orv_diag::export_::Sources sources() const;
  std::string system_txt() const;

  // Flushes the log, saves the connection records and writes the bundle.
  std::expected<std::vector<orv_diag::export_::Entry>, ApiError> export_bundle(
      const std::filesystem::path& destination, const Json* options) const;

 private:
  Reply set_level(const Args& args);
  Reply report(const Args& args, ReportState::Clock::time_point now);
  Reply preview(const Args& args) const;

  Core& core_;
  std::mutex report_mu_;
  ReportState report_;
  mutable std::mutex notes_mu_;
  std::map<std::string, std::string, std::less<>> notes_;
};

// The one service of a core, made on first use and dropped with the core.
DiagService& service_for(const std::shared_ptr<Core>& core);

// The chain link: the diag channels of the core's service, nothing otherwise.
std::optional<Reply> call(const std::shared_ptr<Core>& core, std::string_view channel,
                          const Args& args);

// The native shell's side of "diag:export" and "diag:openFolder".
// {"path", "entries"} of a bundle written to `destination`.
std::expected<Json, ApiError> export_to(const std::shared_ptr<Core>& core,
                                        const std::filesystem::path& destination,
                                        const Json* options);
// The bundle's default file name for this version, at local time now.
std::string default_file_name();
// The log's folder, else "diag" in the data folder; created when missing
// (failures ignored).
std::filesystem::path diag_dir(const Core& core);

}  // namespace orv_api::diag
