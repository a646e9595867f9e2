// The transfer queue: every job of the program, started at most `job limit`
// at a time, each on a thread of its own; cancel, pause, resume and retry;
// the reaction to a closed connection; and the job list published to the
// host at once on every change and throttled while bytes flow.
//
// Locks: the state lock guards State and is held only for short steps, never
// across a host call, a file operation or a wait. The name lock and a batch's
// question lock are the only locks held across waits. Publications take a
// lock of their own before the state lock, so they reach the host in order.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_sftp/localfs.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_host.hpp"
#include "orv_sftp/transfer_job.hpp"

namespace orv_sftp::history {
struct HistoryEntry;
}

namespace orv_sftp::transfers {

// Where the queue starts work. The program adapts its runtime to it; tests
// drive it by hand.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `task` once `delay` has passed by the queue's monotonic clock; it
  // must not block for long.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` on a thread of its own, which may block on file operations
  // and questions for as long as they take.
  virtual void spawn(std::function<void()> task) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  virtual std::chrono::system_clock::time_point wall() = 0;
};

// The computer's clocks.
std::shared_ptr<Clock> system_clock();

// Job ids looked up by view, without building a string per lookup.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

// The data behind the state lock.
struct State {
  std::vector<TransferJob> jobs;  // in order of creation
  std::chrono::steady_clock::time_point last_emit{};
  std::chrono::steady_clock::duration publish_cost{};  // of the last publication
  std::unordered_map<std::string, Rt, IdHash, std::equal_to<>> registry;  // by job id
  unsigned running = 0;
  std::uint64_t emit_sequence = 0;
  bool emit_pending = false;
  // Every job before this index is past queued; the pump starts its walk
  // here, so a long list of ended jobs is not walked again per start.
  // Lowered by whatever queues a job again; reset when jobs leave the list.
  std::size_t queued_from = 0;

  // A job is found by its remembered index, checked on use: removing jobs
  // shifts the rest, and a stale index costs one walk that renews them all.
  // Jobs are changed in place only through it (it clears the list stamp);
  // adding, removing and reordering them needs nothing more.
  TransferJob* find(std::string_view job_id);
  Rt* rt(std::string_view job_id);

 private:
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> index_;
};

struct TransferRequest;
// The planned files and folders of one request (transfer_plan.hpp).
struct Plan;

class Shared : public std::enable_shared_from_this<Shared> {
 public:
  // Every publication carries the whole list to every window, so a change
  // per job of a batch this long would cost the square of its length.
  static constexpr std::size_t kCoalesceFrom = 256;
  // Throttled publications are spaced by at least this many times the cost
  // of the last one, so converting a long list never takes over the jobs.
  static constexpr int kPublishShare = 10;

  Shared(std::shared_ptr<TransferHost> host, unsigned job_limit, std::chrono::milliseconds throttle,
         std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock);

  TransferHost& host() { return *host_; }
  Clock& clock() { return *clock_; }

  // The state lock; state() only while it is held.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  State& state() { return state_; }

  // Held while a job picks a free or backup name for its target.
  std::mutex name_lock;

  // A copy of the job, or none.
  std::optional<TransferJob> job(std::string_view job_id);

  // Checks a request and starts its planning on a thread of its own; the
  // batch id, or the rendered failure of the checks. Until planning ends the
  // batch is one running stand-in job ("planning"), which a cancel, a cancel
  // of the batch or the connection's loss stops; then the batch's jobs take
  // its place, or it ends with the planning's failure.
  std::expected<std::string, std::string> enqueue(const orv_core::Json& request);

  void pump();
  // Sets the final state, times and error, audits and records history; does
  // not publish.
  void finish_job(std::string_view job_id, JobState state, std::optional<std::string> error);
  void cancel_job(std::string_view job_id);
  void cancel_batch(std::string_view batch_id);
  // Publishes the job list at once; a list of kCoalesceFrom jobs or more
  // is published at most once per throttle, as progress is.
  void emit_now();
  // A copy begins writing `partial_path`, going on from `offset` bytes:
  // "transferred" starts there, and the history records the job as
  // interrupted with its partial file until it ends, so that a crash leaves
  // it findable. `resume_source`, the source's size and time, when a retry
  // may go on from the file.
  void begin_copy(std::string_view job_id, const std::string& partial_path, std::uint64_t offset,
                  std::optional<std::pair<std::uint64_t, double>> resume_source);
  // Counts bytes a copy wrote, samples the speed and publishes throttled.
  void add_transferred(std::string_view job_id, std::uint64_t bytes);
  // The target keys of every other queued or running job.
  std::unordered_set<std::string> reserved_keys(std::string_view job_id);
  // Copies of the batch's queued and running jobs, in list order.
  std::vector<TransferJob> pending_in_batch(std::string_view batch_id);

 private:
  friend class TransferQueue;

  void run(std::string job_id);
  // What a request's planning hands to its end.
  struct Planning {
    std::shared_ptr<Batch> batch;
    double requested_at = 0;
    std::string server_name;
    std::string source_server_name;
    std::string stand_in;  // the job id of the stand-in
    std::optional<std::string> server_id;
  };
  // The catalogue id of the server behind a live connection.
  std::optional<std::string> server_id(std::string_view sftp_id);
  // The tail of a request's planning: the stand-in ends, or gives way to the
  // jobs; audit, planning failures, publication, pump.
  void make_batch(const TransferRequest& request, const std::expected<Plan, std::string>& planned,
                  const Planning& planning);
  struct Ended;
  // The jobs of a planned batch in the stand-in's place, with the state lock
  // held; those whose planning failed end at once into `failed`.
  void make_jobs(const TransferRequest& request, const Plan& plan, const Planning& planning,
                 std::vector<Ended>& failed);
  // A job ended under the state lock, waiting for its audit and history.
  struct Ended {
    TransferJob job;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> renamed_from;
    RenameMode rename_mode = RenameMode::policy;
    std::optional<double> resume_mtime;  // with a kept partial file
  };
  history::HistoryEntry history_entry(const TransferJob& job, std::uint64_t duration_ms);
  // Ends the job with the state lock held, so no pump can start it in
  // between; finish_tail then audits and records it without the lock.
  std::optional<Ended> end_locked(std::string_view job_id, JobState state, std::optional<std::string> error);
  void finish_tail(Ended ended);
  void publish();
  void emit_throttled();
  void emit_after(std::uint64_t sequence, std::chrono::milliseconds delay);

  std::shared_ptr<TransferHost> host_;
  const unsigned job_limit_;
  const std::chrono::milliseconds throttle_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  State state_;
  // Taken before the state lock by every publication, never by anything else.
  std::mutex publish_mutex_;
  // The rest is under publish_mutex_.
  // The buffers of the last two lists, [1] the last one published. Each is
  // written again once the host has let it go, so a long list costs no
  // fresh pages per update; two, so that one may still be on its way to a
  // slow page.
  std::array<std::shared_ptr<std::string>, 2> list_texts_;
  // Per job of the last list: the stamp its listed job got then, where its
  // text lies in list_texts_[1] and whether it was pending. A job that has
  // not changed since is copied from there rather than written again.
  struct Listed {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool pending = false;
  };
  std::vector<std::uint64_t> stamps_;
  std::vector<Listed> listed_;
  std::uint64_t last_stamp_ = 0;
  // Copies of the jobs that changed, taken under the state lock, and their
  // places in the list; kept, so that copies reuse their strings' room.
  std::vector<TransferJob> changed_;
  std::vector<std::size_t> changed_at_;
};

// A handle on one queue; copies refer to the same queue.
class TransferQueue {
 public:
  TransferQueue(std::shared_ptr<TransferHost> host, unsigned job_limit, std::chrono::milliseconds throttle,
                std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock = system_clock());

  Shared& shared() { return *shared_; }

  std::vector<TransferJob> list();
  orv_core::Json list_json();
  // Returns once the request is checked; its planning goes on behind.
  std::expected<std::string, std::string> enqueue(const orv_core::Json& request);

  void cancel(std::string_view job_id);
  void cancel_many(const std::vector<std::string>& job_ids);
  void cancel_batch(std::string_view batch_id);
  void pause(std::string_view job_id);
  void resume(std::string_view job_id);
  void retry(std::string_view job_id);
  void clear_finished();
  void remove_finished(const std::vector<std::string>& job_ids);
  void on_sftp_closed(std::string_view sftp_id);

 private:
  std::shared_ptr<Shared> shared_;
};

// The key of a job's target: connection id, NUL and the remote path for an
// upload or relay; "L", NUL and the local path for a download, in lower case
// where local names ignore case (Windows).
std::string target_key(Direction direction, std::string_view sftp_id, std::string_view local_path,
                       std::string_view remote_path, localfs::Platform platform = localfs::native);

// The run of one started job (transfer_run.cpp).
struct PartialState {
  std::optional<std::string> partial_path;  // cleared once moved into place
  bool copy_started = false;
  // Written in order from its start, so a retry may go on from its end.
  bool resumable = false;
};

struct RunOutcome {
  enum class Kind : std::uint8_t { handled, cancelled, failed };
  Kind kind = Kind::handled;
  std::string error;  // failed only; rendered
};

// `job` is the copy taken at the start; `target_fs` may be null. Ends the job
// itself only as done or skipped (handled).
RunOutcome run_inner(Shared& shared, TransferJob job, std::shared_ptr<fs::RemoteFs> target_fs,
                     std::stop_token stop, std::shared_ptr<Batch> batch, PartialState& partial);
// Removes what a cancelled or failed run wrote; errors are ignored.
void remove_partial(Shared& shared, std::string_view job_id, fs::RemoteFs* target_fs,
                    const std::optional<std::string>& partial_path);
// Moves a recorded backup back after a cancelled or failed run (backups.cpp);
// the note for the job's error when that fails.
std::optional<std::string> restore_backup(Shared& shared, std::string_view job_id, fs::RemoteFs* target_fs);

}  // namespace orv_sftp::transfers
