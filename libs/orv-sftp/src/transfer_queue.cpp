#include "orv_sftp/transfer_queue.hpp"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

#include "orv_i18n/message.hpp"
#include "orv_sftp/entry.hpp"
#include "orv_sftp/history.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_run.hpp"

namespace orv_sftp::transfers {
namespace {

using orv_core::Json;
using orv_core::audit::Level;
using Instant = std::chrono::steady_clock::time_point;

// Spare capacity a kept list buffer may have beyond twice its last list.
constexpr std::size_t kKeptSlack = std::size_t{1} << 20;

class ComputerClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
};

std::uint64_t whole_ms(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string unicode_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::pair<Level, std::string_view> end_event(JobState state) {
  switch (state) {
    case JobState::done: return {Level::Info, "transfer.done"};
    case JobState::error: return {Level::Error, "transfer.error"};
    case JobState::cancelled: return {Level::Info, "transfer.cancel"};
    default: return {Level::Info, "transfer.skip"};
  }
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<ComputerClock>(); }

TransferJob* State::find(std::string_view job_id) {
  TransferJob* found = nullptr;
  if (auto it = index_.find(job_id); it != index_.end() && it->second < jobs.size() && jobs[it->second].id == job_id) {
    found = &jobs[it->second];
  } else {
    index_.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      index_.emplace(jobs[i].id, i);
      if (!found && jobs[i].id == job_id) found = &jobs[i];
    }
  }
  if (found) found->list_stamp = 0;  // the caller may change it
  return found;
}

Rt* State::rt(std::string_view job_id) {
  auto it = registry.find(job_id);
  return it == registry.end() ? nullptr : &it->second;
}

std::string target_key(Direction direction, std::string_view sftp_id, std::string_view local_path,
                       std::string_view remote_path, localfs::Platform platform) {
  std::string key;
  if (direction == Direction::download) {
    key.append("L").push_back('\0');
    key.append(local_path);
    return platform == localfs::Platform::windows ? unicode_lower(key) : key;
  }
  key.append(sftp_id).push_back('\0');
  key.append(remote_path);
  return key;
}

Shared::Shared(std::shared_ptr<TransferHost> host, unsigned job_limit, std::chrono::milliseconds throttle,
               std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock)
    : host_(std::move(host)),
      job_limit_(job_limit),
      throttle_(throttle),
      scheduler_(std::move(scheduler)),
      clock_(std::move(clock)) {
  state_.last_emit = clock_->monotonic() - throttle_;
}

std::optional<TransferJob> Shared::job(std::string_view job_id) {
  auto guard = lock();
  const TransferJob* job = state_.find(job_id);
  return job ? std::optional(*job) : std::nullopt;
}

void Shared::pump() {
  std::vector<std::string> started;
  {
    auto guard = lock();
    std::vector<TransferJob>& jobs = state_.jobs;
    std::size_t& from = state_.queued_from;
    if (from > jobs.size()) from = 0;
    while (from < jobs.size() && jobs[from].state != JobState::queued) ++from;
    for (std::size_t i = from; i < jobs.size(); ++i) {
      if (state_.running >= job_limit_) break;
      TransferJob& job = jobs[i];
      if (job.state != JobState::queued || job.paused) continue;
      ++state_.running;
      job.state = JobState::running;
      job.list_stamp = 0;
      started.push_back(job.id);
    }
  }
  if (started.empty()) return;
  emit_now();
  for (auto& id : started) scheduler_->spawn([self = shared_from_this(), id = std::move(id)] { self->run(id); });
}

namespace {

// What ended the first of these sessions that has ended, when known.
std::optional<fs::FsError> end_cause(const fs::RemoteFs* used, const fs::RemoteFs* now) {
  for (const fs::RemoteFs* f : {used, now}) {
    if (!f || !f->ended()) continue;
    if (auto cause = f->end_cause()) return cause;
  }
  return std::nullopt;
}

}  // namespace

void Shared::run(std::string job_id) {
  auto job = this->job(job_id);
  std::stop_token stop;
  std::shared_ptr<Batch> batch;
  if (job) {
    auto guard = lock();
    if (Rt* rt = state_.rt(job_id)) {
      const Instant now = clock_->monotonic();
      rt->started = now;
      rt->sample_time = now;
      rt->sample_bytes = 0;
      stop = rt->stop.get_token();
      batch = rt->batch;
    }
  }
  if (batch) {
    auto target_fs = host_->get_fs(job->sftp_id);
    PartialState partial;
    const RunOutcome outcome = run_inner(*this, *job, target_fs, stop, batch, partial);
    if (outcome.kind != RunOutcome::Kind::handled) {
      // Whether the job was stopped is taken before the loss's reason: a lost
      // connection names its reason before it stops the job, so a stop seen
      // here comes with its reason, where a reason read first could miss one
      // that came with a stop just after it, and the job end as cancelled.
      const bool stopped = stop.stop_requested();
      std::optional<std::string> lost;
      {
        auto guard = lock();
        if (Rt* rt = state_.rt(job_id)) lost = rt->lost_reason;
      }
      // What an interrupted copy wrote stays under its temporary name for a
      // retry to go on from; what the user cancelled goes.
      const bool keep = partial.copy_started && partial.resumable && partial.partial_path &&
                        (lost || (!stopped && outcome.kind == RunOutcome::Kind::failed));
      if (partial.copy_started && !keep) remove_partial(*this, job_id, target_fs.get(), partial.partial_path);
      // A local file may hold more than the writes that were counted: the
      // last one can land in part before the disk fills.
      // So may a server's, which also holds what its last writes carried;
      // one whose connection went is asked again when the job goes on.
      std::optional<std::uint64_t> held;
      if (keep && job->direction == Direction::download) {
        struct stat st{};
        if (::lstat(partial.partial_path->c_str(), &st) == 0) held = static_cast<std::uint64_t>(st.st_size);
      } else if (keep && target_fs && !target_fs->ended()) {
        if (auto st = target_fs->stat(*partial.partial_path)) held = st->size;
      }
      {
        auto guard = lock();
        TransferJob* listed = state_.find(job_id);
        Rt* rt = state_.rt(job_id);
        if (listed && keep) listed->partial_path = partial.partial_path;
        // A count a failed close set back to nothing stays so: what the
        // file holds then was never confirmed.
        if (listed && held && listed->transferred != 0) listed->transferred = *held;
        if (rt && !keep && partial.copy_started) rt->resume_source.reset();
      }
      const auto note = restore_backup(*this, job_id, target_fs.get());
      // A copy often fails on its connection's end before the host has
      // reported the loss, or even noticed it (the session's own end shows
      // first): it ends as the jobs the loss stops do. One that found no
      // connection at its start keeps that reason, and one that met a reply
      // breaking the protocol names it: the session ended on that reply, not
      // on a lost connection.
      const bool malformed = outcome.kind == RunOutcome::Kind::failed && outcome.error.starts_with(malformed_reply());
      if (malformed) lost.reset();
      const std::string target_lost = orv_i18n::Msg("be.sftp.transfer.connectionLost").render();
      const std::string source_lost = orv_i18n::Msg("be.sftp.transfer.sourceLost").render();
      if (!lost && !malformed && outcome.kind == RunOutcome::Kind::failed && !stopped &&
          outcome.error != not_connected() && outcome.error != source_not_connected()) {
        const auto gone = [&](const std::string& sftp_id, const fs::RemoteFs* used) {
          const auto now = host_->get_fs(sftp_id);
          return !now || now->ended() || (used && used->ended());
        };
        if (gone(job->sftp_id, target_fs.get()))
          lost = target_lost;
        else if (job->source_sftp_id && gone(*job->source_sftp_id, nullptr))
          lost = source_lost;
      }
      // The loss names the error that ended the session when one is known,
      // so that a failed transfer can be explained.
      if (lost && (*lost == target_lost || *lost == source_lost)) {
        const bool target = *lost == target_lost;
        const auto cause = target ? end_cause(target_fs.get(), host_->get_fs(job->sftp_id).get())
                                  : end_cause(nullptr, job->source_sftp_id ? host_->get_fs(*job->source_sftp_id).get()
                                                                           : nullptr);
        if (cause) {
          lost = orv_i18n::Msg(target ? "be.sftp.transfer.connectionLostWith" : "be.sftp.transfer.sourceLostWith")
                     .arg("reason", cause->message)
                     .render();
        }
      }
      if (lost)
        finish_job(job_id, JobState::error, with_note(*lost, note));
      else if (stopped || outcome.kind == RunOutcome::Kind::cancelled)
        finish_job(job_id, JobState::cancelled, note);
      else
        finish_job(job_id, JobState::error, with_note(outcome.error, note));
    }
    emit_now();
  }
  {
    auto guard = lock();
    --state_.running;
  }
  pump();
}

void Shared::finish_job(std::string_view job_id, JobState state, std::optional<std::string> error) {
  std::optional<Ended> ended;
  {
    auto guard = lock();
    ended = end_locked(job_id, state, std::move(error));
  }
  if (ended) finish_tail(std::move(*ended));
}

std::optional<Shared::Ended> Shared::end_locked(std::string_view job_id, JobState state,
                                                std::optional<std::string> error) {
  TransferJob* job = state_.find(job_id);
  if (!job) return std::nullopt;
  job->state = state;
  job->error = std::move(error);
  job->speed.reset();
  job->paused = false;
  Ended ended;
  const Rt* rt = state_.rt(job_id);
  if (rt && rt->started) ended.duration_ms = whole_ms(*rt->started, clock_->monotonic());
  job->finished_at = epoch_ms(clock_->wall());
  job->duration_ms = static_cast<double>(ended.duration_ms);
  if (rt && rt->renamed_from) {
    ended.renamed_from = rt->renamed_from;
    ended.rename_mode = rt->rename_mode.value_or(RenameMode::policy);
  }
  if (state == JobState::done || state == JobState::skipped) job->partial_path.reset();
  if (rt && job->partial_path && rt->resume_source) ended.resume_mtime = rt->resume_source->second;
  ended.job = *job;
  return ended;
}

void Shared::finish_tail(Ended ended) {
  const TransferJob& job = ended.job;
  const bool relay = job.direction == Direction::relay;
  Json fields = Json::object();
  fields["batchId"] = job.batch_id;
  fields["direction"] = as_str(job.direction);
  fields["localPath"] = job.local_path;
  fields["remotePath"] = job.remote_path;
  fields["bytes"] = job.transferred;
  fields["size"] = job.size;
  fields["durationMs"] = ended.duration_ms;
  if (ended.duration_ms > 0)
    fields["avgBytesPerSec"] =
        ser_num(std::round(static_cast<double>(job.transferred) * 1000.0 / static_cast<double>(ended.duration_ms)));
  if (job.error) fields["error"] = *job.error;
  if (relay) {
    fields["sourceSftpId"] = text_or_null(job.source_sftp_id);
    fields["sourceServer"] = text_or_null(job.source_server_name);
    if (job.source_sftp_id)
      if (auto ref = host_->server_ref(*job.source_sftp_id)) fields["sourceRef"] = std::move(*ref);
    fields["sourcePath"] = text_or_null(job.source_path);
  }
  if (ended.renamed_from) {
    fields["renamedFrom"] = *ended.renamed_from;
    fields["renameMode"] = as_str(ended.rename_mode);
  }
  const auto [level, event] = end_event(job.state);
  host_->audit(level, event, job.sftp_id, std::move(fields));
  // A request whose planning ended it transferred nothing to remember.
  if (job.planning) return;

  history::HistoryEntry entry = history_entry(job, ended.duration_ms);
  entry.partial_path = job.partial_path;
  entry.source_mtime = ended.resume_mtime;
  host_->history(entry);
}

std::optional<std::string> Shared::server_id(std::string_view sftp_id) {
  auto ref = host_->server_ref(sftp_id);
  if (!ref || !ref->is_object()) return std::nullopt;
  auto it = ref->find("id");
  if (it == ref->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

history::HistoryEntry Shared::history_entry(const TransferJob& job, std::uint64_t duration_ms) {
  history::HistoryEntry entry;
  entry.id = job.id;
  entry.at = job.finished_at.value_or(0);
  entry.state = as_str(job.state);
  entry.direction = as_str(job.direction);
  // A job that ends with its connection has outlived the connection's entry.
  entry.server_id = job.server_id ? job.server_id : server_id(job.sftp_id);
  entry.server_name = job.server_name;
  entry.local_path = job.local_path;
  entry.remote_path = job.remote_path;
  entry.source_server_name = job.source_server_name;
  entry.source_path = job.source_path;
  entry.size = static_cast<double>(job.size);
  entry.bytes = static_cast<double>(job.transferred);
  entry.duration_ms = static_cast<double>(duration_ms);
  entry.error = job.error;
  entry.batch_id = job.batch_id;
  entry.requested_at = job.requested_at;
  return entry;
}

void Shared::begin_copy(std::string_view job_id, const std::string& partial_path, std::uint64_t offset,
                        std::optional<std::pair<std::uint64_t, double>> resume_source) {
  std::optional<TransferJob> job;
  {
    auto guard = lock();
    TransferJob* listed = state_.find(job_id);
    Rt* rt = state_.rt(job_id);
    if (!listed || !rt) return;
    listed->transferred = offset;
    listed->partial_path.reset();  // in use again; kept anew should this run fail
    rt->sample_bytes = offset;
    rt->resume_source = resume_source;
    job = *listed;
  }
  // Until the job ends and replaces it, its record says what a crash would
  // leave: an unfinished transfer and where its bytes are.
  job->state = JobState::error;
  job->error = orv_i18n::Msg("be.sftp.transfer.interrupted").render();
  job->finished_at = epoch_ms(clock_->wall());
  history::HistoryEntry entry = history_entry(*job, 0);
  entry.partial_path = partial_path;
  if (resume_source) entry.source_mtime = resume_source->second;
  host_->history(entry);
}

void Shared::cancel_job(std::string_view job_id) {
  std::optional<Ended> ended;
  std::optional<std::stop_source> stop;
  std::shared_ptr<PauseGate> gate;
  {
    auto guard = lock();
    TransferJob* job = state_.find(job_id);
    Rt* rt = state_.rt(job_id);
    if (!job || !rt || !is_pending(job->state)) return;
    if (job->paused) {
      job->paused = false;
      gate = rt->gate;
      rt->sample_time = clock_->monotonic();
      rt->sample_bytes = job->transferred;
    }
    if (job->state == JobState::queued)
      ended = end_locked(job_id, JobState::cancelled, std::nullopt);
    else
      stop = rt->stop;
    // The stand-in is the whole batch: its jobs must not start after all.
    if (job->planning) rt->batch->cancelled = true;
  }
  // Outside the lock: stop callbacks of the run may take it. The stop comes
  // before the gate opens, so a copy waiting there never writes on.
  if (stop) stop->request_stop();
  if (gate) gate->set(false);
  if (ended) finish_tail(std::move(*ended));
  emit_now();
}

void Shared::cancel_batch(std::string_view batch_id) {
  std::vector<std::string> ids;
  {
    auto guard = lock();
    for (auto& [id, rt] : state_.registry) {
      if (rt.batch && rt.batch->id == batch_id) {
        rt.batch->cancelled = true;
        break;
      }
    }
    for (const auto& job : state_.jobs)
      if (job.batch_id == batch_id) ids.push_back(job.id);
  }
  for (const auto& id : ids) cancel_job(id);
}

void Shared::emit_now() {
  bool long_list = false;
  {
    auto guard = lock();
    long_list = state_.jobs.size() >= kCoalesceFrom;
  }
  if (long_list)
    emit_throttled();
  else
    publish();
}

void Shared::publish() {
  // Under the state lock only the jobs that changed since the last
  // publication are copied out, so job threads do not wait on a long list.
  // The text is made after it: the changed jobs are written, and each run of
  // the others is copied from the last list in one piece. Publications stay
  // in order.
  std::lock_guard in_order(publish_mutex_);
  const Instant began = clock_->monotonic();
  std::shared_ptr<std::string> text = std::move(list_texts_[0]);
  if (text && text.use_count() == 1) {
    // The last holder's release pairs with this fence before the reuse.
    std::atomic_thread_fence(std::memory_order_acquire);
    text->clear();
  } else {
    // Still held (or none made yet): it stays with its holder.
    text = std::make_shared<std::string>();
  }
  std::size_t copies = 0;
  {
    auto guard = lock();
    state_.emit_pending = false;
    ++state_.emit_sequence;
    state_.last_emit = began;
    // A job whose stamp still matches the one at its place has not changed
    // since: stamps are never reused, and changing a job clears it.
    std::vector<TransferJob>& jobs = state_.jobs;
    if (stamps_.size() > jobs.size()) stamps_.resize(jobs.size());
    changed_at_.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      TransferJob& job = jobs[i];
      if (i < stamps_.size() && job.list_stamp != 0 && job.list_stamp == stamps_[i]) continue;
      job.list_stamp = ++last_stamp_;
      if (i == stamps_.size())
        stamps_.push_back(job.list_stamp);
      else
        stamps_[i] = job.list_stamp;
      if (copies == changed_.size())
        changed_.push_back(job);
      else
        changed_[copies] = job;  // into the strings' kept room
      changed_at_.push_back(i);
      ++copies;
    }
  }
  // Every job past the last list's end changed, so each job copied below
  // has its text in the last list.
  const std::string* last = list_texts_[1].get();
  std::string& out = *text;
  // Only when short of room: a string asked for a little more than it has
  // doubles, and a kept buffer would soon be too big to keep.
  if (last && out.capacity() < last->size()) out.reserve(last->size() + last->size() / 8);
  listed_.resize(stamps_.size());
  std::size_t active = 0;
  std::size_t next = 0;  // the next changed job
  out += '[';
  for (std::size_t i = 0; i < listed_.size();) {
    if (i > 0) out += ',';
    if (next < copies && changed_at_[next] == i) {
      const TransferJob& job = changed_[next++];
      const std::size_t begin = out.size();
      write_json(out, job);
      listed_[i] = {begin, out.size(), is_pending(job.state)};
      active += listed_[i].pending;
      ++i;
      continue;
    }
    // Jobs side by side lie side by side in the last list, commas between.
    const std::size_t run_end = next < copies ? changed_at_[next] : listed_.size();
    const std::size_t from = listed_[i].begin;
    const std::size_t at = out.size();
    out.append(*last, from, listed_[run_end - 1].end - from);
    for (; i < run_end; ++i) {
      Listed& listed = listed_[i];
      listed.begin = listed.begin - from + at;
      listed.end = listed.end - from + at;
      active += listed.pending;
    }
  }
  out += ']';
  const std::size_t size = out.size();
  host_->on_update(text, active);
  list_texts_[0] = std::move(list_texts_[1]);
  list_texts_[1] = std::move(text);
  // A list that shrank a lot lets its buffers go rather than pin them; the
  // last one goes at the next publication, once its texts have been copied.
  if (list_texts_[0] && list_texts_[0]->capacity() > 2 * size + kKeptSlack) list_texts_[0].reset();
  const std::size_t count = listed_.size();
  if (stamps_.capacity() > 2 * count + kCoalesceFrom) stamps_.shrink_to_fit();
  if (listed_.capacity() > 2 * count + kCoalesceFrom) listed_.shrink_to_fit();
  if (changed_.size() > 2 * count + kCoalesceFrom) {
    changed_.resize(count);
    changed_.shrink_to_fit();
  }
  const Instant ended = clock_->monotonic();
  auto guard = lock();
  state_.publish_cost = ended - began;
}

void Shared::emit_throttled() {
  std::uint64_t sequence = 0;
  std::chrono::milliseconds delay{0};
  {
    auto guard = lock();
    if (state_.emit_pending) return;
    const Instant now = clock_->monotonic();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - state_.last_emit);
    const auto period = std::max(
        throttle_, std::chrono::duration_cast<std::chrono::milliseconds>(state_.publish_cost * kPublishShare));
    if (since < period) {
      state_.emit_pending = true;
      sequence = ++state_.emit_sequence;
      delay = period - since;
    } else {
      // Claimed now: callers racing this one wait for the next period.
      state_.last_emit = now;
    }
  }
  if (sequence == 0) {
    publish();
    return;
  }
  emit_after(sequence, delay);
}

void Shared::add_transferred(std::string_view job_id, std::uint64_t bytes) {
  {
    auto guard = lock();
    TransferJob* job = state_.find(job_id);
    Rt* rt = state_.rt(job_id);
    if (!job || !rt) return;
    job->transferred += bytes;
    const Instant now = clock_->monotonic();
    const std::uint64_t elapsed = whole_ms(rt->sample_time, now);
    if (elapsed >= 250) {
      const double moved = job->transferred >= rt->sample_bytes
                               ? static_cast<double>(job->transferred - rt->sample_bytes)
                               : 0.0;
      const double rate = moved * 1000.0 / static_cast<double>(elapsed);
      job->speed = job->speed ? 0.3 * rate + 0.7 * *job->speed : rate;
      rt->sample_time = now;
      rt->sample_bytes = job->transferred;
    }
  }
  emit_throttled();
}

void Shared::emit_after(std::uint64_t sequence, std::chrono::milliseconds delay) {
  scheduler_->after(delay, [weak = weak_from_this(), sequence] {
    auto self = weak.lock();
    if (!self) return;
    {
      auto guard = self->lock();
      if (self->state_.emit_sequence != sequence) return;
    }
    self->publish();
  });
}

std::unordered_set<std::string> Shared::reserved_keys(std::string_view job_id) {
  std::unordered_set<std::string> keys;
  auto guard = lock();
  for (const auto& job : state_.jobs)
    if (job.id != job_id && is_pending(job.state) && !job.planning)
      keys.insert(target_key(job.direction, job.sftp_id, job.local_path, job.remote_path));
  return keys;
}

std::vector<TransferJob> Shared::pending_in_batch(std::string_view batch_id) {
  std::vector<TransferJob> jobs;
  auto guard = lock();
  for (const auto& job : state_.jobs)
    if (job.batch_id == batch_id && is_pending(job.state)) jobs.push_back(job);
  return jobs;
}

TransferQueue::TransferQueue(std::shared_ptr<TransferHost> host, unsigned job_limit,
                             std::chrono::milliseconds throttle, std::shared_ptr<Scheduler> scheduler,
                             std::shared_ptr<Clock> clock)
    : shared_(std::make_shared<Shared>(std::move(host), job_limit, throttle, std::move(scheduler), std::move(clock))) {}

std::vector<TransferJob> TransferQueue::list() {
  auto guard = shared_->lock();
  return shared_->state_.jobs;
}

Json TransferQueue::list_json() { return to_json(list()); }

std::expected<std::string, std::string> TransferQueue::enqueue(const Json& request) {
  return shared_->enqueue(request);
}

void TransferQueue::cancel(std::string_view job_id) { shared_->cancel_job(job_id); }

void TransferQueue::cancel_many(const std::vector<std::string>& job_ids) {
  for (const auto& id : job_ids) shared_->cancel_job(id);
}

void TransferQueue::cancel_batch(std::string_view batch_id) { shared_->cancel_batch(batch_id); }

void TransferQueue::pause(std::string_view job_id) {
  {
    auto guard = shared_->lock();
    State& state = shared_->state_;
    TransferJob* job = state.find(job_id);
    Rt* rt = state.rt(job_id);
    if (!job || !rt || !is_pending(job->state) || job->paused || job->planning) return;
    job->paused = true;
    job->speed.reset();
    if (job->state == JobState::running) rt->gate->set(true);
  }
  shared_->emit_now();
}

void TransferQueue::resume(std::string_view job_id) {
  {
    auto guard = shared_->lock();
    State& state = shared_->state_;
    TransferJob* job = state.find(job_id);
    Rt* rt = state.rt(job_id);
    if (!job || !rt || !job->paused) return;
    job->paused = false;
    rt->gate->set(false);
    rt->sample_time = shared_->clock_->monotonic();
    rt->sample_bytes = job->transferred;
  }
  shared_->emit_now();
  shared_->pump();
}

void TransferQueue::retry(std::string_view job_id) {
  {
    auto guard = shared_->lock();
    State& state = shared_->state_;
    TransferJob* job = state.find(job_id);
    Rt* rt = state.rt(job_id);
    if (!job || !rt || rt->planning_failed) return;
    if (job->state != JobState::error && job->state != JobState::cancelled) return;
    rt->batch->set_all(std::nullopt);
    rt->batch->cancelled = false;
    rt->stop = std::stop_source();
    rt->lost_reason.reset();
    rt->gate->set(false);
    job->state = JobState::queued;
    state.queued_from = std::min(state.queued_from, static_cast<std::size_t>(job - state.jobs.data()));
    job->transferred = 0;
    job->error.reset();
    job->speed.reset();
  }
  shared_->emit_now();
  shared_->pump();
}

namespace {

// Drops the runtime entries of jobs that left the list; a copy still waiting
// at a dropped entry's gate is let go.
void drop_orphans(State& state) {
  state.queued_from = 0;  // the jobs left have moved
  std::unordered_set<std::string> kept;
  for (const auto& job : state.jobs) kept.insert(job.id);
  std::erase_if(state.registry, [&](auto& entry) {
    if (kept.contains(entry.first)) return false;
    entry.second.gate->close();
    return true;
  });
}

}  // namespace

void TransferQueue::clear_finished() {
  {
    auto guard = shared_->lock();
    State& state = shared_->state_;
    std::erase_if(state.jobs, [](const TransferJob& job) { return !is_pending(job.state); });
    drop_orphans(state);
  }
  shared_->emit_now();
}

void TransferQueue::remove_finished(const std::vector<std::string>& job_ids) {
  const std::unordered_set<std::string> listed(job_ids.begin(), job_ids.end());
  std::vector<TransferJob> kept_partials;
  {
    auto guard = shared_->lock();
    State& state = shared_->state_;
    std::erase_if(state.jobs, [&](const TransferJob& job) {
      const bool gone = !is_pending(job.state) && listed.contains(job.id);
      if (gone && job.partial_path) kept_partials.push_back(job);
      return gone;
    });
    drop_orphans(state);
    // A retry from the history may be writing the same file now.
    std::erase_if(kept_partials, [&](const TransferJob& removed) {
      return std::ranges::any_of(state.jobs, [&](const TransferJob& job) {
        return is_pending(job.state) && job.direction == removed.direction && job.sftp_id == removed.sftp_id &&
               partial_of(job.target()) == *removed.partial_path;
      });
    });
  }
  // A removed transfer will not be gone on from: its partial file goes too.
  for (const auto& job : kept_partials) {
    std::shared_ptr<fs::RemoteFs> fs;
    if (job.direction != Direction::download) fs = shared_->host().get_fs(job.sftp_id);
    remove_kept_partial(job.direction, *job.partial_path, fs.get());
  }
  shared_->emit_now();
}

void TransferQueue::on_sftp_closed(std::string_view sftp_id) {
  const std::string lost = orv_i18n::Msg("be.sftp.transfer.connectionLost").render();
  const std::string source_lost = orv_i18n::Msg("be.sftp.transfer.sourceLost").render();
  // Queued jobs end first (under the lock, so no pump starts them); running
  // ones are stopped in the second round and end with the reason.
  for (const bool second : {false, true}) {
    std::vector<Shared::Ended> ended;
    std::vector<std::stop_source> stops;
    {
      auto guard = shared_->lock();
      State& state = shared_->state_;
      std::vector<std::pair<std::string, const std::string*>> queued;
      for (auto& job : state.jobs) {
        if (!is_pending(job.state)) continue;
        const std::string* reason = job.sftp_id == sftp_id         ? &lost
                                    : job.source_sftp_id == sftp_id ? &source_lost
                                                                    : nullptr;
        if (!reason) continue;
        if (job.state == JobState::queued) {
          queued.emplace_back(job.id, reason);
        } else if (second) {
          if (Rt* rt = state.rt(job.id)) {
            if (!rt->lost_reason) rt->lost_reason = *reason;
            stops.push_back(rt->stop);
          }
        }
      }
      for (const auto& [id, reason] : queued)
        if (auto e = shared_->end_locked(id, JobState::error, *reason)) ended.push_back(std::move(*e));
    }
    for (auto& stop : stops) stop.request_stop();
    for (auto& e : ended) shared_->finish_tail(std::move(e));
  }
  shared_->emit_now();
}

}  // namespace orv_sftp::transfers
