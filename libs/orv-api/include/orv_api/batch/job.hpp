// One batch run held in memory: its rows moving forward to a final status,
// the row changes pushed to every window as "batch:update" coalesced over
// 100 ms, an audit record per finished row and one for the end, and the hand
// over to the history when the last row ends. Shared by the service's table,
// the engine and the per-server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/batch/job_data.hpp"
#include "orv_api/batch_history/store.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/runtime.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/audit.hpp"
#include "orv_policy/model.hpp"

namespace orv_api::batch {

inline constexpr std::string_view kUpdateEvent = "batch:update";
inline constexpr std::chrono::milliseconds kFlushDelay{100};

struct Ending {
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  std::optional<std::string> signal;
  std::optional<std::string> error;
  std::optional<std::uint32_t> exit_code;
  Status status = Status::Failed;
  std::optional<SkipReason> skip;

  static Ending failed(std::string message);
  static Ending of(Status status, std::optional<SkipReason> skip = std::nullopt);
};

// A fresh waiting row.
Row waiting_row(std::string server_id, std::string name, std::string host);
// What "batch:update" carries of a row: output only once the row is final.
Row for_update(const Row& row);

class Job : public std::enable_shared_from_this<Job> {
  struct Private {};

 public:
  struct Parts {
    std::string id;
    Request request;
    std::vector<Row> rows;
    std::vector<orv_core::Json> audit_refs;  // one server reference per row
    std::shared_ptr<EventSink> events;
    std::shared_ptr<orv_core::audit::Audit> audit;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<batch_history::HistoryStore> history;
    orv_policy::model::BatchHistory history_mode = orv_policy::model::BatchHistory::Full;
    std::optional<std::uint32_t> waves;
  };

  static std::shared_ptr<Job> create(Parts parts);
  Job(Private, Parts parts);

  const std::string& id() const { return id_; }
  const Request& request() const { return request_; }
  std::size_t size() const;

  void begin(std::size_t index);
  void set_status(std::size_t index, Status status);
  // The first ending of a row wins. The last row's ending completes the job
  // and, on the caller's thread, stores it in the history.
  void finalize(std::size_t index, Ending ending);
  bool row_is_final(std::size_t index) const;
  // The rows among `rows` that count toward the rolling stop: failed, timed
  // out, or skipped once their server's turn came (the command did not run
  // there either). Cancelled rows do not count.
  std::size_t failure_count(const std::vector<std::size_t>& rows) const;
  std::size_t stop_rolling(std::uint32_t wave);
  void set_wave(std::uint32_t wave);
  // Ends the rows not final (of one server id, or all) as cancelled, then
  // aborts their tasks; the count of rows it ended.
  std::size_t cancel(std::optional<std::string_view> server_id);
  // Records the task of a row; aborts it at once when the row is final.
  void set_abort(std::size_t index, ssh::AbortHandle handle);
  bool is_done() const;
  JobData data() const;
  batch_history::ListEntry list_entry() const;

 private:
  struct State {
    std::vector<Row> rows;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> begun;
    std::vector<ssh::AbortHandle> aborts;
    std::optional<std::string> finished_at;
    std::optional<std::uint32_t> waves;
    std::optional<std::uint32_t> stopped_after_wave;
    std::set<std::size_t> dirty;
    std::uint32_t wave = 0;
    bool flush_scheduled = false;
    bool done = false;
  };

  // Ends an open row; false when it was already final.
  bool finalize_locked(std::size_t index, Ending ending);
  void touch_locked(std::size_t index);
  void flush_locked();
  JobData data_locked() const;
  void audit_row_locked(std::size_t index) const;
  void audit_end_locked() const;
  void persist();

  const std::string id_;
  const Request request_;
  const std::string started_at_;
  const std::vector<orv_core::Json> audit_refs_;
  const std::chrono::steady_clock::time_point started_;
  const std::shared_ptr<EventSink> events_;
  const std::shared_ptr<orv_core::audit::Audit> audit_;
  const std::shared_ptr<Runtime> runtime_;
  const std::shared_ptr<batch_history::HistoryStore> history_;
  const orv_policy::model::BatchHistory history_mode_;
  mutable std::mutex mu_;
  State state_;
};

}  // namespace orv_api::batch
