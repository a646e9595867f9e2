// The entry into the compare engine: runs named by the caller's run id, their
// cancellation, progress and the one audit event per comparison. The host
// (the API layer) supplies remote sides, server descriptions and the progress
// sinks through CompareDeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/compare/fs.hpp"
#include "orv_sftp/compare/walk.hpp"
#include "orv_sftp/remote_fs.hpp"

namespace orv_sftp::compare {

// Called from the run's thread and from walk and digest threads.
class CompareDeps {
 public:
  virtual ~CompareDeps() = default;
  // The side of a ready SFTP connection (see sftp_fs); null otherwise.
  virtual std::shared_ptr<CompareFs> remote_fs(std::string_view sftp_id) = 0;
  // The connection's server for the audit detail; nothing when unknown.
  virtual std::optional<orv_core::Json> server_of(std::string_view sftp_id) = 0;
  // Already throttled to one call per 200 ms per run.
  virtual void on_progress(std::string_view run_id, std::uint64_t scanned) = 0;
  virtual void on_hash_progress(std::string_view run_id, std::uint64_t done, std::uint64_t total) = 0;
};

// Scan progress of one run: the first count goes out at once, later ones at
// most every 200 ms, a trailing count by a timer; nothing after finish().
class Progress {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `now` reads the steady clock (tests watch what it read); the trailing
  // count's timer waits on the steady clock itself.
  Progress(std::string run_id, std::shared_ptr<CompareDeps> deps,
           Now now = [] { return std::chrono::steady_clock::now(); });
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void on_scanned(std::uint64_t count);
  void flush();
  // Stops the trailing emission; the last count is not sent.
  void finish();

 private:
  void timer_loop(std::stop_token stop);

  std::string run_id_;
  std::shared_ptr<CompareDeps> deps_;
  Now now_;
  std::mutex emit_mu_;  // held across an emission, so finish() waits for one in flight
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
  bool finished_ = false;
  std::uint64_t scanned_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<std::chrono::steady_clock::time_point> due_;  // the delayed flush
  std::jthread timer_;
};

class CompareService {
 public:
  CompareService(std::shared_ptr<CompareDeps> deps, std::shared_ptr<orv_core::audit::Audit> audit);

  // Blocks until the run ends: the result record, or a refusal or the
  // cancellation as a text rendered in the current language.
  std::expected<orv_core::Json, std::string> run(const orv_core::Json& id, const orv_core::Json& left,
                                                 const orv_core::Json& right, const orv_core::Json& options);
  // Unknown ids are ignored; never waits.
  void cancel(std::string_view id);
  void cancel_all();

  std::expected<WalkSide, std::string> resolve_side(const orv_core::Json& side);
  // {"kind", "path"} and, for a remote side, "server".
  orv_core::Json side_info(const orv_core::Json& side);

 private:
  std::shared_ptr<CompareDeps> deps_;
  std::shared_ptr<orv_core::audit::Audit> audit_;
  std::mutex mu_;
  std::unordered_map<std::string, std::stop_source> running_;
};

}  // namespace orv_sftp::compare
