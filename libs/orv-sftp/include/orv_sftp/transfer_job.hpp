// The records of the transfer queue: one job per file with its JSON form, the
// batch shared by the jobs of one request, and the runtime entry that holds a
// job's control signals.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_sftp::transfers {

enum class JobState : std::uint8_t { queued, running, done, error, cancelled, skipped };
enum class Direction : std::uint8_t { upload, download, relay };
// The request's "conflict" setting.
enum class ConflictPolicy : std::uint8_t { overwrite, skip, ask, rename, newer, different, backup };
// A choice that decides the rest of a batch without asking.
enum class All : std::uint8_t { overwrite, skip, rename, newer, different, backup };
// How a renamed target got its name.
enum class RenameMode : std::uint8_t { policy, suggested, user, fallback };

std::string_view as_str(JobState state);
std::string_view as_str(Direction direction);
std::string_view as_str(ConflictPolicy policy);
std::string_view as_str(RenameMode mode);
// Exact, case-sensitive texts.
std::optional<Direction> parse_direction(std::string_view text);
std::optional<ConflictPolicy> parse_policy(std::string_view text);

// Queued or running.
bool is_pending(JobState state);

struct TransferJob {
  std::string id;
  std::string batch_id;
  double requested_at = 0;  // ms since 1970
  std::string sftp_id;
  Direction direction = Direction::upload;
  std::string server_name;
  // The catalogue id of sftp_id's server from the request on: the history
  // keeps it for a retry after the connection has gone.
  std::optional<std::string> server_id;
  std::string local_path;   // empty for a relay
  std::string remote_path;  // on sftp_id
  std::optional<std::string> source_sftp_id;      // relay only
  std::optional<std::string> source_server_name;  // relay only
  std::optional<std::string> source_path;         // relay only
  std::uint64_t size = 0;
  std::uint64_t transferred = 0;
  JobState state = JobState::queued;
  std::optional<std::string> error;
  std::optional<double> speed;  // bytes per second
  bool paused = false;
  // The stand-in of a batch whose request is still being planned: running
  // from its request on, it gives way to the batch's jobs when planning
  // ends, or ends itself with the planning's failure or cancel.
  bool planning = false;
  std::optional<double> finished_at;  // ms since 1970
  std::optional<double> duration_ms;
  // The unfinished copy an interrupted run left under the temporary name,
  // which a retry goes on from; none once the job is done or the file gone.
  std::optional<std::string> partial_path;

  // "localPath" for a download, "remotePath" otherwise.
  const std::string& target() const { return direction == Direction::download ? local_path : remote_path; }
  std::string& target() { return direction == Direction::download ? local_path : remote_path; }

  // Not part of the record: the publisher's stamp from when it last wrote
  // the job's text. State::find clears it, as must anything else that
  // changes a listed job in place, so that the next publication writes the
  // job again rather than copying its last text.
  std::uint64_t list_stamp = 0;
};

// Keys in the record's order; absent optionals and a false "paused" or
// "planning" are left out; doubles by ser_num.
orv_core::Json to_json(const TransferJob& job);
orv_core::Json to_json(const std::vector<TransferJob>& jobs);
// Appends the compact text of to_json(jobs) without building the tree: the
// list goes out whole up to ten times a second. Returns the number of queued
// and running jobs.
std::size_t write_json(std::string& out, const std::vector<TransferJob>& jobs);
// Appends the compact text of to_json(job).
void write_json(std::string& out, const TransferJob& job);

// A mutex that can be held across waits and whose waiters give up when their
// job is cancelled; a std::unique_lock can adopt it.
class StoppableLock {
 public:
  // False, without the lock, when `stop` is requested first.
  bool lock(std::stop_token stop);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  bool held_ = false;
};

// The pause signal of one job: the queue sets it, the running copy waits at it
// between chunks. Cancelling the job's stop token wakes a waiter.
class PauseGate {
 public:
  enum class Wait : std::uint8_t { changed, closed, cancelled };

  bool paused() const;
  void set(bool paused);
  // Ends every wait, now and later, with `closed`.
  void close();
  // Waits until the value differs from `seen`, the gate closes or `stop` is
  // requested.
  Wait wait_change(bool seen, std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool paused_ = false;
  bool closed_ = false;
};

// Shared by every job of one request.
class Batch {
 public:
  Batch(std::string batch_id, ConflictPolicy conflict) : id(std::move(batch_id)), policy(conflict) {}

  const std::string id;
  const ConflictPolicy policy;
  // One job of the batch at a time asks a conflict question.
  StoppableLock question_lock;
  // Conflicts of the batch, counted at its first question; none until then.
  std::mutex count_mutex;
  std::optional<std::uint64_t> conflict_count;
  std::atomic<std::uint64_t> question_counter{0};
  std::atomic<bool> cancelled{false};

  std::optional<All> all() const;
  void set_all(std::optional<All> choice);

 private:
  mutable std::mutex all_mutex_;
  std::optional<All> all_;
};

// The runtime entry of one job, kept from its creation until it leaves the list.
struct Rt {
  using Instant = std::chrono::steady_clock::time_point;

  std::optional<std::string> lost_reason;
  std::optional<std::string> renamed_from;
  std::optional<RenameMode> rename_mode;
  std::optional<std::pair<std::string, std::string>> backup;  // (target, backup path)
  Instant sample_time{};
  std::uint64_t sample_bytes = 0;
  std::optional<Instant> started;
  std::shared_ptr<Batch> batch;
  std::stop_source stop;  // replaced on retry
  std::shared_ptr<PauseGate> gate = std::make_shared<PauseGate>();
  double source_mtime = 0;  // planned, ms since 1970
  bool planning_failed = false;
  // The source as it was when the kept partial file was begun (size, ms
  // since 1970): a retry goes on from that file only while the source still
  // matches, and begins again otherwise.
  std::optional<std::pair<std::uint64_t, double>> resume_source;
};

}  // namespace orv_sftp::transfers
