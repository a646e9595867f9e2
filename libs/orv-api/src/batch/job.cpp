/*
 * Holds the live state of one batch job, moves its rows towards a final status and reports changes
 * as update events. One mutex guards state_, and the methods ending in _locked expect the caller
 * to hold it. finalize_locked ends a row and audits it; on the last open row it also marks the job
 * done, audits the end and sends the closing event. The public callers then save to the history
 * once the lock is released, because persist takes the lock again through data().
 */
#include "orv_api/batch/job.hpp"

#include <openssl/evp.h>

#include "orv_diag/log.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::batch {

namespace {

using orv_core::Json;
using Clock = std::chrono::steady_clock;

// Wall clock, used for the timestamps; a clock set before the epoch gives 0. Durations use the
// steady clock instead, so a clock change can't distort them.
std::int64_t now_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto d = Clock::now() - since;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Json opt(const auto& v) { return v ? Json(*v) : Json(nullptr); }

// Rows fall in one result group when status, exit code and output agree.
std::size_t result_groups(const std::vector<Row>& rows) {
  // The set keeps one entry for each distinct combination: two Ok rows with exit code 0 and equal
  // output hashes plus one Failed row give 2.
  std::set<std::tuple<Status, std::optional<std::uint32_t>, std::string>> groups;
  for (const auto& r : rows) groups.emplace(r.status, r.exit_code, batch_history::output_hash(r));
  return groups.size();
}

}  // namespace

Ending Ending::failed(std::string message) {
  Ending e;
  e.status = Status::Failed;
  e.error = std::move(message);
  return e;
}

Ending Ending::of(Status status, std::optional<SkipReason> skip) {
  Ending e;
  e.status = status;
  e.skip = skip;
  return e;
}

Row waiting_row(std::string server_id, std::string name, std::string host) {
  Row r;
  r.server_id = std::move(server_id);
  r.name = std::move(name);
  r.host = std::move(host);
  return r;
}

// Output text travels only with rows that are final; an unfinished row goes out with empty texts
// and cleared truncation flags.
Row for_update(const Row& row) {
  if (is_final(row.status)) return row;
  Row copy = row;
  copy.stdout_text.clear();
  copy.stderr_text.clear();
  copy.stdout_truncated = copy.stderr_truncated = false;
  return copy;
}

// The job must be owned by a shared_ptr, because touch_locked calls shared_from_this().
std::shared_ptr<Job> Job::create(Parts parts) {
  return std::make_shared<Job>(Private{}, std::move(parts));
}

Job::Job(Private, Parts parts)
    : id_(std::move(parts.id)),
      request_(std::move(parts.request)),
      started_at_(orv_store::jsx::iso_from_ms(now_ms())),
      audit_refs_(std::move(parts.audit_refs)),
      started_(Clock::now()),
      events_(std::move(parts.events)),
      audit_(std::move(parts.audit)),
      runtime_(std::move(parts.runtime)),
      history_(std::move(parts.history)),
      history_mode_(parts.history_mode) {
  // The count is taken before the rows are moved away. begun and aborts run parallel to rows and
  // share their indexes.
  const std::size_t n = parts.rows.size();
  state_.rows = std::move(parts.rows);
  state_.begun.resize(n);
  state_.aborts.resize(n);
  state_.waves = parts.waves;
  // Every row starts dirty, so the first event carries the whole table.
  for (std::size_t i = 0; i < n; ++i) state_.dirty.insert(i);
}

std::size_t Job::size() const {
  std::lock_guard lock(mu_);
  return state_.rows.size();
}

// Marks a row as changed and schedules at most one flush at a time. If row 2, row 5 and row 2
// again change within the delay, one event goes out with two rows.
void Job::touch_locked(std::size_t index) {
  state_.dirty.insert(index);
  if (state_.flush_scheduled) return;
  state_.flush_scheduled = true;
  // The captured pointer keeps the job alive until the timer fires.
  runtime_->after(kFlushDelay, [self = shared_from_this()] {
    std::lock_guard lock(self->mu_);
    self->state_.flush_scheduled = false;
    // The closing flush may have emptied the set in the meantime; then there is nothing left to
    // send.
    if (!self->state_.dirty.empty()) self->flush_locked();
  });
}

void Job::flush_locked() {
  if (state_.dirty.empty() && !state_.done) return;
  Json rows = Json::array();
  for (std::size_t i : state_.dirty) rows.push_back(for_update(state_.rows[i]).to_json());
  state_.dirty.clear();
  Json payload = Json::object();
  payload["jobId"] = id_;
  payload["rows"] = std::move(rows);
  payload["done"] = state_.done;
  // The wave keys are sent only for a job that was created with a wave count.
  if (state_.waves) {
    payload["waves"] = *state_.waves;
    payload["wave"] = state_.wave;
    if (state_.stopped_after_wave) payload["stoppedAfterWave"] = *state_.stopped_after_wave;
  }
  events_->emit(kUpdateEvent, {std::move(payload)});
}

void Job::begin(std::size_t index) {
  std::lock_guard lock(mu_);
  Row& r = state_.rows[index];
  // The row may have been cancelled before its task got this far, and a final status must stay as
  // it is.
  if (is_final(r.status)) return;
  // The duration is measured from here, so a row that ends without having begun has none.
  state_.begun[index] = Clock::now();
  r.status = Status::Connecting;
  touch_locked(index);
}

void Job::set_status(std::size_t index, Status status) {
  std::lock_guard lock(mu_);
  Row& r = state_.rows[index];
  if (is_final(r.status)) return;
  r.status = status;
  touch_locked(index);
}

void Job::audit_row_locked(std::size_t index) const {
  const Row& r = state_.rows[index];
  Json detail = Json::object();
  detail["jobId"] = id_;
  detail["status"] = name_of(r.status);
  detail["exitCode"] = opt(r.exit_code);
  detail["signal"] = opt(r.signal);
  detail["durationMs"] = opt(r.duration_ms);
  detail["skip"] = r.skip ? Json(name_of(*r.skip)) : Json(nullptr);
  orv_core::audit::AuditFields fields;
  // A row beyond the end of audit_refs_ is still logged, but without a server reference.
  if (index < audit_refs_.size()) fields.server = audit_refs_[index];
  fields.detail = std::move(detail);
  // Anything other than Ok is a warning, cancelled and skipped rows included.
  audit_->log(r.status == Status::Ok ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn, "batch.server",
              std::move(fields));
}

void Job::audit_end_locked() const {
  Json detail = Json::object();
  detail["jobId"] = id_;
  detail["counts"] = batch_history::counts_json(batch_history::status_counts(state_.rows));
  detail["groups"] = result_groups(state_.rows);
  detail["durationMs"] = elapsed_ms(started_);
  if (state_.waves) {
    detail["rollingStopped"] = state_.stopped_after_wave.has_value();
    detail["stoppedAfterWave"] = opt(state_.stopped_after_wave);
  }
  audit_->info("batch.end", orv_core::audit::detail(std::move(detail)));
}

// Returns false and changes nothing when the row is already final, so the first ending wins: a
// result that arrives after a cancel is dropped.
bool Job::finalize_locked(std::size_t index, Ending ending) {
  Row& r = state_.rows[index];
  if (is_final(r.status)) return false;
  std::optional<std::uint64_t> duration;
  if (state_.begun[index]) duration = elapsed_ms(*state_.begun[index]);
  // The stored handle is given up here, so a caller that wants to abort the task must take it out
  // beforehand, as cancel does.
  state_.aborts[index] = ssh::AbortHandle();
  r.status = ending.status;
  r.exit_code = ending.exit_code;
  r.signal = std::move(ending.signal);
  r.stdout_text = std::move(ending.stdout_text);
  r.stderr_text = std::move(ending.stderr_text);
  r.stdout_truncated = ending.stdout_truncated;
  r.stderr_truncated = ending.stderr_truncated;
  r.error = std::move(ending.error);
  r.skip = ending.skip;
  r.duration_ms = duration;
  // The last row doesn't pass through touch_locked, so it has to be marked here for the closing
  // flush to include it.
  state_.dirty.insert(index);
  audit_row_locked(index);
  const bool open = std::any_of(state_.rows.begin(), state_.rows.end(), [](const Row& x) { return !is_final(x.status); });
  if (open) {
    touch_locked(index);
    return true;
  }
  // Set before the flush, which copies the flag into the event.
  state_.done = true;
  state_.finished_at = orv_store::jsx::iso_from_ms(now_ms());
  audit_end_locked();
  flush_locked();
  return true;
}

void Job::finalize(std::size_t index, Ending ending) {
  bool completed = false;
  {
    std::lock_guard lock(mu_);
    // True only for the call that ended the last open row. A late call on a finished job gets
    // false from finalize_locked, and the job isn't saved twice.
    completed = finalize_locked(index, std::move(ending)) && state_.done;
  }
  if (completed) persist();
}

void Job::persist() {
  // Nothing is saved when for_storage yields no record or the job has no history.
  const auto stored = batch_history::for_storage(data(), history_mode_);
  if (!stored || !history_) return;
  // Nobody waits for the save, so a failure would otherwise pass unseen.
  if (auto saved = history_->save(*stored); !saved) {
    orv_diag::warn("batch", "the finished batch job could not be stored in the history",
                   {{"jobId", id_}, {"error", saved.error()}});
  }
}

bool Job::row_is_final(std::size_t index) const {
  std::lock_guard lock(mu_);
  return is_final(state_.rows[index].status);
}

// Counts the failed rows among the given indexes; a skipped row counts as a failure here.
std::size_t Job::failure_count(const std::vector<std::size_t>& rows) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](std::size_t i) {
    const Status s = state_.rows[i].status;
    return is_failure(s) || s == Status::Skipped;
  }));
}

std::size_t Job::stop_rolling(std::uint32_t wave) {
  std::size_t count = 0;
  bool completed = false;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < state_.rows.size(); ++i) {
      if (is_final(state_.rows[i].status)) continue;
      // Set before finalize_locked, since ending the last row audits and sends this value at once.
      // Being inside the loop, it stays unset when no open row is left to skip.
      state_.stopped_after_wave = wave;
      if (finalize_locked(i, Ending::of(Status::Skipped, SkipReason::RollingStopped))) ++count;
    }
    completed = count > 0 && state_.done;
  }
  if (completed) persist();
  return count;
}

// Sends nothing by itself; the new number goes out with the next update.
void Job::set_wave(std::uint32_t wave) {
  std::lock_guard lock(mu_);
  state_.wave = wave;
}

std::size_t Job::cancel(std::optional<std::string_view> server_id) {
  // Every row is ended before any task is aborted: an aborted task frees its
  // slot, and the dispatcher must find the waiting rows already cancelled.
  std::vector<ssh::AbortHandle> handles;
  std::size_t count = 0;
  bool completed = false;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < state_.rows.size(); ++i) {
      // Without a server id every open row is cancelled; with one, each open row of that server
      // is.
      if (is_final(state_.rows[i].status) || (server_id && state_.rows[i].server_id != *server_id)) continue;
      // The handle must be taken before finalize_locked, which overwrites the slot.
      handles.push_back(std::exchange(state_.aborts[i], ssh::AbortHandle()));
      if (finalize_locked(i, Ending::of(Status::Cancelled))) ++count;
    }
    completed = count > 0 && state_.done;
  }
  // The aborts run without the lock, so work they set off can call into this job.
  for (auto& handle : handles) handle.abort();
  if (completed) persist();
  return count;
}

// A cancel can end the row before its handle arrives. The handle is then aborted at once instead
// of stored, otherwise the task would go on running for a cancelled row.
void Job::set_abort(std::size_t index, ssh::AbortHandle handle) {
  bool final_now = false;
  {
    std::lock_guard lock(mu_);
    final_now = is_final(state_.rows[index].status);
    if (!final_now) state_.aborts[index] = handle;
  }
  if (final_now) handle.abort();
}

bool Job::is_done() const {
  std::lock_guard lock(mu_);
  return state_.done;
}

JobData Job::data_locked() const {
  JobData d;
  d.job_id = id_;
  d.started_at = started_at_;
  d.finished_at = state_.finished_at;
  d.request = request_;
  d.results = state_.rows;
  d.done = state_.done;
  d.waves = state_.waves;
  if (state_.waves) d.wave = state_.wave;
  d.stopped_after_wave = state_.stopped_after_wave;
  return d;
}

JobData Job::data() const {
  std::lock_guard lock(mu_);
  return data_locked();
}

batch_history::ListEntry Job::list_entry() const { return batch_history::list_entry(data()); }

}  // namespace orv_api::batch
